// One launcher per user: a second start brings the running launcher's window forward and ends,
// two starts at the same moment leave one launcher, and a start made while the first launcher
// is on its way out waits for it and then shows a window of its own. The launchers of a test
// share one runtime folder, where the single-instance lock and socket live.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { Driver, Launcher, waitFor } from './webdriver.mjs';
import { startPlain, startWorld } from './world.mjs';
import { launcherWindow, wmState, xdotool } from './x11.mjs';

const run = promisify(execFile);
// The system's tools for the frozen file system live in sbin, which a user's PATH may lack.
const SYSTEM_PATH = { ...process.env, PATH: `${process.env.PATH}:/usr/sbin:/sbin` };
const system = (tool, ...args) => run(tool, args, { env: SYSTEM_PATH });

// Nothing listens there: the self-update's check fails at once and the session starts.
const NO_HOST = 'https://127.0.0.1:9/';
const SANITIZER = /ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer/;

let driver;
let shared;
before(async () => {
  driver = await Driver.start();
});
after(async () => {
  await driver?.stop();
});

// Private folders for a test's launchers, the runtime folder among them.
async function sharedFolders() {
  shared = await mkdtemp(path.join(os.tmpdir(), 'quarn-instance-'));
  const env = {};
  for (const [name, folder] of [['XDG_RUNTIME_DIR', 'runtime'], ['XDG_DATA_HOME', 'data'], ['XDG_CONFIG_HOME', 'config']]) {
    env[name] = path.join(shared, folder);
    await mkdir(env[name], { mode: 0o700 });
  }
  return env;
}

test('a second start brings the first window out of the minimized state and ends; its own --minimized changes nothing', async () => {
  const env = await sharedFolders();
  const first = await Launcher.start(driver, ['--test-file-host', NO_HOST, '--minimized'], { env });
  try {
    const window = await launcherWindow(first.pid);
    // The session's start minimizes the window of a start at login.
    await waitFor('the window minimized by --minimized', async () => ((await wmState(window)) === 'Iconic' ? true : undefined), 30000);

    const second = startPlain(['--test-file-host', NO_HOST, '--minimized'], env);
    assert.equal(await second.exit, 0);
    assert.doesNotMatch(second.output, SANITIZER);
    await waitFor('the first window shown', async () => ((await wmState(window)) === 'Normal' ? true : undefined));
    await waitFor('the first window focused', async () => (Number(await xdotool('getactivewindow')) === window ? true : undefined));
    assert.equal(await xdotool('search', '--all', '--pid', second.child.pid, '--name', 'Quarn Launcher').catch(() => ''), '');
  } finally {
    await first.end();
    await rm(shared, { recursive: true, force: true });
  }
});

test('two starts at the same moment leave one launcher, with its window', async () => {
  const env = await sharedFolders();
  const starts = [startPlain(['--test-no-start-up'], env), startPlain(['--test-no-start-up'], env)];
  try {
    const ended = await waitFor('one of the two to end', async () => starts.find((start) => start.child.exitCode !== null || start.child.signalCode !== null), 30000);
    assert.equal(await ended.exit, 0);
    const stays = starts.find((start) => start !== ended);
    await launcherWindow(stays.child.pid);
    // It still runs a moment later: it was not merely slower to end.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    assert.equal(stays.child.exitCode, null);
  } finally {
    for (const start of starts) if (start.child.exitCode === null) start.child.kill('SIGTERM');
    await Promise.all(starts.map((start) => start.exit));
    await rm(shared, { recursive: true, force: true });
  }
  for (const start of starts) assert.doesNotMatch(start.output, SANITIZER);
});

// How many connections the launcher has accepted on its single-instance socket and still holds:
// the kernel lists an accepted socket under the path of the one that listens, in state 03.
async function acceptedConnections(socket) {
  const table = await readFile('/proc/net/unix', 'utf8');
  return table
    .split('\n')
    .slice(1)
    .map((line) => line.trim().split(/\s+/))
    .filter((fields) => fields[7] === socket && fields[5] === '03').length;
}

