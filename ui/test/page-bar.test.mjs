// The foot of the window in a real browser: every bar kind, the big button's commands, and long
// texts that must not push the button aside.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { commandsOf, firstDraw, pageSuite } from './harness.mjs';
import { PRESS_SETTLE_MS } from '../js/view.js';

const suite = pageSuite(before, after);

function readBar(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const line = $('barLine');
    const button = $('barButton');
    return {
      line: line.textContent,
      tooltip: line.title,
      strong: line.classList.contains('strong'),
      warn: line.classList.contains('warn'),
      change: !$('barChange').hidden,
      right: $('barRight').textContent,
      track: !$('barTrack').hidden,
      fill: $('barFill').style.width,
      button: button.textContent,
      enabled: !button.disabled,
      busy: button.classList.contains('busy'),
    };
  });
}

const idle = { strong: false, warn: false, change: false, right: '', track: false, fill: '0%', button: 'PLAY', enabled: false, busy: true };

const BARS = [
  ['notInstalled', { ...idle, line: 'Not installed · 4.3 GB · C:\\Games\\Quarn', change: true, button: 'INSTALL', enabled: true, busy: false }],
  ['checking', { ...idle, line: 'Checking for updates…' }],
  ['updateFound', { ...idle, line: 'Build 0.4.3 is ready · 512 MB', button: 'UPDATE', enabled: true, busy: false }],
  [
    'downloading',
    { ...idle, line: 'Updating to 0.4.3 · 201 of 512 MB', strong: true, right: '3.4 MB/s · 2 min left', track: true, fill: '39%', button: 'PAUSE', enabled: true },
  ],
  ['paused', { ...idle, line: 'Updating to 0.4.3 · 201 of 512 MB', strong: true, right: 'Paused', track: true, fill: '39%', button: 'RESUME', enabled: true }],
  ['applying', { ...idle, line: 'Installing…' }],
  ['repairing', { ...idle, line: 'Checking files… 35%', strong: true, track: true, fill: '35%' }],
  ['moving', { ...idle, line: 'Moving the game… 60%', strong: true, track: true, fill: '60%' }],
  ['removing', { ...idle, line: 'Removing the game…' }],
  ['ready', { ...idle, line: 'Up to date · build 0.4.2', enabled: true, busy: false }],
  ['worldOffline', { ...idle, line: 'Up to date · build 0.4.2 · the world is offline, checking again in 7 s' }],
  ['serverOtherBuild', { ...idle, line: 'The server runs build 0.4.3. Waiting for it to update.' }],
  ['gameRunning', { ...idle, line: 'The game is running' }],
  ['error', { ...idle, line: 'The download failed. Check your connection.', warn: true, button: 'RETRY', enabled: true, busy: false }],
];

test('each bar kind is drawn with its line, right-hand text, track and button', async () => {
  await suite.open('', {}, async (page) => {
    for (const [state, expected] of BARS) {
      await page.goto(suite.url(`?state=${state}`));
      await firstDraw(page);
      assert.deepEqual(await readBar(page), { ...expected, tooltip: expected.line }, state);
    }
  });
});

// Where the foot's parts are: the big button, the column beside it with the bar line and the
// progress track (when shown; the column is then taller, and both stay centred in the foot), and
// whether the button's word fits in it whole.
function readFoot(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const box = (node) => {
      const { x, y, width, height } = node.getBoundingClientRect();
      return { x, y, width, height };
    };
    const across = (node) => {
      const { x, width } = node.getBoundingClientRect();
      return { x, width };
    };
    const button = $('barButton');
    return {
      button: box(button),
      column: across(document.querySelector('.foot > .grow')),
      line: $('barLine').getBoundingClientRect().x,
      track: $('barTrack').hidden ? null : box($('barTrack')),
      word: button.textContent,
      wordFits: button.scrollWidth <= button.clientWidth,
    };
  });
}

test('the big button keeps one width whatever its word, so the bar line and the track beside it never move', async () => {
  await suite.open('', {}, async (page) => {
    const seen = [];
    for (const [state] of BARS) {
      await page.goto(suite.url(`?state=${state}`));
      await firstDraw(page);
      seen.push({ state, ...(await readFoot(page)) });
    }
    // Every word the button can show is among them.
    assert.deepEqual([...new Set(seen.map((foot) => foot.word))].sort(), ['INSTALL', 'PAUSE', 'PLAY', 'RESUME', 'RETRY', 'UPDATE']);
    const [first] = seen;
    const tracks = seen.filter((foot) => foot.track !== null);
    assert.ok(tracks.length >= 3, 'bars with a track');
    for (const foot of seen) {
      assert.equal(foot.wordFits, true, `${foot.state}: ${foot.word} fits`);
      assert.deepEqual(foot.button, first.button, `${foot.state}: the button`);
      assert.deepEqual(foot.column, first.column, `${foot.state}: the column of the line and the track`);
      assert.equal(foot.line, first.line, `${foot.state}: the bar line`);
      if (foot.track !== null) assert.deepEqual(foot.track, tracks[0].track, `${foot.state}: the track`);
    }
    // The longest word is not cut: the button is no narrower than it needs for any of them.
    assert.ok(first.button.width >= 128);
  });
});

