// The page on the launcher's own road: a stand-in for the shell's bridge object is injected before
// the page loads, so main.js takes bridge.js and every command and event crosses the same
// contract as in the launcher's window.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { commandsOf, firstDraw, pageSuite } from './harness.mjs';

const suite = pageSuite(before, after);

const MB = 1048576;

// A snapshot in the launcher's JSON form: installed, up to date, server online.
function readySnapshot(changes = {}) {
  return {
    bar: { kind: 'ready', build: '0.4.2' },
    barText: { button: 'PLAY', enabled: true, line: 'Up to date · build 0.4.2' },
    installedBuild: '0.4.2',
    installedBytes: 900 * MB,
    lastOnlineMs: Date.UTC(2026, 10, 14, 12, 0),
    launcherVersion: '0.1.0',
    news: [
      { body: 'Body', id: 'first', imageUrl: 'https://news.example/first.png', publishedAt: '2026-11-14T10:00:00Z', tag: 'Event', title: 'First' },
      { body: 'Body two', id: 'second', imageUrl: null, publishedAt: '2026-11-13T10:00:00Z', tag: null, title: 'Second' },
    ],
    newsStale: false,
    notes: { builds: [] },
    settings: { closeOnPlay: false, gameFolder: 'C:\\Games\\Quarn', limitBytesPerS: null, startWithWindows: false },
    status: { build: '0.4.2', maxPlayers: 20, online: true, players: 3, serverName: 'EU-1' },
    ...changes,
  };
}

const emit = (page, event, payload) => page.evaluate(([name, value]) => window.__SHELL__.emit(name, value), [event, payload]);
const text = (page, id) => page.evaluate((name) => document.getElementById(name).textContent, id);

test('the page as loaded: structure, fixed texts and the state before any snapshot', async () => {
  await suite.open('', { shell: {} }, async (page) => {
    const document_ = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      charset: document.characterSet,
      viewport: document.querySelector('meta[name="viewport"]').content,
      title: document.title,
      styles: [...document.querySelectorAll('link[rel="stylesheet"]')].map((link) => link.getAttribute('href')),
      scripts: [...document.scripts].map((script) => `${script.type} ${script.getAttribute('src')}`),
      body: document.body.className,
      buttonTypes: [...new Set([...document.querySelectorAll('button')].map((button) => button.type))],
      drag: [...document.querySelectorAll('[data-drag-region]')].map((node) => `${node.tagName} ${node.className} ${node.children.length ? '' : node.textContent}`.trim()),
      windowButtons: ['winMin', 'winClose'].map((id) => {
        const button = document.getElementById(id);
        return [button.textContent, button.title, button.getAttribute('aria-label'), button.className];
      }),
      navs: [...document.querySelectorAll('.rail button')].map((nav) => [nav.className, nav.dataset.p, nav.textContent]),
      limits: [...document.querySelectorAll('#setLimit option')].map((option) => [option.value, option.textContent]),
      limitName: document.getElementById('setLimit').getAttribute('aria-label'),
      switches: ['setClose', 'setStart'].map((id) => {
        const node = document.getElementById(id);
        return [node.className, node.getAttribute('role'), node.getAttribute('aria-label')];
      }),
      labels: ['setOpen', 'setMove', 'setRepair', 'setUninstall', 'setUninstallYes', 'setUninstallNo', 'barChange'].map(
        (id) => `${document.getElementById(id).className}: ${document.getElementById(id).textContent}`,
      ),
    }));
    assert.deepEqual(document_, {
      lang: 'en',
      charset: 'UTF-8',
      viewport: 'width=device-width, initial-scale=1',
      title: 'Quarn Launcher',
      styles: ['launcher.css'],
      scripts: ['module js/main.js'],
      body: 'lw',
      buttonTypes: ['button'],
      drag: ['DIV tb', 'SPAN  QUARN LAUNCHER'],
      windowButtons: [
        ['–', 'Minimize', 'Minimize', ''],
        ['✕', 'Close', 'Close', 'x'],
      ],
      navs: [
        ['nav on', 'news', 'News'],
        ['nav', 'notes', 'Patch notes'],
        ['nav', 'settings', 'Settings'],
      ],
      limits: [
        ['0', 'No limit'],
        ['1048576', '1 MB/s'],
        ['2097152', '2 MB/s'],
        ['5242880', '5 MB/s'],
        ['10485760', '10 MB/s'],
      ],
      limitName: 'Download speed limit',
      switches: [
        ['chk', 'switch', 'Close the launcher when the game starts'],
        ['chk', 'switch', 'Start with Windows'],
      ],
      labels: ['btn: Open', 'btn: Move…', 'btn: Repair', 'btn: Uninstall the game', 'btn danger: Remove', 'btn: Keep', 'link: Change'],
    });

    const loaded = await page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      return {
        dot: $('srvDot').className,
        server: [$('srvState').textContent, $('srvName').textContent, $('srvDetail').textContent],
        texts: [$('setFolder').textContent, $('setVersions').textContent, $('barLine').textContent, $('barRight').textContent],
        hidden: ['newsNote', 'newsPost', 'barChange', 'barTrack', 'setRemoveSure'].filter((id) => $(id).hidden),
        activePage: document.querySelector('.page.on').dataset.page,
        button: [$('barButton').textContent, $('barButton').disabled, $('barButton').className],
      };
    });
    assert.deepEqual(loaded, {
      dot: 'dot off',
      server: ['Offline', '', ''],
      texts: ['', '', '', ''],
      hidden: ['newsNote', 'newsPost', 'barChange', 'barTrack', 'setRemoveSure'],
      activePage: 'news',
      button: ['PLAY', true, 'play busy'],
    });
    // The hidden attribute wins over a class that displays the element.
    assert.equal(await page.isVisible('#setRemoveSure'), false);
    assert.deepEqual(await commandsOf(page), [{ command: 'snapshot', args: {} }]);
    assert.deepEqual(await page.evaluate(() => window.__SHELL__.listened()), ['launcher-update', 'snapshot']);
  });
});

