// The settings page and the window's own controls in a real browser, on the fake bridge.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { commandsOf, firstDraw, pageSuite } from './harness.mjs';
import { PRESS_SETTLE_MS } from '../js/view.js';

const suite = pageSuite(before, after);

function readSettings(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      folder: $('setFolder').textContent,
      folderTooltip: $('setFolder').title,
      limit: $('setLimit').value,
      limitShown: $('setLimit').selectedIndex,
      close: $('setClose').getAttribute('aria-checked'),
      start: $('setStart').getAttribute('aria-checked'),
      versions: $('setVersions').textContent,
      repair: !$('setRepair').disabled,
      uninstall: !$('setUninstall').disabled,
    };
  });
}

// The commands sent since `from`, as [name, args].
async function sentSince(page, from) {
  return (await commandsOf(page)).slice(from).map((call) => [call.command, call.args]);
}

const callCount = async (page) => (await commandsOf(page)).length;

async function publishSettings(page, settings) {
  await page.evaluate((changes) => {
    const snapshot = window.fakeBridge.canned();
    Object.assign(snapshot.settings, changes);
    window.fakeBridge.publish(snapshot);
  }, settings);
}

test('the settings are drawn from the snapshot, with or without an installed game', async () => {
  await suite.open('?state=ready', {}, async (page) => {
    await firstDraw(page);
    assert.deepEqual(await readSettings(page), {
      folder: 'C:\\Games\\Quarn · 3.9 GB',
      folderTooltip: 'C:\\Games\\Quarn · 3.9 GB',
      limit: '0',
      limitShown: 0,
      close: 'false',
      start: 'true',
      versions: 'Launcher 0.1.0 · game build 0.4.2',
      repair: true,
      uninstall: true,
    });
    // A limit that is none of the choices shows no choice.
    await publishSettings(page, { limitBytesPerS: 3000000 });
    await page.waitForFunction(() => document.getElementById('setLimit').selectedIndex === -1);
    await publishSettings(page, { limitBytesPerS: 5242880 });
    await page.waitForFunction(() => document.getElementById('setLimit').value === '5242880');
  });
  await suite.open('?state=notInstalled', {}, async (page) => {
    await firstDraw(page);
    const settings = await readSettings(page);
    assert.deepEqual(
      { folder: settings.folder, versions: settings.versions, repair: settings.repair, uninstall: settings.uninstall },
      { folder: 'C:\\Games\\Quarn', versions: 'Launcher 0.1.0 · the game is not installed', repair: false, uninstall: false },
    );
  });
});

test('each settings and window control sends its command', async () => {
  const cases = [
    ['#setOpen', [['open_game_folder', {}]]],
    ['#setRepair', [['send', { cmd: { kind: 'repair' } }]]],
    ['#setClose', [['set_setting', { name: 'closeOnPlay', value: true }]]],
    ['#setStart', [['set_setting', { name: 'startWithWindows', value: false }]]],
    ['#winMin', [['window_minimize', {}]]],
    ['#winClose', [['window_close', {}]]],
    ['#setMove', [['choose_folder', {}], ['send', { cmd: { kind: 'move', value: 'D:\\Quarn' } }]]],
  ];
  await suite.open('?state=ready', {}, async (page) => {
    await firstDraw(page);
    await page.click('.nav[data-p="settings"]');
    for (const [control, expected] of cases) {
      const from = await callCount(page);
      await page.click(control);
      await page.waitForFunction((count) => window.fakeBridge.calls.length >= count, from + expected.length);
      assert.deepEqual(await sentSince(page, from), expected, control);
    }
  });
  await suite.open('?state=notInstalled', {}, async (page) => {
    await firstDraw(page);
    await page.click('#barChange');
    await page.waitForFunction(() => window.fakeBridge.calls.some((call) => call.args.cmd?.kind === 'move'));
    assert.deepEqual((await sentSince(page, 0)).slice(-2), [['choose_folder', {}], ['send', { cmd: { kind: 'move', value: 'D:\\Quarn' } }]]);
  });
});

test('a cancelled or empty folder choice sends nothing', async () => {
  await suite.open('?state=ready', {}, async (page) => {
    await firstDraw(page);
    await page.click('.nav[data-p="settings"]');
    for (const answer of [null, '', 42]) {
      await page.evaluate((value) => {
        window.fakeBridge.folderAnswer = value;
      }, answer);
      const from = await callCount(page);
      await page.click('#setMove');
      await page.waitForFunction((count) => window.fakeBridge.calls.length > count, from);
      // Lets an answer that would lead to a move arrive before looking.
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
      assert.deepEqual(await sentSince(page, from), [['choose_folder', {}]], JSON.stringify(answer));
    }
  });
});

test('choosing a speed limit sends it, "No limit" sends null, and the drop-down lets go of the focus', async () => {
  await suite.open('?state=ready', {}, async (page) => {
    await firstDraw(page);
    await page.click('.nav[data-p="settings"]');
    const from = await callCount(page);
    await page.selectOption('#setLimit', '2097152');
    await page.waitForFunction(() => document.getElementById('setLimit').value === '2097152');
    await page.selectOption('#setLimit', '0');
    assert.deepEqual(
      (await sentSince(page, from)).filter(([name]) => name === 'set_setting'),
      [
        ['set_setting', { name: 'limit', value: 2097152 }],
        ['set_setting', { name: 'limit', value: null }],
      ],
    );
    assert.equal(await page.evaluate(() => document.activeElement === document.getElementById('setLimit')), false);
  });
});

