// A stand-in for the launcher, loaded when the page runs in a plain browser (no shell bridge
// object): the same ten functions as bridge.js over canned snapshots with demonstration texts.
//
// The page address's query picks the canned state:
//   state   a bar kind (notInstalled, checking, updateFound, downloading, applying, repairing,
//           moving, removing, ready, worldOffline, serverOtherBuild, gameRunning, error) or paused
//   news    stale, none, one (a single post) or markup (titles and bodies holding markup);
//           several may be joined with commas: news=stale,none
//   server  offline or never (never seen online)
//   notes   none
// Commands move it between canned states and publish a new snapshot, as the launcher would. Every
// call is kept in window.fakeBridge.calls, in the launcher's own command names and arguments, so
// that the page can be inspected; window.fakeBridge also lets a test publish snapshots and
// launcher-update events of its own.

const query = new URLSearchParams(window.location.search);
const flags = (name) => new Set((query.get(name) ?? '').split(',').filter((flag) => flag !== ''));
const newsFlags = flags('news');
const serverFlags = flags('server');
const notesFlags = flags('notes');

const MB = 1048576;
const GB = 1024 * MB;
const BUILD = '0.4.2';
const NEXT = '0.4.3';
const NOW = Date.now();

const PICTURE =
  'data:image/png;base64,' +
  'iVBORw0KGgoAAAANSUhEUgAAADAAAAAbCAIAAAC1C5slAAAGlklEQVR42u2TaXPb1hWG8RvyA/I532J7bKtSYsmidpGiJEoU' +
  'KXMTqYULAGIhAAIECBAAN3ERKVKkTNGS7dpO3XiJs7h2Njt2s9Rukkm9dKap437tz+jcC5FV6kmbTDvTzjQzz3CGh/ec933P' +
  'vUT+er7vfwrku73+55C/fJ/n3+e7F3i2N/Bsd+DPkG93T/4J8i0AVJ7tDhjHnv9EkEc7Q4/bpidt09O26Y9nBg2etgefwuKT' +
  'tunxPzL0qD30aGfoDztD3+wMf90a/qo18mVr5PenRwGtka9aI1+3hr/ZGe5ONoZ3efLDPG6bkC+2xx7AWV/CucZ0KAA0Hp4e' +
  'fQAY+12X7bEvIJ9tj3/anLjfnPikMXlny/wRwPLxlvluY/Jec+LT5vjn2+D8Q8PoAR6+QLf44PQo8tGW5W7DfK8xeb858dsD' +
  '3G9O3GtMftKYvNuYvNMw39na52PIh1uWD+qW2/WpmzXrO5szN6qz1yFvVWff3py5WZu+XZ/6cMtyx/AHLYKBcKYxtsu9DoYW' +
  '8vbmzHu16Vs16/v1qQ/qFoP361O361O3atbf1Kw3a9PvbU6/ewDoYOZ6dfZKxXZ5Y/5S2X6+tHC26DhbdJwvOS6W7Zc35q9W' +
  'bDeqM+9uTt+sWW/VrLfhQDCzM7bLrQ6GFvJG2f5mZe5axWaEM7hRnXmrOnutYrtSsb1Zmfv1xj6XAfO/giYuQBPtwuL2+ql6' +
  '3r2Z81Rznlre3Vx3tQuL50qOS8DZ3JWK7VrFdr2zwutw7NUDXOtwFWoh7cLi2aLjQnnhjTJQugzZlywvnC8tnCuB6HsA517R' +
  'uVt0nik4dzo+KllvIbOUSQc0fVnTl9N6IJ9Z2sh6t/LuVmFxr+g8X1q4ULZfLNsvQS7CJL/scMGgvGAUz5UcSDXnaeRdrcLi' +
  'GaDnMDa/W3S2C4stqNpcd23lXVt5d73DZs5TyXlLWV8u7df0ZUldjStBRg7F5DCnhMTUmqot59PAVj3v3l4/1SostjvsgLGn' +
  'Tq/v0wK/ggNGsbnuQjJ6oJjxVXOeet7dyLua664GlK/l3NWcp5z1FjO+QmZpvUM+vZRN+9N6IKWtiOoaq4SIJBoW8dVEdDVB' +
  'BEUcl1BGCUnqqq4H1jNL5ay3mvNs5jw1+FkFYTwbWa9BJeut5LzdYinrQ4TUWkpbzqb9hcxSKesrZ32lrK+Y8eUzQFjXA6q2' +
  'nNJWFG1F1lZkdSWprorqqpAKMsBKJCTifoF0xWkHxyxwzGI85uOpoIiTyQifCsrqiq6D4XnAUj7tz6X9mbQ/owfSkIweyKT9' +
  'WVhMQy0kmkQ5GCilgea0HjBMKNqKBITX4kqQVUKMEjIuhZbDlBzB4VaWBcIVp+dZdirGj1OJMSphpgUbw7nisZUEgUloTA4L' +
  'qaCkrsrq3/NI6qqYWktARHVNghVJXU1ALWQZdGK0HI4rQaFzjk8BE7QcJpIRTEJRCYuIeBgSEvG1RDQgEB6ecnDMdCw+SokD' +
  'hNyHp3rx1ImoMkxK1hjv5Bi/QIZFPJpEaTnMKCEjVTcSmQRQcoSGFVoOk8kILqGIk4v5BTIk4ngShSfAaSKJYhIWgi8jIJBL' +
  'AunjKR9PeXnKw9PGBdkYbpIWTKTUi6cORfSXXn7F4DimDhJJS4xf4BgvT60kiJCIoxJmYEQKitG1BCAoRkOw0s2JTMV4R6fT' +
  '+DnY8eHlKVecdsLHYWfZeYiN5WaYuCXGj1JiPyEfw7SulS5HUe0kkTTTwhzLnoKvyi+QAYH0C+RSJ5U7DvDwtBdWvDzlhlqI' +
  'iZQsMd4OO72dNbjj9CIXs7PsLBO3xngzLUxCJujEOJUYocRBIvkarhxB9RfddD0NEMkJOjHDxO0s6+AYJ8cYD3+eZedYzsYA' +
  '5lhunmWNtDaGs8Z4pAdTTaRkpoVZhrOzrLGMOZabZuJmWhijxCFSGiSSJ4nkACH3E/KJqNyHK8cx9dVI+ofc7HvCtH5CHqVE' +
  'My1YY7w1BrJZYnw32DidmKATk7RgBB6nEsOkhLz08iu/wMGtG/+RKdgzQQvGGk5ElV48dRxTj2HaUUw7impHUP3Qv7JycE+v' +
  'R5VBIjlMSiOkOExKJlLqZusn5AEY1QjcH5V78RRidPZgan9UNpHSMCkNwZ7Xo0oPpv6TS/mRHEH1Hkztw5XXokofDuL1dONh' +
  '2jFMPY6pPZCjqPZqJI10O49hWi+e6sOVPtjz71s5yGFUP4Lqh3/ETOTgl0OR9GFwI/9JKz8V5L+o/bOhnw39fxj6G6oHcpDf' +
  'oT32AAAAAElFTkSuQmCC';