test('the frame keeps its sizes and colours, and only an open post lets text be selected', async () => {
  await suite.open('', { shell: {} }, async (page) => {
    const styles = await page.evaluate(() => {
      const style = (selector, ...names) => {
        const computed = getComputedStyle(document.querySelector(selector));
        return names.map((name) => computed[name]).join(' ');
      };
      return {
        html: style('html', 'backgroundColor'),
        body: style('body', 'fontSize', 'color', 'overflow', 'userSelect'),
        titleBar: style('.tb', 'height', 'backgroundColor'),
        rail: style('.rail', 'width', 'backgroundColor'),
        foot: style('.foot', 'height', 'backgroundColor'),
        button: style('#barButton', 'backgroundColor', 'color', 'minWidth'),
        post: style('#newsPost', 'userSelect', 'cursor'),
      };
    });
    assert.deepEqual(styles, {
      html: 'rgb(13, 17, 23)',
      body: '12px rgb(215, 221, 230) hidden none',
      titleBar: '32px rgb(8, 11, 16)',
      rail: '124px rgb(8, 11, 16)',
      foot: '54px rgb(8, 11, 16)',
      button: 'rgb(42, 52, 66) rgb(154, 167, 182) 128px',
      post: 'text text',
    });
    const box = await page.evaluate(() => JSON.stringify(document.querySelector('.foot').getBoundingClientRect()));
    assert.deepEqual(JSON.parse(box), { x: 0, y: 366, width: 720, height: 54, top: 366, right: 720, bottom: 420, left: 0 });
  });
});

test('the bridge calls the shell by the command names with named arguments', async () => {
  const picture = 'data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==';
  await suite.open('', { shell: { answers: { choose_folder: 'D:\\Games', post_picture: picture } } }, async (page) => {
    await emit(page, 'snapshot', readySnapshot());
    await firstDraw(page);
    await page.waitForSelector('.cardn.lead .art img');
    assert.equal(await page.getAttribute('.cardn.lead .art img', 'src'), picture);
    await page.click('#barButton');
    await page.click('#winMin');
    await page.click('#winClose');
    await page.click('.nav[data-p="settings"]');
    await page.click('#setClose');
    await page.click('#setOpen');
    await page.click('#setMove');
    await page.waitForFunction(() => window.__SHELL__.calls.length === 9);
    assert.deepEqual(await commandsOf(page), [
      { command: 'snapshot', args: {} },
      { command: 'post_picture', args: { id: 'first' } },
      { command: 'send', args: { cmd: { kind: 'play' } } },
      { command: 'window_minimize', args: {} },
      { command: 'window_close', args: {} },
      { command: 'set_setting', args: { name: 'closeOnPlay', value: true } },
      { command: 'open_game_folder', args: {} },
      { command: 'choose_folder', args: {} },
      { command: 'send', args: { cmd: { kind: 'move', value: 'D:\\Games' } } },
    ]);
  });
});