test('the big button sends the command of its bar kind', async () => {
  const cases = [
    ['notInstalled', { kind: 'install' }],
    ['updateFound', { kind: 'install' }],
    ['downloading', { kind: 'pause' }],
    ['paused', { kind: 'resume' }],
    ['ready', { kind: 'play' }],
    ['error', { kind: 'retry' }],
  ];
  await suite.open('', {}, async (page) => {
    for (const [state, cmd] of cases) {
      await page.goto(suite.url(`?state=${state}`));
      await firstDraw(page);
      await page.click('#barButton');
      const sent = (await commandsOf(page)).filter((call) => call.command === 'send');
      assert.deepEqual(sent, [{ command: 'send', args: { cmd } }], state);
    }
  });
});

// The page's clock in the test's hands: the big button's wait after a change of its command
// passes when the test moves the clock on, not while the machine is slow.
const testClock = { beforeLoad: (page) => page.clock.install() };

const buttonWord = (page, word) => page.waitForFunction((expected) => document.getElementById('barButton').textContent === expected, word);

const sentKinds = async (page) => (await commandsOf(page)).filter((call) => call.command === 'send').map((call) => call.args.cmd.kind);

test('pause and resume follow the snapshots that the commands bring', async () => {
  await suite.open('?state=downloading', testClock, async (page) => {
    await firstDraw(page);
    await page.click('#barButton');
    await page.waitForFunction(() => document.getElementById('barButton').textContent === 'RESUME');
    assert.equal((await readBar(page)).right, 'Paused');
    await page.clock.fastForward(PRESS_SETTLE_MS);
    await page.click('#barButton');
    await page.waitForFunction(() => document.getElementById('barButton').textContent === 'PAUSE');
    const sent = (await commandsOf(page)).filter((call) => call.command === 'send').map((call) => call.args.cmd.kind);
    assert.deepEqual(sent, ['pause', 'resume']);
  });
});

test('a double click on INSTALL presses INSTALL alone, not the PAUSE that it brought', async () => {
  await suite.open('?state=notInstalled', {}, async (page) => {
    await firstDraw(page);
    await page.dblclick('#barButton');
    assert.deepEqual(await sentKinds(page), ['install']);
    await buttonWord(page, 'PAUSE');
  });
});

test('a click that comes just after the command changed presses nothing, a click after the wait does', async () => {
  await suite.open('?state=notInstalled', testClock, async (page) => {
    await firstDraw(page);
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 60000);
    await page.click('#barButton');
    await buttonWord(page, 'PAUSE');
    await page.click('#barButton');
    await page.clock.fastForward(PRESS_SETTLE_MS - 1);
    await page.click('#barButton');
    assert.deepEqual(await sentKinds(page), ['install']);
    await page.clock.fastForward(1);
    await page.click('#barButton');
    await buttonWord(page, 'RESUME');
    // The keyboard (Enter gives a click of count 0) waits the same and then presses.
    await page.focus('#barButton');
    await page.keyboard.press('Enter');
    assert.deepEqual(await sentKinds(page), ['install', 'pause']);
    await page.clock.fastForward(PRESS_SETTLE_MS);
    await page.keyboard.press('Enter');
    await buttonWord(page, 'PAUSE');
    assert.deepEqual(await sentKinds(page), ['install', 'pause', 'resume']);
  });
});

test('a checking bar whose text says enabled still has a disabled, busy button that sends nothing', async () => {
  await suite.open('?state=ready', {}, async (page) => {
    await firstDraw(page);
    await page.evaluate(() => {
      const snapshot = window.fakeBridge.canned();
      snapshot.bar = { kind: 'checking' };
      snapshot.barText = { line: 'Checking for updates…', button: 'PLAY', enabled: true };
      window.fakeBridge.publish(snapshot);
    });
    await page.waitForFunction(() => document.getElementById('barLine').textContent === 'Checking for updates…');
    const bar = await readBar(page);
    assert.equal(bar.enabled, false);
    assert.equal(bar.busy, true);
    await page.evaluate(() => document.getElementById('barButton').click());
    assert.deepEqual((await commandsOf(page)).filter((call) => call.command === 'send'), []);
  });
});

test('a long bar line ends in an ellipsis on one line and leaves the right-hand text and button their size', async () => {
  await suite.open('?state=downloading', {}, async (page) => {
    await firstDraw(page);
    const measure = () =>
      page.evaluate(() => {
        const box = (id) => document.getElementById(id).getBoundingClientRect();
        const line = document.getElementById('barLine');
        const right = document.getElementById('barRight');
        return {
          lineHeight: box('barLine').height,
          lineCut: line.scrollWidth > line.clientWidth,
          lineEnd: box('barLine').right,
          rightWidth: box('barRight').width,
          rightWhole: right.scrollWidth <= right.clientWidth,
          rightStart: box('barRight').left,
          button: box('barButton').width,
        };
      });
    const before = await measure();
    await page.evaluate(() => {
      const snapshot = window.fakeBridge.canned();
      snapshot.barText.line = `Updating to 0.4.3 · ${'a very long folder name '.repeat(30)}`;
      window.fakeBridge.publish(snapshot);
    });
    await page.waitForFunction(() => document.getElementById('barLine').textContent.length > 300);
    const after = await measure();
    assert.equal(after.lineCut, true);
    assert.equal(after.lineHeight, before.lineHeight);
    assert.ok(after.lineEnd <= after.rightStart, 'the line stops before the right-hand text');
    assert.equal(after.rightWhole, true);
    assert.equal(after.rightWidth, before.rightWidth);
    assert.equal(after.button, before.button);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('barLine')).textOverflow), 'ellipsis');
  });
});