// Picture addresses of the canned posts and what the launcher answers for each. Any other address
// answers null, as a failed fetch does.
const PICTURES = {
  'https://news.quarn.example/pictures/harbour.png': PICTURE,
  'https://news.quarn.example/pictures/markup.png': 'data:text/html,<b>not a picture</b>',
};
const REFUSED_PICTURE = 'https://news.quarn.example/pictures/refused.png';

const POSTS = [
  {
    id: 'harbour-opens',
    title: 'The harbour of Vell opens its gates',
    tag: 'Event',
    publishedAt: '2026-11-14T09:30:00Z',
    imageUrl: 'https://news.quarn.example/pictures/harbour.png',
    body:
      'The merchant fleet is back. From this weekend the harbour of Vell trades again, with three ' +
      'new quests along the docks and a ferry to the salt islands that leaves every hour of game ' +
      'time. Captains who sailed with the first fleet find a letter waiting at the harbour master. ' +
      'Bring warm clothes: the wind off the salt islands is as sharp as the traders who live there, ' +
      'and the ferry does not wait for anyone who is still haggling on the pier.\n\n' +
      'The ferry fare is paid in salt, not gold.\n\nSee you at the docks!',
  },
  {
    id: 'maintenance',
    title: 'Maintenance on Thursday',
    tag: 'Server',
    publishedAt: '2026-11-12T16:00:00Z',
    imageUrl: null,
    body: 'The world goes down for two hours on Thursday from 06:00 for a database upgrade.\n\nCharacters logged out safely keep everything.',
  },
  {
    id: 'patch-042',
    title: 'Build 0.4.2 is out',
    tag: 'Update',
    publishedAt: '2026-11-10T12:00:00Z',
    imageUrl: null,
    body: 'Faster loading of the northern marches, fairer loot rolls, and a long list of fixes.',
  },
  {
    id: 'guild-contest',
    title: 'Guild banner contest',
    tag: '',
    publishedAt: '2026-11-02T10:00:00Z',
    imageUrl: null,
    body: 'Show us your guild banner. The three best fly over the capital for a month.',
  },
  {
    id: 'autumn-recap',
    title: 'Autumn in review',
    tag: 'Community',
    publishedAt: '2026-10-28T10:00:00Z',
    imageUrl: null,
    body: 'A look back at a busy autumn.',
  },
];