test('the bridge and the fake bridge offer the same ten functions, each answering with a promise', async () => {
  await suite.open('', { shell: {} }, async (page) => {
    const offered = await page.evaluate(async () => {
      const names = async (path) => Object.keys(await import(path)).sort();
      const bridge = await import('./js/bridge.js');
      const promises = Object.entries(bridge).every(([name, fn]) => name === 'send' || fn() instanceof Promise);
      return { bridge: await names('./js/bridge.js'), fake: await names('./js/fake-bridge.js'), promises };
    });
    const ten = [
      'chooseFolder', 'onLauncherUpdate', 'onSnapshot', 'openGameFolder', 'postPicture',
      'send', 'setSetting', 'snapshot', 'windowClose', 'windowMinimize',
    ];
    assert.deepEqual(offered, { bridge: ten, fake: ten, promises: true });
  });
});

test('"launcher-update" fills the bar line before the first snapshot and is ignored after it', async () => {
  await suite.open('', { shell: { holdSnapshot: true } }, async (page) => {
    await emit(page, 'launcher-update', 'Updating the launcher to 0.2.0…');
    assert.equal(await text(page, 'barLine'), 'Updating the launcher to 0.2.0…');
    await emit(page, 'launcher-update', '');
    assert.equal(await text(page, 'barLine'), '');
    await emit(page, 'launcher-update', 'Updating the launcher to 0.2.1…');
    await emit(page, 'launcher-update', 42);
    assert.equal(await text(page, 'barLine'), '');

    await emit(page, 'snapshot', readySnapshot());
    await emit(page, 'launcher-update', 'Updating the launcher to 0.3.0…');
    assert.equal(await text(page, 'barLine'), 'Up to date · build 0.4.2');
  });
});

test('the start-up snapshot is drawn when it arrives, even after an event, and non-objects are ignored', async () => {
  await suite.open('', { shell: { holdSnapshot: true } }, async (page) => {
    const fromEvent = readySnapshot({ barText: { line: 'from the event', button: 'PLAY', enabled: true } });
    const fromStart = readySnapshot({ barText: { line: 'from the start-up call', button: 'PLAY', enabled: true } });
    await emit(page, 'snapshot', fromEvent);
    assert.equal(await text(page, 'barLine'), 'from the event');
    await page.evaluate((snapshot) => window.__SHELL__.answerSnapshot(snapshot), fromStart);
    await page.waitForFunction(() => document.getElementById('barLine').textContent === 'from the start-up call');
    for (const payload of [null, [], 'snapshot', 7, [fromEvent]]) await emit(page, 'snapshot', payload);
    assert.equal(await text(page, 'barLine'), 'from the start-up call');
  });
});

test('refused commands are not shown and leave the page as it was', async () => {
  const refused = { reject: 'refused by the shell' };
  const answers = Object.fromEntries(
    ['send', 'choose_folder', 'set_setting', 'open_game_folder', 'window_minimize', 'window_close', 'post_picture'].map((name) => [name, refused]),
  );
  await suite.open('', { shell: { answers } }, async (page) => {
    await emit(page, 'snapshot', readySnapshot());
    await firstDraw(page);
    await page.click('#barButton');
    await page.click('#winMin');
    await page.click('#winClose');
    await page.click('.nav[data-p="settings"]');
    for (const control of ['#setClose', '#setStart', '#setOpen', '#setMove', '#setRepair']) await page.click(control);
    await page.selectOption('#setLimit', '5242880');
    await page.waitForFunction(() => window.__SHELL__.calls.length === 11);
    assert.equal(await page.locator('.cardn.lead .art img').count(), 0);
    assert.equal(await text(page, 'barLine'), 'Up to date · build 0.4.2');
  });
});