test('a snapshot does not overwrite the speed limit while the drop-down has the focus', async () => {
  await suite.open('?state=ready', {}, async (page) => {
    await firstDraw(page);
    await page.click('.nav[data-p="settings"]');
    await page.focus('#setLimit');
    await publishSettings(page, { limitBytesPerS: 10485760, gameFolder: 'E:\\Elsewhere' });
    await page.waitForFunction(() => document.getElementById('setFolder').textContent.startsWith('E:'));
    assert.equal(await page.inputValue('#setLimit'), '0');
    await page.evaluate(() => document.getElementById('setLimit').blur());
    await publishSettings(page, { limitBytesPerS: 10485760, gameFolder: 'F:\\Again' });
    await page.waitForFunction(() => document.getElementById('setLimit').value === '10485760');
  });
});

const testClock = { beforeLoad: (page) => page.clock.install() };

test('uninstalling asks first, and Keep, a page change or an uninstalled game take the question back', async () => {
  await suite.open('?state=ready', testClock, async (page) => {
    await firstDraw(page);
    await page.click('.nav[data-p="settings"]');
    const asking = async () => ({ ask: await page.isVisible('#setRemoveAsk'), sure: await page.isVisible('#setRemoveSure') });
    assert.deepEqual(await asking(), { ask: true, sure: false });

    await page.click('#setUninstall');
    assert.deepEqual(await asking(), { ask: false, sure: true });
    await page.click('#setUninstallNo');
    assert.deepEqual(await asking(), { ask: true, sure: false });

    await page.click('#setUninstall');
    await page.click('.nav[data-p="notes"]');
    await page.click('.nav[data-p="settings"]');
    assert.deepEqual(await asking(), { ask: true, sure: false });

    const from = await callCount(page);
    await page.click('#setUninstall');
    await page.clock.fastForward(PRESS_SETTLE_MS);
    await page.click('#setUninstallYes');
    assert.deepEqual(await asking(), { ask: true, sure: false });
    assert.deepEqual(await sentSince(page, from), [['send', { cmd: { kind: 'uninstall' } }]]);

    await page.click('#setUninstall');
    await page.evaluate(() => {
      const snapshot = window.fakeBridge.canned();
      snapshot.installedBuild = null;
      window.fakeBridge.publish(snapshot);
    });
    await page.waitForFunction(() => document.getElementById('setUninstall').disabled);
    assert.deepEqual(await asking(), { ask: true, sure: false });
  });
});

test('a double click on "Uninstall the game" only asks, and Remove takes a single click once it has been seen', async () => {
  await suite.open('?state=ready', testClock, async (page) => {
    await firstDraw(page);
    await page.click('.nav[data-p="settings"]');
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 60000);
    const from = await callCount(page);
    const ask = await page.locator('#setUninstall').boundingBox();
    const x = ask.x + ask.width * 0.2;
    const y = ask.y + ask.height / 2;
    await page.mouse.dblclick(x, y);
    assert.ok(await page.isVisible('#setRemoveSure'));
    // Remove came up under the pointer, where the second click landed.
    const sure = await page.locator('#setUninstallYes').boundingBox();
    assert.ok(x >= sure.x && x < sure.x + sure.width && y >= sure.y && y < sure.y + sure.height);
    // A click just after it came up is refused as well, the keyboard's included.
    await page.clock.fastForward(PRESS_SETTLE_MS - 1);
    await page.mouse.click(x, y);
    await page.focus('#setUninstallYes');
    await page.keyboard.press('Enter');
    assert.deepEqual(await sentSince(page, from), []);
    assert.ok(await page.isVisible('#setRemoveSure'));

    await page.clock.fastForward(1);
    await page.mouse.click(x, y);
    assert.deepEqual(await sentSince(page, from), [['send', { cmd: { kind: 'uninstall' } }]]);
  });
});

test('the rail marks the chosen page and shows only it', async () => {
  await suite.open('?state=ready', {}, async (page) => {
    await firstDraw(page);
    for (const name of ['notes', 'settings', 'news']) {
      await page.click(`.nav[data-p="${name}"]`);
      const shown = await page.evaluate(() => ({
        navs: [...document.querySelectorAll('.nav.on')].map((nav) => nav.dataset.p),
        pages: [...document.querySelectorAll('.page')].filter((p) => getComputedStyle(p).display !== 'none').map((p) => p.dataset.page),
      }));
      assert.deepEqual(shown, { navs: [name], pages: [name] });
    }
  });
});

test('a long game folder ends in an ellipsis and a long server name wraps inside the server box', async () => {
  await suite.open('?state=ready', {}, async (page) => {
    await firstDraw(page);
    await page.click('.nav[data-p="settings"]');
    const railWidth = await page.evaluate(() => document.querySelector('.rail').getBoundingClientRect().width);
    await page.evaluate(() => {
      const snapshot = window.fakeBridge.canned();
      snapshot.settings.gameFolder = `C:\\${'VeryLongFolderName\\'.repeat(20)}Quarn`;
      snapshot.status.serverName = 'Q'.repeat(80);
      window.fakeBridge.publish(snapshot);
    });
    await page.waitForFunction(() => document.getElementById('srvName').textContent.length === 80);
    const measured = await page.evaluate(() => {
      const folder = document.getElementById('setFolder');
      const box = document.querySelector('.srvbox');
      return {
        folderCut: folder.scrollWidth > folder.clientWidth,
        folderOneLine: folder.getBoundingClientRect().height < 20,
        buttonsInside: document.getElementById('setMove').getBoundingClientRect().right <= 720,
        rail: document.querySelector('.rail').getBoundingClientRect().width,
        boxFits: box.scrollWidth <= box.clientWidth,
      };
    });
    assert.deepEqual(measured, { folderCut: true, folderOneLine: true, buttonsInside: true, rail: railWidth, boxFits: true });
  });
});