const MARKUP_POSTS = [
  {
    id: 'markup-lead',
    title: '<b>Bold</b> <img src=x onerror="document.title=\'broken\'">',
    tag: '<i>tag</i>',
    publishedAt: '2026-11-14',
    imageUrl: 'https://news.quarn.example/pictures/markup.png',
    body: '<script>document.title = "broken"</script>\n<p>A paragraph in markup</p>',
  },
  {
    id: 'markup-refused',
    title: 'Picture refused & <u>kept plain</u>',
    tag: 'Server',
    publishedAt: '2026-11-13',
    imageUrl: REFUSED_PICTURE,
    body: 'Fish & chips < 5 gold > 3 silver',
  },
];

function news() {
  if (newsFlags.has('none')) return [];
  if (newsFlags.has('markup')) return MARKUP_POSTS;
  if (newsFlags.has('one')) return POSTS.slice(0, 1);
  return POSTS;
}

const NOTES = {
  builds: [
    {
      build: NEXT,
      date: '2026-11-20',
      downloadBytes: 512 * MB,
      new: ['The salt islands and their ferry', 'Harbour quests: "The Drowned Ledger" and two more'],
      changed: ['Loot rolls in groups are fairer to late joiners'],
      fixed: ['The map no longer forgets its zoom after a loading screen', ''],
    },
    {
      build: BUILD,
      date: '2026-11-10',
      downloadBytes: 0,
      new: [],
      changed: ['The northern marches load about a third faster'],
      fixed: ['Mounts no longer sink into the bridge at Harrowford'],
    },
    { build: '0.4.1', date: '', downloadBytes: 0, new: ['Guild banners'], changed: [], fixed: [] },
  ],
};

function status() {
  if (serverFlags.has('never')) return { status: null, lastOnlineMs: null };
  if (serverFlags.has('offline')) {
    return {
      status: { online: false, players: 0, maxPlayers: 0, serverName: 'Quarn EU-1', build: null },
      lastOnlineMs: NOW - 95 * 60 * 1000,
    };
  }
  return {
    status: { online: true, players: 214, maxPlayers: 1000, serverName: 'Quarn EU-1', build: BUILD },
    lastOnlineMs: NOW,
  };
}

