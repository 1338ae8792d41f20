// The pure view functions under Node's own test runner.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  GB,
  MB,
  PRESS_SETTLE_MS,
  barCommandDrawn,
  barCommandPressed,
  barView,
  formatBytes,
  formatDate,
  formatLeft,
  formatSpeed,
  newsCards,
  notesList,
  serverBox,
  settingsView,
  teaser,
} from '../js/view.js';

function table(fn, cases) {
  for (const [input, expected] of cases) {
    assert.deepEqual(fn(...input), expected, `${fn.name}(${input.map((value) => JSON.stringify(value)).join(', ')})`);
  }
}

test('formatBytes switches to GB at 1024 MB and rounds half up', () => {
  table(formatBytes, [
    [[0], '0 MB'],
    [[524287], '0 MB'],
    [[524288], '1 MB'],
    [[504 * MB], '504 MB'],
    [[1073741823], '1024 MB'],
    [[1073741824], '1.0 GB'],
    [[1.25 * GB], '1.3 GB'],
    [[1.8 * GB], '1.8 GB'],
  ]);
});

test('formatBytes and formatSpeed take anything but a positive finite number as 0', () => {
  for (const value of [-5, NaN, Infinity, '1073741824', null, undefined, true, [2 * GB]]) {
    assert.equal(formatBytes(value), '0 MB', JSON.stringify(value));
    assert.equal(formatSpeed(value), '0 KB/s', JSON.stringify(value));
  }
});

test('formatSpeed switches from KB/s to MB/s at one MB per second', () => {
  table(formatSpeed, [
    [[0], '0 KB/s'],
    [[511], '0 KB/s'],
    [[512], '1 KB/s'],
    [[1048575], '1024 KB/s'],
    [[1048576], '1.0 MB/s'],
    [[3.4 * MB], '3.4 MB/s'],
  ]);
});

test('formatLeft chooses the unit before it rounds', () => {
  table(formatLeft, [
    [[0], '0 s left'],
    [[59.4], '59 s left'],
    [[59.6], '60 s left'],
    [[60], '1 min left'],
    [[91], '2 min left'],
    [[3599], '60 min left'],
    [[3600], '1 h left'],
    [[5 * 3600 + 1800], '6 h left'],
    [[-1], ''],
    [[NaN], ''],
    [[Infinity], ''],
    [['30'], ''],
    [[null], ''],
  ]);
});

test('formatDate reads only a valid leading year-month-day', () => {
  table(formatDate, [
    [['2026-11-14T09:30:00Z', true], '14 Nov 2026'],
    [['2026-11-14T09:30:00Z', false], '14 Nov'],
    [['2026-11-14T23:30:00-05:00', false], '14 Nov'],
    [['2026-01-05', true], '5 Jan 2026'],
    [['2026-12-31', false], '31 Dec'],
    [['2026-13-01', true], ''],
    [['2026-00-10', true], ''],
    [['2026-02-00', true], ''],
    [['2026-02-32', true], ''],
    [['2026-1-14', true], ''],
    [[' 2026-11-14', true], ''],
    [['14 Nov 2026', true], ''],
    [[20261114, true], ''],
    [[null, false], ''],
  ]);
});

test('serverBox shows players while online and never a last-seen time then', () => {
  const now = new Date(2026, 10, 14, 12, 0);
  const box = serverBox(
    { status: { online: true, players: 3, maxPlayers: 20, serverName: 'EU-1', build: '0.4.2' }, lastOnlineMs: 1 },
    now,
  );
  assert.deepEqual(box, { online: true, state: 'Online', name: 'EU-1', detail: '3 / 20 players' });
  assert.equal(serverBox({ status: { online: true } }, now).detail, '0 / 0 players');
});

test('serverBox gives the day and month of a last-seen time from before today', () => {
  const offline = (lastOnlineMs) => ({ status: { online: false, serverName: 'EU-1' }, lastOnlineMs });
  const seen = new Date(2026, 10, 14, 23, 58).getTime();
  const cases = [
    [new Date(2026, 10, 14, 23, 59, 59), 'last seen 23:58'],
    [new Date(2026, 10, 15, 0, 0, 30), 'last seen 14 Nov 23:58'],
    [new Date(2027, 10, 14, 23, 59), 'last seen 14 Nov 23:58'],
  ];
  for (const [now, detail] of cases) {
    assert.deepEqual(serverBox(offline(seen), now), { online: false, state: 'Offline', name: 'EU-1', detail }, String(now));
  }
  assert.equal(serverBox(offline(new Date(2026, 0, 3, 7, 5).getTime()), new Date(2026, 0, 3, 9)).detail, 'last seen 07:05');
  assert.equal(serverBox(offline(seen), seen + 60 * 60 * 1000).detail, 'last seen 14 Nov 23:58');
});

