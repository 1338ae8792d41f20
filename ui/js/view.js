// Pure functions that turn a snapshot of the launcher into the texts, numbers and commands that
// the window shows. Nothing here touches the document, so all of it runs under Node as well.
//
// Snapshots come from the native side, and the page trusts none of their shapes: a text field is
// used only when it is a JSON string (else it is the empty text), and a count only when it is a
// finite number above 0 (else it is 0). Strings are never converted to numbers.

export const MB = 1048576;
export const GB = 1024 * MB;
export const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
export const TEASER_CHARS = 320;

// What the big button sends for each bar kind. A kind that is not listed has no command, so its
// button does nothing whatever the bar text says.
export const COMMANDS = Object.freeze({
  notInstalled: () => ({ kind: 'install' }),
  updateFound: () => ({ kind: 'install' }),
  downloading: (bar) => (bar.paused === true ? { kind: 'resume' } : { kind: 'pause' }),
  ready: () => ({ kind: 'play' }),
  error: () => ({ kind: 'retry' }),
});

// How long the big button ignores clicks after its command changed, and the uninstall's Remove
// button after it came up. Players double-click, and a click meant for the old command must not
// press the new one that the first click brought (a double click on INSTALL would press the PAUSE
// it brought, and with a fast line the PLAY after it; one on "Uninstall the game" would press the
// Remove that takes its place). The second click of a double click is known by its click count;
// a second click that the desktop counted as one of its own, because it came a little later or a
// little aside, is known only by its time. 500 ms is the longest double-click time that desktops use by default
// (Windows' own; GTK's is 400 ms), and still too short for a player to read the new word and mean
// to press it.
export const PRESS_SETTLE_MS = 500;

function sameCommand(a, b) {
  if (a === null || b === null) return a === b;
  return a.kind === b.kind && a.value === b.value;
}

// The big button's command and the moment it came, after a bar with `command` (null: the button
// does nothing) was drawn at `now` (milliseconds on the page's clock). `held` is what this gave
// for the bar before, or null before the first bar: the first command a page draws has no earlier
// one that a click could have been meant for, so it is pressable at once.
export function barCommandDrawn(held, command, now) {
  if (held === null) return { command, since: -Infinity };
  if (sameCommand(held.command, command)) return held;
  return { command, since: now };
}

// What a click on the big button sends, or null. `detail` is the click's count: 1 for a single
// click, 2 and up for the later clicks of a double or triple click, 0 from the keyboard (Enter or
// Space), which counts as a single click.
export function barCommandPressed(held, detail, now) {
  if (held === null || held.command === null) return null;
  return clickMeantFor(held.since, detail, now) ? held.command : null;
}

// Whether a click of count `detail` at `now` was meant for a control that came up at `since`
// (both on the page's clock): a single click, or one from the keyboard, once PRESS_SETTLE_MS
// have passed.
export function clickMeantFor(since, detail, now) {
  return detail <= 1 && now - since >= PRESS_SETTLE_MS;
}

export function isRecord(value) {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function text(value) {
  return typeof value === 'string' ? value : '';
}

export function count(value) {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0;
}

function record(value) {
  return isRecord(value) ? value : {};
}

function list(value) {
  return Array.isArray(value) ? value : [];
}

// toFixed rounds the exact binary value half up, and a byte count divided by a power of two is
// exact, so one decimal is never off by the representation error of the quotient.
function oneDecimal(value) {
  return value.toFixed(1);
}

export function formatBytes(n) {
  const bytes = count(n);
  if (bytes >= GB) return `${oneDecimal(bytes / GB)} GB`;
  return `${Math.round(bytes / MB)} MB`;
}

export function formatSpeed(n) {
  const perSecond = count(n);
  if (perSecond >= MB) return `${oneDecimal(perSecond / MB)} MB/s`;
  return `${Math.round(perSecond / 1024)} KB/s`;
}

// The unit is chosen before rounding, so 59.6 s reads "60 s left" rather than "1 min left".
export function formatLeft(seconds) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0) return '';
  if (seconds < 60) return `${Math.round(seconds)} s left`;
  if (seconds < 3600) return `${Math.round(seconds / 60)} min left`;
  return `${Math.round(seconds / 3600)} h left`;
}

// Reads only the leading date of a timestamp such as "2026-11-14T09:30:00Z"; the time and any
// zone after it are ignored, so the day shown is the day written.
export function formatDate(value, withYear) {
  const match = /^(\d{4})-(\d{2})-(\d{2})/.exec(text(value));
  if (!match) return '';
  const month = Number(match[2]);
  const day = Number(match[3]);
  if (month < 1 || month > 12 || day < 1 || day > 31) return '';
  const date = `${day} ${MONTHS[month - 1]}`;
  return withYear ? `${date} ${match[1]}` : date;
}

function twoDigits(n) {
  return String(n).padStart(2, '0');
}

function sameLocalDay(a, b) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

