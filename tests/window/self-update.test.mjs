// The launcher's self-update as the program runs it, against a loopback file host of the
// test's own: a newer version is downloaded, verified and its installer started (a script that
// records what it was given and what it found), and the launcher ends with exit code 0; every
// way of failing starts the session with the events that the page is given, and a launcher that
// goes on holds its single-instance lock. Installers are signed, and the update description
// written, by the publisher's tool (quarn-publish launcher-update) of the same build. The finer
// rules of the self-update are unit tests (src/app/selfupdate); these prove the program's wiring.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { Driver, Launcher, waitFor } from './webdriver.mjs';
import { buildFolder, launcherVersion, startPlain, startUpdateHost } from './world.mjs';

const run = promisify(execFile);
const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const TEST_KEY = path.join(ROOT, 'tests/support/keys/update-test.key');
const TEST_PUB = path.join(ROOT, 'tests/support/keys/update-test.pub');
const NEWER = '9.9.9';
// An installer that the system cannot start: no program, and no interpreter line.
const NO_PROGRAM = Buffer.from('This is no program.\n');
const ANNOUNCED = ['launcher-update', `Updating the launcher to ${NEWER}\u2026`];
const FAILED = ['launcher-update', ''];
// 5 s for each request (the product's 6 s less a little, so that a stall ends soon), 30 s over
// the whole update.
const LIMITS = ['--test-update-limits', '5000', '30000'];
const SANITIZER = /ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer/;

// The update description that the publisher's tool writes for the installer file, signed with
// the key for the version and the platform. The tool checks the signature with the public key
// that it is given (the second line of the .pub file), since the one built into it is the
// product's.
async function publish({ file, version, url, key = TEST_KEY, pub = TEST_PUB, platform = 'linux-x86_64' }) {
  const tree = await mkdtemp(path.join(path.dirname(file), 'tree-'));
  const tool = path.join(buildFolder(), 'tools/publisher/quarn-publish');
  const publicKey = (await readFile(pub, 'utf8')).split('\n')[1];
  await run(tool, ['launcher-update', '--installer', file, '--version', version, '--platform', platform, '--url', url, '--key', key, '--public-key', publicKey, '--out', tree]);
  return JSON.parse(await readFile(path.join(tree, 'launcher/update.json'), 'utf8'));
}
const signatureOf = (description) => Object.values(description.platforms)[0].signature;

