// One launcher per user: a second start brings the running launcher's window forward and ends,
// and two starts at the same moment leave one launcher. The launchers of a test share one
// runtime folder, where the single-instance lock and socket live.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { Driver, Launcher, waitFor } from './webdriver.mjs';
import { startPlain } from './world.mjs';
import { launcherWindow, wmState, xdotool } from './x11.mjs';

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

test('no launcher reported a sanitizer error', () => {
  assert.doesNotMatch(driver.output, SANITIZER);
});