// The bar of each canned state, with the fields the launcher gives that kind.
const BARS = {
  notInstalled: { kind: 'notInstalled', bytes: 4.3 * GB, folder: 'C:\\Games\\Quarn' },
  checking: { kind: 'checking' },
  updateFound: { kind: 'updateFound', build: NEXT, bytes: 512 * MB },
  downloading: { kind: 'downloading', build: NEXT, done: 201 * MB, total: 512 * MB, bytesPerS: 3.4 * MB, secondsLeft: 91, paused: false },
  paused: { kind: 'downloading', build: NEXT, done: 201 * MB, total: 512 * MB, bytesPerS: 0, secondsLeft: 0, paused: true },
  applying: { kind: 'applying' },
  repairing: { kind: 'repairing', percent: 35 },
  moving: { kind: 'moving', percent: 60 },
  removing: { kind: 'removing' },
  ready: { kind: 'ready', build: BUILD },
  worldOffline: { kind: 'worldOffline', build: BUILD, retryInS: 7 },
  serverOtherBuild: { kind: 'serverOtherBuild', serverBuild: NEXT },
  gameRunning: { kind: 'gameRunning' },
  error: { kind: 'error', message: 'The download failed. Check your connection.' },
};

function size(bytes) {
  return bytes < GB ? `${Math.round(bytes / MB)} MB` : `${(bytes / GB).toFixed(1)} GB`;
}

function amounts(done, total) {
  if (total < GB) return `${Math.round(done / MB)} of ${Math.round(total / MB)} MB`;
  return `${(done / GB).toFixed(1)} of ${(total / GB).toFixed(1)} GB`;
}

// The bar's line, button and whether it is enabled, as the launcher writes them for each kind.
function barText(bar) {
  const idle = (line) => ({ line, button: 'PLAY', enabled: false });
  switch (bar.kind) {
    case 'notInstalled':
      return { line: `Not installed · ${size(bar.bytes)} · ${bar.folder}`, button: 'INSTALL', enabled: true };
    case 'checking':
      return idle('Checking for updates…');
    case 'updateFound':
      return { line: `Build ${bar.build} is ready · ${size(bar.bytes)}`, button: 'UPDATE', enabled: true };
    case 'downloading':
      return { line: `Updating to ${bar.build} · ${amounts(bar.done, bar.total)}`, button: bar.paused ? 'RESUME' : 'PAUSE', enabled: true };
    case 'applying':
      return idle('Installing…');
    case 'repairing':
      return idle(`Checking files… ${bar.percent}%`);
    case 'moving':
      return idle(`Moving the game… ${bar.percent}%`);
    case 'removing':
      return idle('Removing the game…');
    case 'ready':
      return { line: `Up to date · build ${bar.build}`, button: 'PLAY', enabled: true };
    case 'worldOffline':
      return idle(`Up to date · build ${bar.build} · the world is offline, checking again in ${bar.retryInS} s`);
    case 'serverOtherBuild':
      return idle(`The server runs build ${bar.serverBuild}. Waiting for it to update.`);
    case 'gameRunning':
      return idle('The game is running');
    default:
      return { line: bar.message, button: 'RETRY', enabled: true };
  }
}

const state = {
  bar: Object.hasOwn(BARS, query.get('state') ?? '') ? query.get('state') : 'ready',
  settings: { gameFolder: 'C:\\Games\\Quarn', limitBytesPerS: null, closeOnPlay: false, startWithWindows: true },
};

// The snapshot of the current canned state, in the launcher's JSON form.
function cannedSnapshot() {
  const bar = BARS[state.bar];
  const installed = state.bar !== 'notInstalled';
  return {
    bar,
    barText: barText(bar),
    installedBuild: installed ? BUILD : null,
    installedBytes: installed ? Math.round(3.9 * GB) : 0,
    ...status(),
    launcherVersion: '0.1.0',
    news: news(),
    newsStale: newsFlags.has('stale'),
    notes: notesFlags.has('none') ? { builds: [] } : NOTES,
    settings: { ...state.settings },
  };
}