test('serverBox is offline and without detail for malformed or missing fields', () => {
  const now = Date.now();
  for (const snapshot of [
    null,
    {},
    { status: { online: 'true', players: 3, maxPlayers: 20 }, lastOnlineMs: null },
    { status: null, lastOnlineMs: '1700000000000' },
    { status: null, lastOnlineMs: NaN },
    { status: null, lastOnlineMs: 1e300 },
  ]) {
    assert.deepEqual(serverBox(snapshot, now), { online: false, state: 'Offline', name: '', detail: '' }, JSON.stringify(snapshot));
  }
});

test('the teaser is the trimmed first paragraph, cut after 320 UTF-16 units', () => {
  const a = (n) => 'a'.repeat(n);
  table(teaser, [
    [[a(320)], a(320)],
    [[a(321)], `${a(320)}…`],
    [[`  ${a(320)}  \n\nmore`], a(320)],
    [[`${a(318)}  bbb`], `${a(318)}…`],
    [['One\n  \t\nTwo'], 'One'],
    [['One\nstill one\n\nTwo'], 'One\nstill one'],
    [['  padded \r\n\r\nnext'], 'padded'],
    [['\n\nLeading break'], ''],
    [[42], ''],
  ]);
});

test('the teaser never cuts a character in half', () => {
  const emoji = '\u{1F600}';
  assert.equal(teaser(`${'a'.repeat(319)}${emoji}x`), `${'a'.repeat(319)}…`);
  assert.equal(teaser(`${'a'.repeat(318)}${emoji}x`), `${'a'.repeat(318)}${emoji}…`);
});

const post = (n, extra = {}) => ({
  id: `p${n}`,
  title: `Title ${n}`,
  body: `Body ${n}`,
  tag: 'News',
  publishedAt: '2026-11-14T10:00:00Z',
  imageUrl: null,
  ...extra,
});

test('newsCards makes the first post the lead card and shows at most three more', () => {
  const { lead, small } = newsCards([post(1, { imageUrl: 'https://x/p.png' }), post(2), post(3), post(4), post(5)]);
  assert.deepEqual(lead, {
    id: 'p1',
    title: 'Title 1',
    tag: 'News',
    body: 'Body 1',
    date: '14 Nov 2026',
    warm: false,
    teaser: 'Body 1',
    hasPicture: true,
  });
  assert.deepEqual(small.map((card) => card.id), ['p2', 'p3', 'p4']);
  assert.equal(small[0].date, '14 Nov');
  assert.equal(small[0].hasPicture, false);
});

test('newsCards skips entries that are not objects and reads bad fields as empty', () => {
  assert.deepEqual(newsCards([]), { lead: null, small: [] });
  assert.deepEqual(newsCards('posts'), { lead: null, small: [] });
  assert.deepEqual(newsCards([null, 'x', 3, ['p1']]), { lead: null, small: [] });
  const { lead, small } = newsCards([null, { id: 7, title: ['t'], body: null, tag: 5, imageUrl: '' }, 'x', post(2)]);
  assert.deepEqual(lead, { id: '', title: '', tag: '', body: '', date: '', warm: false, teaser: '', hasPicture: false });
  assert.deepEqual(small.map((card) => card.id), ['p2']);
});

test('newsCards marks only the tag "server", in any case, as warm', () => {
  const warm = (tag) => newsCards([post(1, { tag })]).lead.warm;
  assert.equal(warm('server'), true);
  assert.equal(warm('SERVER'), true);
  assert.equal(warm('Servers'), false);
  assert.equal(warm(' server'), false);
  assert.equal(warm(null), false);
});

test('notesList builds titles, meta lines and non-empty sections', () => {
  const builds = notesList({
    builds: [
      { build: '0.4.3', date: '2026-11-20', downloadBytes: 512 * MB, new: ['A', '', 3], changed: [], fixed: ['B'] },
      { build: '0.4.2', date: '2026-11-10', downloadBytes: 0, new: [], changed: [''], fixed: [] },
      'not a build',
      { build: '0.4.1', date: 'soon', downloadBytes: 2 * GB },
      { build: 4 },
    ],
  });
  assert.deepEqual(builds, [
    {
      title: 'Build 0.4.3',
      meta: '20 Nov 2026 · 512 MB',
      sections: [
        { heading: 'New', lines: ['A'] },
        { heading: 'Fixed', lines: ['B'] },
      ],
    },
    { title: 'Build 0.4.2', meta: '10 Nov 2026', sections: [] },
    { title: 'Build 0.4.1', meta: '2.0 GB', sections: [] },
    { title: 'Build ', meta: '', sections: [] },
  ]);
  assert.deepEqual(notesList(null), []);
  assert.deepEqual(notesList({ builds: {} }), []);
});