describe('the self-update', () => {
  let driver;
  let work;
  let host;
  let installer;
  // The description that the tool wrote for the installer, and signatures of the same file made
  // with another key, for another version and for another platform.
  let published;
  let signature;
  let otherKeySignature;
  let otherVersionSignature;
  let otherPlatformSignature;
  let noProgramSignature;
  // What the file host answers for launcher/update.json.
  let description;

  before(async () => {
    driver = await Driver.start();
    work = await mkdtemp(path.join(os.tmpdir(), 'quarn-update-'));
    // The installer records its own open descriptors (find writes the list itself: a shell's
    // redirection would keep a copy of the standard output open in the shell while it runs),
    // its arguments, whether the launcher that started it still ran, and then whether the
    // launcher's single-instance lock is free.
    installer = Buffer.from(`#!/bin/sh
out='${work}/ran'
launcher=$PPID
mkdir -p "$out"
find /proc/$$/fd/ -mindepth 1 -fprintf "$out/fds" '%f %l\\n'
printf '%s\\n' "$@" > "$out/args"
if kill -0 "$launcher" 2>/dev/null; then echo running; else echo gone; fi > "$out/launcher"
if flock -n "$XDG_RUNTIME_DIR/com.quarn.launcher.lock" true; then echo free; else echo held; fi > "$out/lock"
`);
    host = await startUpdateHost((request, response, self) => {
      if (request.url === '/launcher/update.json' && description) {
        response.writeHead(200, { 'Content-Type': 'application/json' });
        response.end(JSON.stringify(description(self)));
      } else if (request.url === '/installer') {
        response.writeHead(200, { 'Content-Type': 'application/octet-stream' });
        response.end(self.installerBytes ?? installer);
      } else if (request.url === '/no-program') {
        response.writeHead(200, { 'Content-Type': 'application/octet-stream' });
        response.end(NO_PROGRAM);
      } else if (request.url === '/stalls') {
        // A part of the installer, then nothing more.
        response.writeHead(200, { 'Content-Length': String(installer.length * 10) });
        response.write(installer);
      } else {
        response.writeHead(404);
        response.end();
      }
    });

    const file = path.join(work, 'installer');
    await writeFile(file, installer);
    const url = `${host.url}installer`;
    published = await publish({ file, version: NEWER, url });
    signature = signatureOf(published);
    const other = path.join(work, 'other.key');
    await run('minisign', ['-G', '-W', '-p', path.join(work, 'other.pub'), '-s', other]);
    otherKeySignature = signatureOf(await publish({ file, version: NEWER, url, key: other, pub: path.join(work, 'other.pub') }));
    otherVersionSignature = signatureOf(await publish({ file, version: '9.9.8', url }));
    otherPlatformSignature = signatureOf(await publish({ file, version: NEWER, url, platform: 'windows-x86_64' }));
    const noProgram = path.join(work, 'no-program');
    await writeFile(noProgram, NO_PROGRAM);
    noProgramSignature = signatureOf(await publish({ file: noProgram, version: NEWER, url: `${host.url}no-program` }));
  });
  after(async () => {
    await host?.stop();
    await driver?.stop();
    await rm(work, { recursive: true, force: true });
  });

  const update = (version, url, sig) => () => ({
    version,
    notes: 'A test update.',
    pub_date: '2026-01-01T00:00:00Z',
    platforms: { 'linux-x86_64': { url, signature: sig } },
  });

  // Starts a launcher against the host; hands it to `body` and ends it.
  async function withLauncher(body) {
    const launcher = await Launcher.start(driver, ['--test-file-host', host.url, ...LIMITS]);
    try {
      await body(launcher);
    } finally {
      await launcher.end();
    }
  }

  const installerRan = () => stat(path.join(work, 'ran')).then(() => true, () => false);

  const failures = [
    ['a tampered installer', () => update(NEWER, `${host.url}installer`, signature), () => Buffer.concat([installer, Buffer.from('echo tampered\n')])],
    ['a signature of another key', () => update(NEWER, `${host.url}installer`, otherKeySignature)],
    // The installer as it was signed for 9.9.8, announced as 9.9.9: never installed again.
    ['a genuine signature made for another version', () => update(NEWER, `${host.url}installer`, otherVersionSignature)],
    ['a genuine signature made for another platform', () => update(NEWER, `${host.url}installer`, otherPlatformSignature)],
    ['an http address', () => update(NEWER, `http://127.0.0.1:${host.port}/installer`, signature)],
    ['an installer that is not found (404)', () => update(NEWER, `${host.url}no-such-installer`, signature)],
    ['a download that stalls past the request limit', () => update(NEWER, `${host.url}stalls`, signature)],
  ];
  // Each case: what the host describes, and the installer's bytes when they are not the signed ones.
  for (const [name, describeUpdate, bytes] of failures) {
    test(`${name}: the page is told of the update and then of its failure, and the session starts`, async () => {
      description = describeUpdate();
      host.installerBytes = bytes?.();
      await withLauncher(async (launcher) => {
        await launcher.until('the session', "return window.__SHELL__.invoke('snapshot', {})");
        assert.deepEqual(await launcher.execute("return window.__SHELL__.invoke('test_events', {})"), [ANNOUNCED, FAILED]);
      });
      assert.equal(await installerRan(), false);
    });
  }

  test('an installer that cannot be started: the session starts, and the launcher answers a second start', async () => {
    description = update(NEWER, `${host.url}no-program`, noProgramSignature);
    host.installerBytes = undefined;
    await withLauncher(async (launcher) => {
      await launcher.until('the session', "return window.__SHELL__.invoke('snapshot', {})");
      assert.deepEqual(await launcher.execute("return window.__SHELL__.invoke('test_events', {})"), [ANNOUNCED, FAILED]);
      // The lock that was given up for the installer is the launcher's again.
      const lock = path.join(launcher.env.XDG_RUNTIME_DIR, 'com.quarn.launcher.lock');
      await assert.rejects(run('flock', ['-n', lock, 'true']));
      // A second start is handed over to this launcher and ends; one that became a launcher
      // of its own would still run when the time is up.
      const second = startPlain(['--test-no-start-up'], launcher.env);
      let timer;
      const ended = await Promise.race([second.exit, new Promise((resolve) => (timer = setTimeout(resolve, 20000, 'still running')))]);
      clearTimeout(timer);
      if (ended === 'still running') {
        second.child.kill('SIGTERM');
        await second.exit;
      }
      assert.equal(ended, 0, second.output);
      assert.doesNotMatch(second.output, SANITIZER);
      assert.equal(await launcher.execute('return 1'), 1);
    });
    assert.equal(await installerRan(), false);
  });

  test('the running version described: no update, no event, and the session starts', async () => {
    description = update(await launcherVersion(), `${host.url}installer`, signature);
    host.installerBytes = undefined;
    host.requests.length = 0;
    await withLauncher(async (launcher) => {
      await launcher.until('the session', "return window.__SHELL__.invoke('snapshot', {})");
      assert.deepEqual(await launcher.execute("return window.__SHELL__.invoke('test_events', {})"), []);
    });
    assert.equal(await installerRan(), false);
    assert.ok(!host.requests.includes('/installer'));
  });

  test('a newer version published by the tool: downloaded, verified, its installer started without the lock, and the launcher ends with 0', async (t) => {
    description = () => published;
    host.installerBytes = undefined;
    await withLauncher(async (launcher) => {
      assert.equal(await launcher.exitCode(30000), 0);
      const record = (name) => readFile(path.join(work, 'ran', name), 'utf8').catch(() => undefined);
      // The installer may still run after the launcher's end; its last record is the lock's,
      // whose file the shell creates before flock has answered: only a line counts.
      await waitFor('the installer\'s record', async () => (await record('lock')) || undefined);
      assert.equal(await record('args'), '--passive\n');
      assert.equal(await record('lock'), 'free\n');
      // The lock was released for the installer when the launcher still ran as it looked: a
      // launcher that had ended already would have freed it in any case.
      if ((await record('launcher')) !== 'running\n') t.diagnostic('the launcher had ended before the installer looked at the lock');
      // Nothing of the launcher's is open in the installer: its standard streams, and the
      // script the shell reads.
      const open = [...(await record('fds')).matchAll(/^(\d+) (.*)$/gm)].map(([, fd, target]) => [fd, target]);
      const others = open.filter(([fd, target]) => !['0', '1', '2'].includes(fd) && !target.endsWith('/quarn-launcher-installer'));
      assert.deepEqual(others, []);
    });
  });

  test('no launcher reported a sanitizer error', () => {
    assert.doesNotMatch(driver.output, /ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer/);
  });
});
