// The whole program in its real window against the demo's game world (a small one): the
// start-up task runs the self-update (the world describes the running version: no update) and
// starts the session, whose snapshots the page draws; the page's controls reach the session
// through the page commands. tests/window/run.sh provides the display and the launcher.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';
import { bigButtonReady, snapshot, untilSnapshot } from './page.mjs';
import { Driver, Launcher, launcherPath } from './webdriver.mjs';
import { startWorld } from './world.mjs';

const run = promisify(execFile);
const ENTRY = 'autostart/com.quarn.launcher.desktop';

// A click on the page's element, which runs the page's own handler and so its command.
const click = (launcher, selector) => launcher.execute('document.querySelector(arguments[0]).click(); return true;', selector);

// The arguments of a desktop entry's Exec line, read back by the Desktop Entry rules: the
// value's own escapes first, then words split at spaces, with double-quoted words whose
// backslashes escape the next character.
function execArguments(entry) {
  const value = /^Exec=(.*)$/m.exec(entry)[1].replace(/\\([sntr\\])/g, (_, c) => ({ s: ' ', n: '\n', t: '\t', r: '\r', '\\': '\\' })[c]);
  const words = [];
  let word = null;
  let quoted = false;
  for (let i = 0; i < value.length; i += 1) {
    const c = value[i];
    if (quoted) {
      if (c === '\\') word += value[++i];
      else if (c === '"') quoted = false;
      else word += c;
    } else if (c === ' ') {
      if (word !== null) words.push(word);
      word = null;
    } else if (c === '"') {
      quoted = true;
      word ??= '';
    } else {
      word = (word ?? '') + c;
    }
  }
  if (word !== null) words.push(word);
  return words;
}

async function saveScreenshot(launcher, name) {
  const out = process.env.QUARN_WINDOW_OUT;
  if (!out) return;
  await launcher.execute('await new Promise((painted) => requestAnimationFrame(() => requestAnimationFrame(painted)));');
  await mkdir(out, { recursive: true });
  await writeFile(path.join(out, name), await launcher.screenshot());
}

