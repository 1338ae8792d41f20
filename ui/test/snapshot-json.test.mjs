// The page against the launcher's own snapshots: every bar kind as the native side writes it
// (tools/snapshot_samples, run by scripts/test.sh, which names the file in
// QUARN_SNAPSHOT_SAMPLES) is handed to the page through the shell's event, exactly as the
// launcher's window delivers it. The page must draw each one without a problem and show its texts,
// and it must never read a key that the native side does not write.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { commandsOf, firstDraw, pageSuite } from './harness.mjs';
import { PRESS_SETTLE_MS } from '../js/view.js';

const suite = pageSuite(before, after);

// Outside scripts/test.sh there are no samples: the tests then say so and skip.
const SAMPLES_FILE = process.env.QUARN_SNAPSHOT_SAMPLES;
const withSamples = SAMPLES_FILE ? {} : { skip: 'QUARN_SNAPSHOT_SAMPLES names no file of samples (scripts/test.sh writes one)' };

function loadSamples() {
  return JSON.parse(readFileSync(SAMPLES_FILE, 'utf8')).samples;
}

const KINDS = [
  'notInstalled', 'checking', 'updateFound', 'downloading', 'applying', 'repairing', 'moving',
  'removing', 'ready', 'worldOffline', 'serverOtherBuild', 'gameRunning', 'error',
];

const FOLDER = '/home/player/Games/Quarn';

// What the rest of the window shows for the three situations the samples are written in.
const FIRST_START = {
  server: { off: true, state: 'Offline', name: '', detail: '' },
  folder: FOLDER,
  limit: '0',
  closeOnPlay: 'true',
  startWithWindows: 'false',
  versions: 'Launcher 0.1.0 · the game is not installed',
  repair: false,
  newsNote: null,
  cards: [],
  empty: 'No news yet.',
  notes: [],
};
const ONLINE = {
  server: { off: false, state: 'Online', name: 'Quarn EU-1', detail: '214 / 1000 players' },
  folder: `${FOLDER} · 3.9 GB`,
  limit: '2097152',
  closeOnPlay: 'false',
  startWithWindows: 'true',
  versions: 'Launcher 0.1.0 · game build 0.4.2',
  repair: true,
  newsNote: null,
  cards: ['The harbour of Vell opens its gates', 'Maintenance on Thursday', 'Build 0.4.2 is out', 'Guild banner contest <b>now</b>'],
  empty: null,
  notes: ['Build 0.4.3 · 20 Nov 2026 · 512 MB', 'Build 0.4.2'],
};
// Last seen at 12:00 UTC on 14 Nov 2026; the page shows the date unless that is today.
const seenToday = new Date().toISOString().startsWith('2026-11-14');
const OFFLINE = {
  ...ONLINE,
  server: { off: true, state: 'Offline', name: 'Quarn EU-1', detail: seenToday ? 'last seen 12:00' : 'last seen 14 Nov 12:00' },
  newsNote: 'Could not reach the server. This is the news from the last time it answered.',
};

const quiet = { right: '', track: false, fill: '0%', warn: false, change: false };
const idle = { ...quiet, button: 'PLAY', enabled: false, sends: null };

