// Pictures of the page at the window's size, for looking at the design by eye:
//   node tools/screenshots.mjs [folder]     (default: screenshots/ beside package.json)
// The page runs on its fake bridge, served under the launcher's page security policy.

import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { launchBrowser, startPageServer, PAGE_ROOT, WINDOW } from '../test/harness.mjs';

const folder = path.resolve(process.argv[2] ?? path.join(PAGE_ROOT, 'screenshots'));

const SHOTS = [
  { name: 'front-page', query: '?state=ready' },
  { name: 'open-post', query: '?state=ready', then: (page) => page.click('.cardn.lead') },
  { name: 'patch-notes', query: '?state=updateFound', then: (page) => page.click('.nav[data-p="notes"]') },
  { name: 'settings', query: '?state=ready', then: (page) => page.click('.nav[data-p="settings"]') },
  { name: 'downloading', query: '?state=downloading&server=offline' },
  { name: 'not-installed', query: '?state=notInstalled&news=stale&server=never' },
  { name: 'error-no-news', query: '?state=error&news=none&notes=none' },
];

await mkdir(folder, { recursive: true });
const server = await startPageServer();
const browser = await launchBrowser();
try {
  for (const shot of SHOTS) {
    const page = await browser.newPage({ viewport: WINDOW });
    await page.goto(server.url(shot.query));
    await page.waitForFunction(() => document.getElementById('setVersions').textContent !== '');
    if (shot.then) await shot.then(page);
    // Lets the picture answers land and the progress fill finish its animation.
    await page.waitForTimeout(400);
    const file = path.join(folder, `${shot.name}.png`);
    await page.screenshot({ path: file });
    console.log(file);
    await page.close();
  }
} finally {
  await browser.close();
  await server.close();
}