const downloading = (fields) => ({
  bar: { kind: 'downloading', build: '0.4.3', done: 50, total: 200, bytesPerS: 2 * MB, secondsLeft: 75, paused: false, ...fields },
  barText: { line: 'Updating', button: 'PAUSE', enabled: true },
});

test('barView of a download: percent, speed and time left, or Paused', () => {
  const cases = [
    [{}, 25, '2.0 MB/s · 1 min left', { kind: 'pause' }],
    [{ paused: true, bytesPerS: 0 }, 25, 'Paused', { kind: 'resume' }],
    [{ total: 0, done: 0 }, 0, '2.0 MB/s · 1 min left', { kind: 'pause' }],
    [{ done: 300 }, 100, '2.0 MB/s · 1 min left', { kind: 'pause' }],
    [{ done: 1, total: 3 }, 33, '2.0 MB/s · 1 min left', { kind: 'pause' }],
    [{ done: 1, total: 200 }, 1, '2.0 MB/s · 1 min left', { kind: 'pause' }],
    [{ bytesPerS: 0, secondsLeft: 0 }, 25, '0 KB/s', { kind: 'pause' }],
    [{ secondsLeft: 'soon' }, 25, '2.0 MB/s', { kind: 'pause' }],
    [{ paused: 'yes' }, 25, '2.0 MB/s · 1 min left', { kind: 'pause' }],
  ];
  for (const [fields, percent, right, command] of cases) {
    const view = barView(downloading(fields));
    assert.deepEqual(
      { percent: view.percent, right: view.right, command: view.command, enabled: view.enabled },
      { percent, right, command, enabled: true },
      JSON.stringify(fields),
    );
  }
});

test('barView gives each kind its command, and a button only where there is one', () => {
  const view = (bar, enabled = true) => barView({ bar, barText: { line: 'L', button: 'B', enabled } });
  const cases = [
    [{ kind: 'notInstalled', bytes: 1, folder: 'C:\\G' }, { kind: 'install' }, true, null],
    [{ kind: 'updateFound', build: '1.0.0', bytes: 1 }, { kind: 'install' }, true, null],
    [{ kind: 'ready', build: '1.0.0' }, { kind: 'play' }, true, null],
    [{ kind: 'error', message: 'm' }, { kind: 'retry' }, true, null],
    [{ kind: 'checking' }, null, false, null],
    [{ kind: 'applying' }, null, false, null],
    [{ kind: 'repairing', percent: 35 }, null, false, 35],
    [{ kind: 'moving', percent: 250 }, null, false, 100],
    [{ kind: 'moving', percent: '50' }, null, false, 0],
    [{ kind: 'removing' }, null, false, null],
    [{ kind: 'worldOffline', build: '1', retryInS: 3 }, null, false, null],
    [{ kind: 'serverOtherBuild', serverBuild: '2' }, null, false, null],
    [{ kind: 'gameRunning' }, null, false, null],
    [{ kind: 'constructor' }, null, false, null],
    [{ kind: '__proto__' }, null, false, null],
    [{ kind: 'toString' }, null, false, null],
  ];
  for (const [bar, command, enabled, percent] of cases) {
    const result = view(bar);
    assert.deepEqual(
      { command: result.command, enabled: result.enabled, percent: result.percent, right: result.right },
      { command, enabled, percent, right: '' },
      JSON.stringify(bar),
    );
  }
  assert.equal(view({ kind: 'ready' }, 'true').enabled, false);
  assert.equal(view({ kind: 'ready' }, false).enabled, false);
});

test('barView falls back to an empty line and "PLAY" for a missing bar text', () => {
  for (const snapshot of [{ bar: { kind: 'ready' } }, { bar: { kind: 'ready' }, barText: { line: 5, button: '' } }, null]) {
    const view = barView(snapshot);
    assert.equal(view.line, '');
    assert.equal(view.button, 'PLAY');
    assert.equal(view.enabled, false);
  }
  const notInstalled = barView({ bar: { kind: 'notInstalled' }, barText: { line: 'Not installed', button: 'INSTALL', enabled: true } });
  assert.deepEqual(
    { line: notInstalled.line, button: notInstalled.button, change: notInstalled.change },
    { line: 'Not installed', button: 'INSTALL', change: true },
  );
  assert.equal(barView({ bar: { kind: 'ready' } }).change, false);
});

