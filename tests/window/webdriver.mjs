// Just enough of the W3C WebDriver protocol, spoken to WebKitWebDriver (package
// webkit2gtk-driver), to drive the launcher's real window: sessions, scripts and screenshots.
// WebKitWebDriver starts the launcher itself, with --automation, and hands its web view to the
// session. No npm package is needed.

import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const RECORD_EXIT = path.join(HERE, 'record-exit.sh');

export function launcherPath() {
  const launcher = process.env.QUARN_LAUNCHER;
  if (!launcher) throw new Error('QUARN_LAUNCHER names no launcher (run tests/window/run.sh)');
  return launcher;
}

// Polls `probe` until it returns something other than undefined, or fails after `ms`.
export async function waitFor(what, probe, ms = 15000) {
  const deadline = Date.now() + ms;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
    await sleep(50);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The processes that descend from `pid`, as /proc tells them: [{pid, ppid, name}], where name is
// the kernel's short name of the program (at most 15 bytes).
export async function descendants(pid) {
  const all = [];
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      all.push({ pid: Number(entry), ppid, name });
    } catch {
      // It ended while the list was read.
    }
  }
  const found = new Set([pid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const process of all) {
      if (found.has(process.ppid) && !found.has(process.pid)) {
        found.add(process.pid);
        grew = true;
      }
    }
  }
  return all.filter((process) => process.pid !== pid && found.has(process.pid));
}

// The launcher's web process, which runs its page: a child or, inside WebKit's sandbox, a
// grandchild of the launcher. Waits for it to exist and answers its process id.
export function webProcess(launcherPid) {
  return waitFor('the web process', async () => {
    const pages = (await descendants(launcherPid)).filter((process) => process.name.startsWith('WebKitWebProces'));
    return pages.length === 1 ? pages[0].pid : undefined;
  });
}

export class Driver {
  static async start() {
    const port = await freePort();
    const child = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const driver = new Driver(child, `http://127.0.0.1:${port}`);
    await waitFor('WebKitWebDriver to listen', async () => ((await fetch(`${driver.base}/status`)).ok ? true : undefined));
    return driver;
  }

  constructor(child, base) {
    this.child = child;
    this.base = base;
    // What the driver and the launchers it started wrote: sanitizer reports land here.
    this.output = '';
    child.stdout.on('data', (data) => (this.output += data));
    child.stderr.on('data', (data) => (this.output += data));
  }

  async request(method, route, body, ms = 30000) {
    const response = await fetch(`${this.base}${route}`, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(ms),
    });
    const { value } = await response.json();
    if (!response.ok) throw new Error(`${method} ${route}: ${value?.error}: ${value?.message}`);
    return value;
  }

  async stop() {
    if (this.child.exitCode === null) {
      this.child.kill();
      await new Promise((resolve) => this.child.once('exit', resolve));
    }
  }
}

// A value as the shell reads it between single quotes.
const shellQuoted = (value) => `'${String(value).replaceAll("'", "'\\''")}'`;

// Folders of the launcher's own (data, settings, single-instance runtime) inside `folder`, so
// that each launcher starts afresh and alone; a test that wants launchers to meet names shared
// ones in `env`.
export async function launcherEnvironment(folder, env = {}) {
  const own = {
    XDG_DATA_HOME: path.join(folder, 'data'),
    XDG_CONFIG_HOME: path.join(folder, 'config'),
    XDG_RUNTIME_DIR: path.join(folder, 'runtime'),
  };
  for (const [name, place] of Object.entries(own)) {
    if (env[name] === undefined) await mkdir(place, { recursive: true, mode: 0o700 });
  }
  return { ...own, ...env };
}

// One launcher started through a WebDriver session.
export class Launcher {
  // `env`: variables for the launcher beyond WebKitWebDriver's own environment.
  static async start(driver, args = [], { env = {} } = {}) {
    const folder = await mkdtemp(path.join(os.tmpdir(), 'quarn-window-'));
    const environment = await launcherEnvironment(folder, env);
    const lines = Object.entries(environment).map(([name, value]) => `${name}=${shellQuoted(value)}`);
    await writeFile(path.join(folder, 'env'), `${lines.join('\n')}\n`);
    const capabilities = {
      alwaysMatch: {
        'webkitgtk:browserOptions': { binary: RECORD_EXIT, args: [folder, launcherPath(), '--automation', ...args] },
      },
    };
    let session;
    try {
      session = await driver.request('POST', '/session', { capabilities }, 60000);
    } catch (error) {
      throw new Error(`no WebDriver session (is the launcher built with -DQUARN_AUTOMATION=ON?): ${error.message}`);
    }
    const launcher = new Launcher(driver, session.sessionId, folder);
    launcher.env = environment;
    launcher.pid = Number(await waitFor('the launcher to start', async () => (await readFile(path.join(folder, 'pid'), 'utf8')).trim() || undefined));
    return launcher;
  }

  constructor(driver, id, folder) {
    this.driver = driver;
    this.id = id;
    this.folder = folder;
  }

  // Runs the script in the page as the body of an async function (`await` may be used, the
  // arguments are arguments[0]...) and answers what it returns.
  execute(script, ...args) {
    const body = `return (async () => {\n${script}\n})();`;
    return this.driver.request('POST', `/session/${this.id}/execute/sync`, { script: body, args });
  }

  // Presses the page's close button as a player would, from the page itself. The window, and
  // the page with it, may be gone before WebDriver has the script's answer, which is then lost or
  // an error: it is not waited for, and the launcher's end tells whether the press worked.
  pressClose() {
    this.execute("setTimeout(() => document.getElementById('winClose').click(), 0); return true;").catch(() => {});
  }

  // Waits until the page's script returns something other than undefined (or null).
  until(what, script, ...args) {
    return waitFor(what, async () => (await this.execute(script, ...args)) ?? undefined);
  }

  async screenshot() {
    return Buffer.from(await this.driver.request('GET', `/session/${this.id}/screenshot`), 'base64');
  }

  async exitCode(ms = 15000) {
    return Number(await waitFor('the launcher to end', async () => (await readFile(path.join(this.folder, 'exit'), 'utf8')).trim() || undefined, ms));
  }

  // Ends the launcher when it still runs, and the session.
  async end() {
    try {
      process.kill(this.pid);
    } catch {
      // It has ended already.
    }
    await this.exitCode(5000).catch(() => {});
    await this.driver.request('DELETE', `/session/${this.id}`).catch(() => {});
    await rm(this.folder, { recursive: true, force: true, maxRetries: 5 });
  }
}