const listeners = { snapshot: [], 'launcher-update': [] };
const calls = [];
let latest = cannedSnapshot();

// Events reach the page as the launcher's do: later, and as a fresh copy of JSON.
function emit(event, payload) {
  const copy = JSON.parse(JSON.stringify(payload));
  queueMicrotask(() => {
    for (const fn of listeners[event]) fn(copy);
  });
}

function publish(snapshot) {
  latest = snapshot;
  emit('snapshot', snapshot);
}

function moveTo(bar) {
  state.bar = bar;
  publish(cannedSnapshot());
}

const TRANSITIONS = {
  install: () => moveTo('downloading'),
  pause: () => moveTo('paused'),
  resume: () => moveTo('downloading'),
  retry: () => moveTo('checking'),
  repair: () => moveTo('repairing'),
  play: () => moveTo('gameRunning'),
  uninstall: () => moveTo('removing'),
  move: (value) => {
    state.settings.gameFolder = value;
    moveTo('moving');
  },
};

function record(command, args) {
  calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
}

function answer(value) {
  return Promise.resolve(value);
}

export function snapshot() {
  record('snapshot', {});
  return answer(JSON.parse(JSON.stringify(latest)));
}

export function send(cmd) {
  record('send', { cmd });
  const kind = cmd?.kind;
  if (!Object.hasOwn(TRANSITIONS, kind)) return Promise.reject(new Error(`unknown variant ${JSON.stringify(kind)}`));
  if (kind === 'move' && typeof cmd.value !== 'string') return Promise.reject(new Error('move needs a folder'));
  TRANSITIONS[kind](cmd.value);
  return answer(null);
}

export function chooseFolder() {
  record('choose_folder', {});
  return answer(fakeBridge.folderAnswer);
}

export function setSetting(name, value) {
  record('set_setting', { name, value });
  const refuse = () => Promise.reject(new Error(`${name} cannot be ${JSON.stringify(value)}`));
  if (name === 'limit') {
    if (value !== null && !(Number.isInteger(value) && value > 0)) return refuse();
    state.settings.limitBytesPerS = value;
  } else if (name === 'closeOnPlay' || name === 'startWithWindows') {
    if (typeof value !== 'boolean') return refuse();
    state.settings[name] = value;
  } else {
    return Promise.reject(new Error(`there is no setting ${name}`));
  }
  publish(cannedSnapshot());
  return answer(null);
}

export function openGameFolder() {
  record('open_game_folder', {});
  return answer(null);
}

export function windowMinimize() {
  record('window_minimize', {});
  return answer(null);
}

export function windowClose() {
  record('window_close', {});
  return answer(null);
}

export function postPicture(id) {
  record('post_picture', { id });
  const post = (Array.isArray(latest.news) ? latest.news : []).find((entry) => entry?.id === id);
  const address = post?.imageUrl;
  if (address === REFUSED_PICTURE) return Promise.reject(new Error('the picture could not be fetched'));
  return answer(Object.hasOwn(PICTURES, address ?? '') ? PICTURES[address] : null);
}

function listen(event, fn) {
  listeners[event].push(fn);
  return answer(() => {
    const at = listeners[event].indexOf(fn);
    if (at >= 0) listeners[event].splice(at, 1);
  });
}

export const onSnapshot = (fn) => listen('snapshot', fn);
export const onLauncherUpdate = (fn) => listen('launcher-update', fn);

// For inspection from the browser's console or a test.
const fakeBridge = {
  calls,
  // What the folder picker answers next: a path, or null as when the user cancels.
  folderAnswer: 'D:\\Quarn',
  canned: cannedSnapshot,
  publish,
  announce: (text) => emit('launcher-update', text),
};
window.fakeBridge = fakeBridge;