describe('the launcher against the demo world', () => {
  let driver;
  let world;
  let launcher;

  before(async () => {
    driver = await Driver.start();
    world = await startWorld();
    launcher = await Launcher.start(driver, ['--test-file-host', world.url]);
    await launcher.until('the page to run', "return window.__SHELL__ && document.readyState === 'complete' ? true : null");
  });
  after(async () => {
    await launcher?.end();
    await world?.stop();
    await driver?.stop();
  });

  test('the session starts and the page draws the world: server, news with its picture, "Not installed"', async () => {
    const first = await untilSnapshot(launcher, 'the world drawn', (s) => s.bar.kind === 'notInstalled' && s.status !== null && s.news.length === 3);
    assert.equal(first.status.serverName, 'Vell (demo realm)');
    assert.equal(first.settings.gameFolder, path.join(launcher.env.XDG_DATA_HOME, 'Programs/Quarn/Game'));
    // The self-update found the running version described: it told the page nothing.
    assert.deepEqual(await launcher.execute("return window.__SHELL__.invoke('test_events', {})"), []);
    // The lead post's picture came through post_picture and is shown.
    await launcher.until('the lead picture', "const img = document.querySelector('.cardn.lead img'); return img && img.complete ? img.src.slice(0, 22) : null");
    assert.equal(await launcher.execute("return document.querySelector('.cardn.lead img').src.slice(0, 22)"), 'data:image/png;base64,');
    assert.match(await launcher.execute("return document.getElementById('barLine').textContent"), /^Not installed · /);
    assert.deepEqual(await launcher.execute('return window.__QUARN_PROBLEMS__.slice()'), []);
  });

  test('post_picture answers each post\'s picture as a data address, and null for no post', async () => {
    const answers = await launcher.execute(`
      const ask = (id) => window.__SHELL__.invoke('post_picture', { id }).then((a) => (a === null ? null : a.slice(0, a.indexOf(',') + 1)));
      return [await ask('harbour-opens'), await ask('market-day'), await ask('northern-ridge'), await ask('no-such-post')];`);
    assert.deepEqual(answers, ['data:image/png;base64,', 'data:image/jpeg;base64,', 'data:image/png;base64,', null]);
  });

  test('the settings page\'s controls send their commands: limit, close on play, start at login', async () => {
    await click(launcher, '.nav[data-p="settings"]');
    await launcher.execute("const limit = document.getElementById('setLimit'); limit.value = '1048576'; limit.dispatchEvent(new Event('change')); return true;");
    await untilSnapshot(launcher, 'the limit', (s) => s.settings.limitBytesPerS === 1048576);

    await click(launcher, '#setClose');
    await untilSnapshot(launcher, 'close on play off', (s) => s.settings.closeOnPlay === false);
    assert.equal(await launcher.execute("return document.getElementById('setClose').getAttribute('aria-checked')"), 'false');

    const entry = path.join(launcher.env.XDG_CONFIG_HOME, ENTRY);
    await click(launcher, '#setStart');
    await untilSnapshot(launcher, 'start at login on', (s) => s.settings.startWithWindows === true);
    const text = await readFile(entry, 'utf8');
    assert.match(text, /^\[Desktop Entry\]$/m);
    assert.deepEqual(execArguments(text), [launcherPath(), '--minimized']);
    await click(launcher, '#setStart');
    await untilSnapshot(launcher, 'start at login off', (s) => s.settings.startWithWindows === false);
    await assert.rejects(readFile(entry), { code: 'ENOENT' });
  });

  test('a read-only autostart folder refuses start at login and leaves the setting as it was', async (t) => {
    const folder = path.join(launcher.env.XDG_CONFIG_HOME, 'autostart');
    await mkdir(folder, { recursive: true });
    try {
      await run('mount', ['-t', 'tmpfs', '-o', 'ro,size=16k', 'tmpfs', folder]);
    } catch (error) {
      t.skip(`no read-only folder can be mounted here: ${error.message}`);
      return;
    }
    try {
      const outcome = await launcher.execute("return window.__SHELL__.invoke('set_setting', { name: 'startWithWindows', value: true }).then(() => 'answered', (error) => error)");
      assert.match(outcome, /Read-only file system/);
      // The page's own switch takes the refusal quietly, and nothing changes.
      await click(launcher, '#setStart');
      await new Promise((resolve) => setTimeout(resolve, 500));
      assert.equal((await snapshot(launcher)).settings.startWithWindows, false);
      assert.equal(await launcher.execute("return document.getElementById('setStart').getAttribute('aria-checked')"), 'false');
      await assert.rejects(readFile(path.join(launcher.env.XDG_CONFIG_HOME, ENTRY)), { code: 'ENOENT' });
    } finally {
      await run('umount', [folder]);
    }
  });

  test('installs from the file host until "Up to date", pausing and resuming on the way', async () => {
    await bigButtonReady(launcher, 'INSTALL');
    await click(launcher, '#barButton');
    // 1 MB/s, set above: the download of about 6 MB takes long enough to pause it.
    await untilSnapshot(launcher, 'the download', (s) => s.bar.kind === 'downloading' && !s.bar.paused);
    await bigButtonReady(launcher, 'PAUSE');
    await click(launcher, '#barButton');
    const paused = await untilSnapshot(launcher, 'the pause', (s) => s.bar.kind === 'downloading' && s.bar.paused);
    assert.equal(paused.barText.button, 'RESUME');
    await bigButtonReady(launcher, 'RESUME');
    await click(launcher, '#barButton');
    await untilSnapshot(launcher, 'the resumed download', (s) => s.bar.kind === 'downloading' && !s.bar.paused);
    // No limit from here on.
    await launcher.execute("const limit = document.getElementById('setLimit'); limit.value = '0'; limit.dispatchEvent(new Event('change')); return true;");
    const done = await untilSnapshot(launcher, 'the game up to date', (s) => s.bar.kind === 'ready');
    assert.equal(done.barText.line, 'Up to date · build 1.0.0');
    assert.equal(done.settings.limitBytesPerS, null);
    await launcher.until('the bar drawn', "return document.getElementById('barLine').textContent.startsWith('Up to date') ? true : null");
    assert.equal(await launcher.execute("return document.getElementById('barButton').textContent"), 'PLAY');
    await readFile(path.join(launcher.env.XDG_DATA_HOME, 'Programs/Quarn/Game/Quarn.exe'));
    await click(launcher, '.nav[data-p="news"]');
    await saveScreenshot(launcher, 'program-up-to-date.png');
    assert.deepEqual(await launcher.execute('return window.__QUARN_PROBLEMS__.slice()'), []);
  });

  test('closing the window ends the program with exit code 0, the settings saved', async () => {
    launcher.pressClose();
    assert.equal(await launcher.exitCode(), 0);
    const settings = JSON.parse(await readFile(path.join(launcher.env.XDG_DATA_HOME, 'Quarn Launcher/settings.json'), 'utf8'));
    assert.equal(settings.closeOnPlay, false);
    assert.equal(settings.limitBytesPerS, null);
  });

  test('no launcher reported a sanitizer error', () => {
    assert.doesNotMatch(driver.output, /ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer/);
  });
});