function lastSeen(lastOnlineMs, now) {
  if (typeof lastOnlineMs !== 'number' || !Number.isFinite(lastOnlineMs)) return '';
  const seen = new Date(lastOnlineMs);
  // A finite number can still lie outside the range of dates; such a time is as good as none.
  if (Number.isNaN(seen.getTime())) return '';
  const time = `${twoDigits(seen.getHours())}:${twoDigits(seen.getMinutes())}`;
  if (sameLocalDay(seen, new Date(now))) return `last seen ${time}`;
  return `last seen ${seen.getDate()} ${MONTHS[seen.getMonth()]} ${time}`;
}

// now: the current time as a Date or as milliseconds since 1970.
export function serverBox(snapshot, now) {
  const shot = record(snapshot);
  const status = record(shot.status);
  const name = text(status.serverName);
  if (status.online === true) {
    return { online: true, state: 'Online', name, detail: `${count(status.players)} / ${count(status.maxPlayers)} players` };
  }
  return { online: false, state: 'Offline', name, detail: lastSeen(shot.lastOnlineMs, now) };
}

// The first paragraph of a post, trimmed, and cut to TEASER_CHARS UTF-16 units with an ellipsis.
export function teaser(body) {
  const all = text(body);
  const paragraphEnd = /\n\s*\n/.exec(all);
  const first = (paragraphEnd ? all.slice(0, paragraphEnd.index) : all).trim();
  if (first.length <= TEASER_CHARS) return first;
  let cut = first.slice(0, TEASER_CHARS);
  // A cut between the two halves of a surrogate pair would leave half a character, which the
  // screen shows as a replacement box; the whole character goes instead.
  const last = cut.charCodeAt(cut.length - 1);
  if (last >= 0xd800 && last <= 0xdbff) cut = cut.slice(0, -1);
  return `${cut.trimEnd()}…`;
}

function card(post, isLead) {
  const tag = text(post.tag);
  const body = text(post.body);
  return {
    id: text(post.id),
    title: text(post.title),
    tag,
    body,
    date: formatDate(post.publishedAt, isLead),
    warm: tag.toLowerCase() === 'server',
    teaser: teaser(body),
    hasPicture: text(post.imageUrl) !== '',
  };
}

// The front page shows at most four posts: the first as the lead card, the next three beside it.
export function newsCards(posts) {
  const entries = list(posts).filter(isRecord);
  if (entries.length === 0) return { lead: null, small: [] };
  return {
    lead: card(entries[0], true),
    small: entries.slice(1, 4).map((post) => card(post, false)),
  };
}

const NOTE_SECTIONS = [
  ['New', 'new'],
  ['Changed', 'changed'],
  ['Fixed', 'fixed'],
];

export function notesList(notes) {
  return list(record(notes).builds)
    .filter(isRecord)
    .map((build) => {
      const meta = [formatDate(build.date, true), count(build.downloadBytes) > 0 ? formatBytes(build.downloadBytes) : '']
        .filter((part) => part !== '')
        .join(' · ');
      const sections = NOTE_SECTIONS.map(([heading, key]) => ({
        heading,
        lines: list(build[key]).filter((line) => text(line) !== ''),
      })).filter((section) => section.lines.length > 0);
      return { title: `Build ${text(build.build)}`, meta, sections };
    });
}

// percent is null (not 0) for the kinds that show no progress track.
export function barView(snapshot) {
  const shot = record(snapshot);
  const bar = record(shot.bar);
  const barText = record(shot.barText);
  const kind = text(bar.kind);
  // Own keys only: a kind such as "constructor" must not find something on Object.prototype.
  const command = Object.hasOwn(COMMANDS, kind) ? COMMANDS[kind](bar) : null;
  let percent = null;
  let right = '';
  if (kind === 'downloading') {
    const total = count(bar.total);
    percent = total > 0 ? Math.min(100, Math.round((count(bar.done) / total) * 100)) : 0;
    if (bar.paused === true) {
      right = 'Paused';
    } else {
      right = formatSpeed(bar.bytesPerS);
      const left = count(bar.bytesPerS) > 0 ? formatLeft(bar.secondsLeft) : '';
      if (left !== '') right += ` · ${left}`;
    }
  } else if (kind === 'repairing' || kind === 'moving') {
    percent = Math.min(100, count(bar.percent));
  }
  return {
    kind,
    command,
    percent,
    right,
    line: text(barText.line),
    button: text(barText.button) || 'PLAY',
    change: kind === 'notInstalled',
    enabled: barText.enabled === true && command !== null,
  };
}

export function settingsView(snapshot) {
  const shot = record(snapshot);
  const settings = record(shot.settings);
  const installed = typeof shot.installedBuild === 'string';
  let folder = text(settings.gameFolder);
  if (installed && count(shot.installedBytes) > 0) folder += ` · ${formatBytes(shot.installedBytes)}`;
  return {
    installed,
    folder,
    limit: String(count(settings.limitBytesPerS)),
    closeOnPlay: settings.closeOnPlay === true,
    startWithWindows: settings.startWithWindows === true,
    versions: `Launcher ${text(shot.launcherVersion)} · ${installed ? `game build ${shot.installedBuild}` : 'the game is not installed'}`,
  };
}