// Each story is a run of bars drawn and clicks made on the big button, at moments in
// milliseconds: ['bar', command, at] or ['click', detail, at, what the click sends].
const INSTALL = { kind: 'install' };
const PAUSE = { kind: 'pause' };
const PLAY = { kind: 'play' };
const RETRY = { kind: 'retry' };
const BUTTON_STORIES = [
  ['the first bar of the page is pressable at once', [['bar', INSTALL, 1000], ['click', 1, 1000, INSTALL]]],
  [
    'a double click on INSTALL presses INSTALL alone, before the new bar or after it',
    [['bar', INSTALL, 0], ['click', 1, 100, INSTALL], ['click', 2, 180, null], ['bar', PAUSE, 200], ['click', 2, 900, null]],
  ],
  ['the third click of a triple click presses nothing', [['bar', PLAY, 0], ['click', 3, 5000, null]]],
  [
    'single clicks 300 ms apart across a fast install: the second comes too soon after PLAY',
    [
      ['bar', INSTALL, 0],
      ['click', 1, 0, INSTALL],
      ['bar', PAUSE, 120],
      ['bar', null, 200],
      ['bar', PLAY, 250],
      ['click', 1, 300, null],
      ['click', 1, 250 + PRESS_SETTLE_MS - 1, null],
      ['click', 1, 250 + PRESS_SETTLE_MS, PLAY],
    ],
  ],
  [
    'the keyboard presses like a single click, and waits like one',
    [['bar', INSTALL, 0], ['bar', PAUSE, 100], ['click', 0, 200, null], ['click', 0, 100 + PRESS_SETTLE_MS, PAUSE]],
  ],
  [
    'bars that keep the command (download progress) keep the moment it came',
    [['bar', INSTALL, 0], ['bar', PAUSE, 100], ['bar', PAUSE, 400], ['bar', PAUSE, 590], ['click', 1, 600, PAUSE]],
  ],
  [
    'the same command back after a bar without one came anew',
    [['bar', RETRY, 0], ['click', 1, 0, RETRY], ['bar', null, 100], ['bar', RETRY, 300], ['click', 1, 700, null], ['click', 1, 800, RETRY]],
  ],
  ['a bar without a command presses nothing', [['bar', null, 0], ['click', 1, 5000, null], ['click', 0, 5000, null]]],
  ['no bar drawn yet: nothing', [['click', 1, 5000, null]]],
];

test('the big button presses only a click meant for the command it shows', () => {
  for (const [story, steps] of BUTTON_STORIES) {
    let held = null;
    steps.forEach(([step, value, at, expected], index) => {
      if (step === 'bar') {
        held = barCommandDrawn(held, value, at);
      } else {
        assert.deepEqual(barCommandPressed(held, value, at), expected, `${story}: step ${index + 1}`);
      }
    });
  }
});

test('settingsView with the game installed and without it', () => {
  const settings = { gameFolder: 'C:\\Games\\Quarn', limitBytesPerS: 2097152, closeOnPlay: true, startWithWindows: 'true' };
  assert.deepEqual(settingsView({ settings, installedBuild: '0.4.2', installedBytes: 1.5 * GB, launcherVersion: '0.1.0' }), {
    installed: true,
    folder: 'C:\\Games\\Quarn · 1.5 GB',
    limit: '2097152',
    closeOnPlay: true,
    startWithWindows: false,
    versions: 'Launcher 0.1.0 · game build 0.4.2',
  });
  assert.deepEqual(
    settingsView({ settings: { ...settings, limitBytesPerS: null }, installedBuild: null, installedBytes: 1.5 * GB, launcherVersion: '0.1.0' }),
    {
      installed: false,
      folder: 'C:\\Games\\Quarn',
      limit: '0',
      closeOnPlay: true,
      startWithWindows: false,
      versions: 'Launcher 0.1.0 · the game is not installed',
    },
  );
  assert.equal(settingsView({ settings, installedBuild: '0.4.2', installedBytes: 0 }).folder, 'C:\\Games\\Quarn');
  assert.deepEqual(settingsView('nothing'), {
    installed: false,
    folder: '',
    limit: '0',
    closeOnPlay: false,
    startWithWindows: false,
    versions: 'Launcher  · the game is not installed',
  });
});
