// Servers for the tests of the whole program, on 127.0.0.1 over HTTPS with the test authority's
// certificate, which the test build of the launcher trusts:
//
//   startWorld()       the demo's game world (tools/demo, small): the file host with a signed
//                      build of the test game, the backend with the server status and three
//                      news posts with pictures, served by nginx
//   startUpdateHost()  a file host of the test's own in Node, for the launcher's self-update:
//                      each request is answered by the test's function
//
// The launcher is pointed at either with --test-file-host.

import { execFile, spawn } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import https from 'node:https';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { freePort, launcherPath, waitFor } from './webdriver.mjs';

const run = promisify(execFile);
const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const CERTS = path.join(ROOT, 'tests/support/certs');

// The build folder of the launcher under test.
export const buildFolder = () => path.resolve(path.dirname(launcherPath()), '../..');

// The version of the launcher that this tree builds.
export async function launcherVersion() {
  const cmake = await readFile(path.join(ROOT, 'CMakeLists.txt'), 'utf8');
  return /project\(\S+ VERSION (\d+\.\d+\.\d+)/.exec(cmake)[1];
}

const listening = (port) =>
  new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1', () => {
      socket.destroy();
      resolve(true);
    });
    socket.on('error', () => resolve(false));
  });

// The demo world with builds of about 100 times `mebibyte` bytes.
export async function startWorld({ mebibyte = 64 * 1024 } = {}) {
  const folder = await mkdtemp(path.join(os.tmpdir(), 'quarn-world-'));
  const port = await freePort();
  const demo = path.join(buildFolder(), 'tools/demo/quarn-demo');
  const args = ['write', folder, '--port', String(port), '--mebibyte', String(mebibyte)];
  // Started as root, nginx would read the world as "nobody", who may not reach the folder.
  if (process.getuid() === 0) args.push('--nginx-user', 'root');
  await run(demo, args);
  const nginx = path.join(folder, 'nginx');
  await run('nginx', ['-p', `${nginx}/`, '-c', path.join(nginx, 'nginx.conf')]);
  await waitFor('nginx to listen', async () => ((await listening(port)) ? true : undefined));
  return {
    url: `https://127.0.0.1:${port}/files/`,
    async publishNext() {
      return (await run(demo, ['publish-next', folder, '--mebibyte', String(mebibyte)])).stdout.trim();
    },
    async stop() {
      const pid = Number((await readFile(path.join(nginx, 'nginx.pid'), 'utf8')).trim());
      process.kill(pid, 'SIGTERM');
      await waitFor('nginx to stop', async () => ((await listening(port)) ? undefined : true));
      await rm(folder, { recursive: true, force: true });
    },
  };
}

// An HTTPS file host whose every request goes to `respond(request, response, host)`. The host
// records the paths it was asked for.
export async function startUpdateHost(respond) {
  const [cert, key] = await Promise.all([readFile(path.join(CERTS, 'server.pem')), readFile(path.join(CERTS, 'server-key.pem'))]);
  const host = { requests: [], sockets: new Set() };
  const server = https.createServer({ cert, key }, (request, response) => {
    host.requests.push(request.url);
    respond(request, response, host);
  });
  server.on('connection', (socket) => {
    host.sockets.add(socket);
    socket.on('close', () => host.sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  host.port = server.address().port;
  host.url = `https://127.0.0.1:${host.port}/`;
  host.stop = async () => {
    for (const socket of host.sockets) socket.destroy();
    await new Promise((resolve) => server.close(resolve));
  };
  return host;
}

// Runs a launcher without WebDriver, as a user's second start would: its exit code and output.
export function startPlain(args, env) {
  const child = spawn(launcherPath(), args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  const started = { child, output: '' };
  child.stdout.on('data', (data) => (started.output += data));
  child.stderr.on('data', (data) => (started.output += data));
  started.exit = new Promise((resolve) => child.once('exit', (code, signal) => resolve(code ?? signal)));
  return started;
}