// Each sample's bar, as the launcher's texts and the page's own drawing rules make it.
const EXPECTED = {
  notInstalled: [FIRST_START, { ...quiet, line: `Not installed · 4.3 GB · ${FOLDER}`, button: 'INSTALL', enabled: true, change: true, sends: 'install' }],
  checking: [FIRST_START, { ...idle, line: 'Checking for updates…' }],
  updateFound: [ONLINE, { ...quiet, line: 'Build 0.4.3 is ready · 512 MB', button: 'UPDATE', enabled: true, sends: 'install' }],
  downloading: [
    ONLINE,
    { ...quiet, line: 'Updating to 0.4.3 · 201 of 512 MB', right: '3.4 MB/s · 2 min left', track: true, fill: '39%', button: 'PAUSE', enabled: true, sends: 'pause' },
  ],
  paused: [
    ONLINE,
    { ...quiet, line: 'Updating to 0.4.3 · 201 of 512 MB', right: 'Paused', track: true, fill: '39%', button: 'RESUME', enabled: true, sends: 'resume' },
  ],
  downloadingGigabytes: [
    FIRST_START,
    { ...quiet, line: 'Updating to 0.4.2 · 1.0 of 3.0 GB', right: '0 KB/s', track: true, fill: '33%', button: 'PAUSE', enabled: true, sends: 'pause' },
  ],
  applying: [ONLINE, { ...idle, line: 'Installing…' }],
  repairing: [ONLINE, { ...idle, line: 'Checking files… 35%', track: true, fill: '35%' }],
  moving: [ONLINE, { ...idle, line: 'Moving the game… 60%', track: true, fill: '60%' }],
  removing: [ONLINE, { ...idle, line: 'Removing the game…' }],
  ready: [ONLINE, { ...quiet, line: 'Up to date · build 0.4.2', button: 'PLAY', enabled: true, sends: 'play' }],
  worldOffline: [OFFLINE, { ...idle, line: 'Up to date · build 0.4.2 · the world is offline, checking again in 7 s' }],
  serverOtherBuild: [ONLINE, { ...idle, line: 'The server runs build 0.4.3. Waiting for it to update.' }],
  gameRunning: [ONLINE, { ...idle, line: 'The game is running' }],
  error: [FIRST_START, { ...quiet, line: 'The download failed. Check your connection.', warn: true, button: 'RETRY', enabled: true, sends: 'retry' }],
};

// Hands the snapshot to the page as the shell's "snapshot" event, wrapped so that every key the
// page reads is checked against what the snapshot holds. Keys that scripts ask every object for
// (toJSON by JSON.stringify, then by promises) are not the page's reading.
function emitWatched(page, text) {
  return page.evaluate((json) => {
    const ignored = new Set(['toJSON', 'then']);
    const missing = (window.__missingKeys ??= []);
    const watch = (value, path) => {
      if (typeof value !== 'object' || value === null) return value;
      return new Proxy(value, {
        get(target, key, receiver) {
          const found = Reflect.get(target, key, receiver);
          if (typeof key !== 'string' || ignored.has(key)) return found;
          const child = Array.isArray(target) && /^\d+$/.test(key) ? `${path}[]` : `${path}.${key}`;
          if (!(key in target)) {
            missing.push(child);
            return found;
          }
          return Object.hasOwn(target, key) ? watch(found, child) : found;
        },
      });
    };
    window.__SHELL__.emit('snapshot', watch(JSON.parse(json), 'snapshot'));
  }, text);
}

function readWindow(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const texts = (selector) => [...document.querySelectorAll(selector)].map((node) => node.textContent);
    return {
      rest: {
        server: { off: $('srvDot').classList.contains('off'), state: $('srvState').textContent, name: $('srvName').textContent, detail: $('srvDetail').textContent },
        folder: $('setFolder').textContent,
        limit: $('setLimit').value,
        closeOnPlay: $('setClose').getAttribute('aria-checked'),
        startWithWindows: $('setStart').getAttribute('aria-checked'),
        versions: $('setVersions').textContent,
        repair: !$('setRepair').disabled,
        newsNote: $('newsNote').hidden ? null : $('newsNote').textContent,
        cards: texts('#newsGrid .cardn h4'),
        empty: document.querySelector('#newsGrid .empty')?.textContent ?? null,
        notes: texts('#notesPage h5'),
      },
      bar: {
        line: $('barLine').textContent,
        right: $('barRight').textContent,
        track: !$('barTrack').hidden,
        fill: $('barFill').style.width,
        warn: $('barLine').classList.contains('warn'),
        change: !$('barChange').hidden,
        button: $('barButton').textContent,
        enabled: !$('barButton').disabled,
      },
    };
  });
}

// Key order means nothing to the page, but the launcher promises byte order at every level;
// JSON.parse keeps the text's order for keys that are not array indices.
function assertKeysAscending(value, where) {
  if (Array.isArray(value)) {
    value.forEach((element) => assertKeysAscending(element, `${where}[]`));
  } else if (typeof value === 'object' && value !== null) {
    const keys = Object.keys(value);
    assert.deepEqual(keys, [...keys].sort(), where);
    for (const key of keys) assertKeysAscending(value[key], `${where}.${key}`);
  }
}