const isRunning = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// The game folder lies on a small ext4 file system of the test's own, which the test freezes
// while the first launcher uninstalls the game: the uninstall cannot remove a file until it is
// thawed, and so holds the first launcher after its window has gone, for as long as the test
// wants. That needs root and a loop device; elsewhere the test is skipped.
test('a start while the first launcher ends (its window gone, an uninstall still running) waits, then shows its own window', async (t) => {
  const env = await sharedFolders();
  const image = path.join(shared, 'game.img');
  const mount = path.join(shared, 'mnt');
  try {
    await mkdir(mount);
    await system('truncate', '-s', '64M', image);
    await system('mkfs.ext4', '-q', '-F', image);
    await system('mount', '-o', 'loop,noatime', image, mount);
  } catch (error) {
    await rm(shared, { recursive: true, force: true });
    t.skip(`no file system of the test's own can be mounted here: ${error.message}`);
    return;
  }
  let frozen = false;
  const thaw = async () => {
    if (frozen) await system('fsfreeze', '-u', mount);
    frozen = false;
  };
  let world;
  let first;
  let second;
  try {
    world = await startWorld();
    first = await Launcher.start(driver, ['--test-file-host', world.url], { env });
    await first.until('the page to run', "return window.__SHELL__ && document.readyState === 'complete' ? true : null");
    const send = (cmd) => first.execute('return window.__SHELL__.invoke(\'send\', { cmd: arguments[0] }).then(() => true);', cmd);
    // Waits until the latest snapshot passes `check`, a function body of `s`.
    const untilSnapshot = (what, check, value, ms = 30000) =>
      waitFor(what, async () => (await first.execute(`const s = await window.__SHELL__.invoke('snapshot', {}); return s !== null && (${check}) ? true : null;`, value)) ?? undefined, ms);

    const gameFolder = path.join(mount, 'Game');
    await send({ kind: 'move', value: gameFolder });
    await untilSnapshot("the game folder on the test's file system", 's.settings.gameFolder === arguments[0]', gameFolder);
    await send({ kind: 'install' });
    await untilSnapshot('the game installed', "s.bar.kind === 'ready'", null, 120000);

    await system('fsfreeze', '-f', mount);
    frozen = true;
    await send({ kind: 'uninstall' });
    await untilSnapshot('the uninstall', "s.bar.kind === 'removing'");
    first.pressClose();
    await waitFor('the first window gone', async () => ((await xdotool('search', '--all', '--pid', first.pid, '--name', 'Quarn Launcher').catch(() => '')) === '' ? true : undefined));
    assert.ok(isRunning(first.pid), 'the uninstall holds the first launcher');

    // The player starts the launcher again: the first answers that it is ending and holds the
    // connection, and the second start waits, with no window, for as long as the first ends.
    second = startPlain(['--test-file-host', NO_HOST], env);
    const socket = path.join(env.XDG_RUNTIME_DIR, 'com.quarn.launcher.socket');
    let endedEarly;
    second.exit.then((code) => (endedEarly = code));
    await waitFor('the second start held by the ending launcher', async () => (endedEarly !== undefined || (await acceptedConnections(socket)) === 1 ? true : undefined), 30000);
    assert.equal(endedEarly, undefined, `the second start ended instead of waiting: ${second.output}`);
    assert.equal(await xdotool('search', '--all', '--pid', second.child.pid, '--name', 'Quarn Launcher').catch(() => ''), '');

    await thaw();
    assert.equal(await first.exitCode(60000), 0);
    // The first has ended: the second start becomes the launcher, with its own window.
    await launcherWindow(second.child.pid);
    assert.equal(second.child.exitCode, null);
  } finally {
    await thaw().catch(() => {});
    if (second && second.child.exitCode === null) second.child.kill('SIGTERM');
    await second?.exit;
    await first?.end();
    await world?.stop();
    await system('umount', mount).catch(() => {});
    await rm(shared, { recursive: true, force: true });
  }
  assert.doesNotMatch(second?.output ?? '', SANITIZER);
});

test('no launcher reported a sanitizer error', () => {
  assert.doesNotMatch(driver.output, SANITIZER);
});
