// Shared by the browser tests and the screenshot script: a static server for the page on
// 127.0.0.1 that sends the page security policy the launcher's window uses, and Debian's chromium
// driven by playwright-core. No browser is ever downloaded.

import http from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const PAGE_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const PAGE_POLICY = "default-src 'self'; img-src 'self' data:";

// The files the launcher builds into itself; nothing else is served.
const PAGE_FILES = {
  '/index.html': 'text/html; charset=utf-8',
  '/launcher.css': 'text/css; charset=utf-8',
  '/js/main.js': 'text/javascript; charset=utf-8',
  '/js/view.js': 'text/javascript; charset=utf-8',
  '/js/bridge.js': 'text/javascript; charset=utf-8',
  '/js/fake-bridge.js': 'text/javascript; charset=utf-8',
};

export async function startPageServer() {
  const server = http.createServer(async (request, response) => {
    const { pathname } = new URL(request.url, 'http://127.0.0.1');
    const file = pathname === '/' ? '/index.html' : pathname;
    // The browser asks for an icon that the launcher's window never shows.
    if (file === '/favicon.ico') {
      response.writeHead(204).end();
      return;
    }
    if (!Object.hasOwn(PAGE_FILES, file)) {
      response.writeHead(404, { 'Content-Security-Policy': PAGE_POLICY }).end();
      return;
    }
    const body = await readFile(path.join(PAGE_ROOT, file));
    response.writeHead(200, {
      'Content-Type': PAGE_FILES[file],
      'Content-Security-Policy': PAGE_POLICY,
      'Cache-Control': 'no-store',
    });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: (query = '') => `http://127.0.0.1:${server.address().port}/index.html${query}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

export const WINDOW = { width: 720, height: 420 };

// Collects everything a page reports that it should not: script errors, console errors and
// violations of the page security policy, across every navigation of the page.
async function watchProblems(page) {
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  await page.exposeFunction('__reportPolicyViolation', (text) => problems.push(`policy violation: ${text}`));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      window.__reportPolicyViolation(`${event.violatedDirective} blocked ${event.blockedURI || 'inline'}`);
    });
  });
  return problems;
}

// A stand-in for the shell's bridge object, injected before any page script as the launcher's
// window does. It records every command, answers from `answers` (a command name to a value, or to
// {reject: text}) and lets the test emit events. With holdSnapshot the start-up `snapshot` call
// stays unanswered until the test calls answerSnapshot. Its options come in the address's
// fragment as JSON, so that one tab serves tests with different options.
function installTestShell() {
  if (!window.location.hash.startsWith('#shell=')) return;
  const options = JSON.parse(decodeURIComponent(window.location.hash.slice('#shell='.length)));
  const listeners = {};
  let answerSnapshot = null;
  const shell = {
    calls: [],
    invoke(command, args) {
      shell.calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
      if (command === 'snapshot' && options.holdSnapshot) {
        return new Promise((resolve) => {
          answerSnapshot = resolve;
        });
      }
      const answer = (options.answers ?? {})[command];
      if (answer && typeof answer === 'object' && 'reject' in answer) return Promise.reject(answer.reject);
      return Promise.resolve(answer === undefined ? null : answer);
    },
    listen(event, handler) {
      (listeners[event] ??= []).push(handler);
      return Promise.resolve(() => {});
    },
    emit(event, payload) {
      for (const handler of listeners[event] ?? []) handler(payload);
    },
    listened: () => Object.keys(listeners).sort(),
    answerSnapshot: (value) => answerSnapshot(value),
  };
  window.__SHELL__ = shell;
}

// A page of the window's size in a context of its own, with times shown in UTC. An address with
// the fragment #shell= runs the page on the test shell and bridge.js; any other on the fake bridge.
async function newPage(browser, beforeLoad) {
  const context = await browser.newContext({ viewport: WINDOW, timezoneId: 'UTC' });
  const page = await context.newPage();
  const problems = await watchProblems(page);
  await page.addInitScript(installTestShell);
  if (beforeLoad) await beforeLoad(page);
  return { context, page, problems };
}

// Resolves once the first snapshot has been drawn (the versions text is never empty after it).
export function firstDraw(page) {
  return page.waitForFunction(() => document.getElementById('setVersions').textContent !== '');
}

// The commands the page has sent so far, through whichever bridge it runs on.
export function commandsOf(page) {
  return page.evaluate(() => (window.__SHELL__ ?? window.fakeBridge).calls);
}

// On the test shell the page is ready once main.js has subscribed to both events; main.js waits
// for its bridge module first, so that can come after the load event.
async function runOnPage(page, problems, body) {
  const known = problems.length;
  if (await page.evaluate(() => window.__SHELL__ !== undefined)) {
    await page.waitForFunction(() => window.__SHELL__.listened().length === 2);
  }
  await body(page);
  const found = problems.slice(known);
  if (found.length > 0) throw new Error(`the page had problems:\n${found.join('\n')}`);
}

// Starts the page server and the browser once for a test file. `open(query, options, body)` loads
// the page and runs `body(page)`, failing the test when the page had problems. options.shell (the
// test shell's options) runs the page on the test shell instead of the fake bridge. Tests share
// one tab, since a navigation starts the page afresh; options.beforeLoad(page), a set-up before
// the page loads, gets a context of its own.
export function pageSuite(before, after) {
  const suite = {};
  let loads = 0;
  before(async () => {
    suite.server = await startPageServer();
    suite.browser = await launchBrowser();
    suite.shared = await newPage(suite.browser);
  });
  after(async () => {
    await suite.browser?.close();
    await suite.server?.close();
  });
  suite.url = (query) => suite.server.url(query);
  suite.open = async (query, options, body) => {
    let address = suite.url(query);
    if (options.shell) {
      // A fresh query makes every load a real navigation, even when only the fragment differs.
      loads += 1;
      address = `${suite.url(`${query || '?'}&load=${loads}`)}#shell=${encodeURIComponent(JSON.stringify(options.shell))}`;
    }
    if (!options.beforeLoad) {
      await suite.shared.page.goto(address);
      return runOnPage(suite.shared.page, suite.shared.problems, body);
    }
    const own = await newPage(suite.browser, options.beforeLoad);
    try {
      await own.page.goto(address);
      return await runOnPage(own.page, own.problems, body);
    } finally {
      await own.context.close();
    }
  };
  return suite;
}