test('the launcher writes a sample of every bar kind, keys in byte order', withSamples, () => {
  const samples = loadSamples();
  assert.deepEqual([...new Set(samples.map((sample) => JSON.parse(sample.text).bar.kind))].sort(), [...KINDS].sort());
  assert.deepEqual(samples.map((sample) => sample.name).sort(), Object.keys(EXPECTED).sort());
  for (const sample of samples) assertKeysAscending(JSON.parse(sample.text), sample.name);
});

test('the page draws every snapshot the launcher writes, reading only keys it writes', withSamples, async () => {
  const samples = loadSamples();
  // The page's clock is the test's: the big button presses only once its command has stood a
  // moment, and each sample changes it.
  await suite.open('', { shell: {}, beforeLoad: (page) => page.clock.install() }, async (page) => {
    for (const sample of samples) {
      const [rest, bar] = EXPECTED[sample.name];
      const { sends, ...drawn } = bar;
      await emitWatched(page, sample.text);
      const seen = await readWindow(page);
      assert.deepEqual(seen.bar, drawn, sample.name);
      assert.deepEqual(seen.rest, rest, sample.name);

      await page.evaluate(() => window.__SHELL__.calls.splice(0));
      await page.clock.fastForward(PRESS_SETTLE_MS);
      await page.evaluate(() => document.getElementById('barButton').click());
      const sent = (await commandsOf(page)).filter((call) => call.command === 'send').map((call) => call.args.cmd);
      assert.deepEqual(sent, sends === null ? [] : [{ kind: sends }], sample.name);
    }
    const missing = await page.evaluate(() => [...new Set(window.__missingKeys ?? [])]);
    assert.deepEqual(missing, [], 'keys the page read that the launcher does not write');
  });
});

test('the big button has one width for every word the launcher gives it, and each fits whole', withSamples, async () => {
  const samples = loadSamples();
  await suite.open('', { shell: {} }, async (page) => {
    const seen = [];
    for (const sample of samples) {
      await page.evaluate((json) => window.__SHELL__.emit('snapshot', JSON.parse(json)), sample.text);
      seen.push(
        await page.evaluate((name) => {
          const button = document.getElementById('barButton');
          const { x, width } = button.getBoundingClientRect();
          const line = document.getElementById('barLine').getBoundingClientRect().x;
          return { name, word: button.textContent, x, width, line, fits: button.scrollWidth <= button.clientWidth };
        }, sample.name),
      );
    }
    assert.deepEqual([...new Set(seen.map((foot) => foot.word))].sort(), ['INSTALL', 'PAUSE', 'PLAY', 'RESUME', 'RETRY', 'UPDATE']);
    for (const foot of seen) {
      assert.deepEqual(
        { x: foot.x, width: foot.width, line: foot.line, fits: foot.fits },
        { x: seen[0].x, width: seen[0].width, line: seen[0].line, fits: true },
        `${foot.name}: ${foot.word}`,
      );
    }
  });
});

const keysOf = (value) => (typeof value === 'object' && value !== null && !Array.isArray(value) ? Object.keys(value).sort() : value);

// The parts of a snapshot whose keys must agree; lists and the status only where both have one.
function shape(shot, other) {
  const both = (a, b) => a !== null && a !== undefined && b !== null && b !== undefined;
  const parts = {
    top: keysOf(shot),
    bar: keysOf(shot.bar),
    barText: keysOf(shot.barText),
    settings: keysOf(shot.settings),
    notes: keysOf(shot.notes),
  };
  if (both(shot.status, other.status)) parts.status = keysOf(shot.status);
  if (both(shot.news?.[0], other.news?.[0])) parts.post = keysOf(shot.news[0]);
  if (both(shot.notes?.builds?.[0], other.notes?.builds?.[0])) parts.build = keysOf(shot.notes.builds[0]);
  return parts;
}

test("the fake bridge's canned snapshots carry the launcher's keys", withSamples, async () => {
  const samples = loadSamples().filter((sample) => sample.name !== 'downloadingGigabytes');
  await suite.open('', {}, async (page) => {
    for (const sample of samples) {
      await page.goto(suite.url(`?state=${sample.name}`));
      await firstDraw(page);
      const canned = await page.evaluate(() => window.fakeBridge.canned());
      const written = JSON.parse(sample.text);
      assert.deepEqual(shape(canned, written), shape(written, canned), sample.name);
    }
  });
});