test('the switches and the drop-down change only with the next snapshot', async () => {
  await suite.open('', { shell: {} }, async (page) => {
    await emit(page, 'snapshot', readySnapshot());
    await firstDraw(page);
    await page.click('.nav[data-p="settings"]');
    await page.click('#setClose');
    await page.click('#setStart');
    await page.selectOption('#setLimit', '2097152');
    const checked = () => page.evaluate(() => ['setClose', 'setStart'].map((id) => document.getElementById(id).getAttribute('aria-checked')));
    assert.deepEqual(await checked(), ['false', 'false']);

    await emit(page, 'snapshot', readySnapshot());
    assert.equal(await page.inputValue('#setLimit'), '0');
    await emit(page, 'snapshot', readySnapshot({ settings: { closeOnPlay: true, gameFolder: 'C:\\Games\\Quarn', limitBytesPerS: 2097152, startWithWindows: true } }));
    assert.deepEqual(await checked(), ['true', 'true']);
    assert.equal(await page.inputValue('#setLimit'), '2097152');
    await page.click('#setClose');
    assert.deepEqual((await commandsOf(page)).slice(-1), [{ command: 'set_setting', args: { name: 'closeOnPlay', value: false } }]);
  });
});

test('a last-seen time gains its day and month after midnight without a new snapshot', async () => {
  const beforeLoad = (page) => page.clock.install({ time: new Date('2026-11-14T23:59:00Z') });
  await suite.open('', { shell: {}, beforeLoad }, async (page) => {
    await emit(page, 'snapshot', readySnapshot({ status: null, lastOnlineMs: Date.UTC(2026, 10, 14, 23, 58) }));
    assert.equal(await text(page, 'srvDetail'), 'last seen 23:58');
    await page.clock.runFor(60000);
    assert.equal(await text(page, 'srvDetail'), 'last seen 14 Nov 23:58');
    assert.equal((await commandsOf(page)).filter((call) => call.command === 'snapshot').length, 1);
  });
});

test('the server box shows its texts one under another, with no empty line for a text it has not', async () => {
  const seen = Date.UTC(2026, 10, 14, 12, 0);
  const offline = { build: null, maxPlayers: 0, online: false, players: 0, serverName: 'EU-1' };
  const cases = [
    // The backend could not be reached: no status, and the time it was last seen online.
    ['backend unreachable', { status: null, lastOnlineMs: seen }, ['Offline', 'last seen 14 Nov 12:00']],
    ['never reached', { status: null, lastOnlineMs: null }, ['Offline']],
    ['offline', { status: offline, lastOnlineMs: seen }, ['Offline', 'EU-1', 'last seen 14 Nov 12:00']],
    ['offline, never seen online', { status: offline, lastOnlineMs: null }, ['Offline', 'EU-1']],
    ['online', {}, ['Online', 'EU-1', '3 / 20 players']],
  ];
  const beforeLoad = (page) => page.clock.install({ time: new Date('2026-11-20T10:00:00Z') });
  await suite.open('', { shell: {}, beforeLoad }, async (page) => {
    for (const [what, changes, texts] of cases) {
      await emit(page, 'snapshot', readySnapshot(changes));
      const box = await page.evaluate(() => {
        const node = document.querySelector('.srvbox');
        const style = getComputedStyle(node);
        const outer = node.getBoundingClientRect();
        const top = outer.top + node.clientTop + parseFloat(style.paddingTop);
        const bottom = top + node.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
        const shown = ['srvState', 'srvName', 'srvDetail'].map((id) => document.getElementById(id)).filter((text) => text.textContent !== '');
        // Every line of text as drawn, top down: the rectangles of the texts' glyphs.
        const lines = [];
        for (const text of shown) {
          const range = document.createRange();
          range.selectNodeContents(text);
          for (const rect of range.getClientRects()) {
            if (rect.height > 0 && !lines.some((line) => Math.abs(line.top - rect.top) < 1)) lines.push({ top: rect.top, bottom: rect.bottom });
          }
        }
        lines.sort((a, b) => a.top - b.top);
        return { texts: shown.map((text) => text.textContent), top, bottom, lines, lineHeight: parseFloat(style.fontSize) * 1.4 };
      });
      assert.deepEqual(box.texts, texts, what);
      // Between the box's edges and its lines, and between one line and the next, there is never
      // room for another line.
      const gaps = [box.lines[0].top - box.top, ...box.lines.slice(1).map((line, i) => line.top - box.lines[i].bottom), box.bottom - box.lines.at(-1).bottom];
      for (const gap of gaps) assert.ok(gap < box.lineHeight / 2, `${what}: a gap of ${gap}px in ${JSON.stringify(box)}`);
    }
  });
});
