// Texts without a single break opportunity, far longer than their space, in every place where a
// snapshot puts a text on the page. The window is 720 by 420 and never scrolls: each such text must
// wrap or end in an ellipsis inside its own box, so that nothing widens the document or pushes a
// control out of sight. The snapshots come in the launcher's JSON form through bridge.js.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { firstDraw, pageSuite } from './harness.mjs';

const suite = pageSuite(before, after);

const MB = 1048576;
const PICTURE = 'data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==';

// A run of `length` characters with no space, hyphen or other place where a line may break.
const unbroken = (prefix, length = 400) => `${prefix}${'W'.repeat(length)}`;

const BUILD = unbroken('0.4.2-rc.1+build.');
const LONG = {
  line: unbroken('Line'),
  button: unbroken('BUTTON', 120),
  folder: `C:\\${unbroken('Folder')}\\Quarn`,
};

function post(id, picture) {
  return {
    body: `${unbroken('Body')}\n\n${unbroken('Second')}`,
    id,
    imageUrl: picture ? `https://news.example/${id}.png` : null,
    publishedAt: '2026-11-14T10:00:00Z',
    tag: unbroken('Tag', 120),
    title: unbroken('Title'),
  };
}

// Every text field that the page shows is long; the bar is given by the caller.
function longSnapshot(bar, barText) {
  return {
    bar,
    barText,
    installedBuild: BUILD,
    installedBytes: 900 * MB,
    lastOnlineMs: Date.UTC(2026, 10, 14, 12, 0),
    launcherVersion: unbroken('0.1.0+'),
    news: [post('lead', true), post('second', true), post('third', false), post('fourth', false)],
    newsStale: true,
    notes: {
      builds: [
        { build: BUILD, changed: [unbroken('Changed')], date: '2026-11-20', downloadBytes: 512 * MB, fixed: [unbroken('Fixed')], new: [unbroken('New')] },
        { build: unbroken('0.4.1.'), changed: [], date: '', downloadBytes: 0, fixed: [], new: ['Guild banners'] },
      ],
    },
    settings: { closeOnPlay: true, gameFolder: LONG.folder, limitBytesPerS: null, startWithWindows: false },
    status: { build: BUILD, maxPlayers: 1000000000, online: true, players: 999999999, serverName: unbroken('Server') },
  };
}

// The bars whose foot differs in what it holds: the "Change" link, the right-hand text and the
// progress track, a warning line.
const BARS = [
  ['notInstalled', { bytes: 4 * 1024 * MB, folder: LONG.folder, kind: 'notInstalled' }],
  ['downloading', { build: BUILD, bytesPerS: 3 * MB, done: 100 * MB, kind: 'downloading', paused: false, secondsLeft: 4000, total: 512 * MB }],
  ['error', { kind: 'error', message: LONG.line }],
];

// Everything that is wrong with the layout as it stands, as sentences; empty when all is well.
function layoutProblems() {
  const problems = [];
  const describe = (node) => `${node.tagName.toLowerCase()}${node.id ? `#${node.id}` : ''}${node.className ? `.${[...node.classList].join('.')}` : ''}`;
  const root = document.documentElement;
  if (root.scrollWidth !== 720 || root.scrollHeight !== 420) problems.push(`the document is ${root.scrollWidth} by ${root.scrollHeight}`);

  const shown = (node) => node.getClientRects().length > 0;
  const inViewport = (node) => {
    const box = node.getBoundingClientRect();
    return box.left >= 0 && box.top >= 0 && box.right <= window.innerWidth && box.bottom <= window.innerHeight;
  };
  const frame = document.querySelectorAll('#winMin, #winClose, #barButton, #barChange, #barRight, .rail, .rail .nav, .srvbox');
  for (const control of [...frame].filter(shown)) {
    if (!inViewport(control)) problems.push(`${describe(control)} is not wholly inside the window`);
  }
  // The page scrolls down, so its controls need only lie within its width.
  const active = document.querySelector('.page.on');
  const pageLeft = active.getBoundingClientRect().left + active.clientLeft;
  for (const control of [...active.querySelectorAll('button, select')].filter(shown)) {
    const box = control.getBoundingClientRect();
    if (box.left < pageLeft || box.right > pageLeft + active.clientWidth) problems.push(`${describe(control)} is not wholly inside the page's width`);
  }

  // No box sticks out of the box that holds it, and no box's content runs past its own edge unless
  // the box cuts it with an ellipsis (at the line's end, or after its last allowed line). Inside a
  // page the content may run below the page, which scrolls; across it, never.
  for (const node of document.body.querySelectorAll('*')) {
    if (!shown(node) || node.closest('select')) continue;
    const box = node.getBoundingClientRect();
    const outer = node.parentElement.getBoundingClientRect();
    const acrossOut = box.left < outer.left - 0.5 || box.right > outer.right + 0.5;
    const downOut = box.top < outer.top - 0.5 || box.bottom > outer.bottom + 0.5;
    const scrolls = node.parentElement.closest('.page') !== null;
    if (acrossOut || (downOut && !scrolls)) problems.push(`${describe(node)} sticks out of ${describe(node.parentElement)}`);
    const style = getComputedStyle(node);
    if (style.display !== 'inline' && style.textOverflow !== 'ellipsis' && node.scrollWidth > node.clientWidth + 1) {
      problems.push(`the content of ${describe(node)} runs past its edge (${node.scrollWidth} > ${node.clientWidth})`);
    }
    const clamped = style.webkitLineClamp !== 'none' && style.overflow === 'hidden';
    if (node.closest('.page') === null && style.display !== 'inline' && !clamped && node.scrollHeight > node.clientHeight + 1) {
      problems.push(`the content of ${describe(node)} runs below its edge (${node.scrollHeight} > ${node.clientHeight})`);
    }
  }
  if (active.scrollWidth > active.clientWidth) problems.push(`the page ${active.dataset.page} scrolls sideways`);
  return problems;
}

const emit = (page, payload) => page.evaluate((snapshot) => window.__SHELL__.emit('snapshot', snapshot), payload);

// The views of the window that the user can reach, each drawn from the snapshot already on screen.
const VIEWS = [
  ['the news front page', async (page) => page.click('.nav[data-p="news"]')],
  [
    'an open post with a picture',
    async (page) => {
      await page.click('.cardn.lead');
      await page.waitForSelector('#newsPost .art img');
    },
  ],
  [
    'an open post without a picture',
    async (page) => {
      await page.click('.nav[data-p="news"]');
      await page.click('.cardn:nth-child(3)');
      await page.waitForSelector('#newsPost h4');
    },
  ],
  ['the patch notes', async (page) => page.click('.nav[data-p="notes"]')],
  ['the settings', async (page) => page.click('.nav[data-p="settings"]')],
  ['the uninstall question', async (page) => page.click('#setUninstall')],
];

test('long unbroken texts stay inside their boxes on every page and leave the window 720 by 420', async () => {
  await suite.open('', { shell: { answers: { post_picture: PICTURE } } }, async (page) => {
    const [kind, bar] = BARS[0];
    await emit(page, longSnapshot(bar, { button: LONG.button, enabled: true, line: LONG.line }));
    await firstDraw(page);
    await page.waitForSelector('.cardn.lead .art img');
    for (const [view, show] of VIEWS) {
      await show(page);
      assert.deepEqual(await page.evaluate(layoutProblems), [], `${view}, bar ${kind}`);
    }
  });
});

test('long unbroken texts in the foot leave the big button, the right-hand text and the link whole', async () => {
  await suite.open('', { shell: { answers: { post_picture: PICTURE } } }, async (page) => {
    for (const [kind, bar] of BARS) {
      await emit(page, longSnapshot(bar, { button: LONG.button, enabled: true, line: LONG.line }));
      await firstDraw(page);
      assert.deepEqual(await page.evaluate(layoutProblems), [], `bar ${kind}`);
      const foot = await page.evaluate(() => {
        const $ = (id) => document.getElementById(id);
        const cut = (node) => node.scrollWidth > node.clientWidth && getComputedStyle(node).textOverflow === 'ellipsis';
        return {
          lineCut: cut($('barLine')),
          buttonCut: cut($('barButton')),
          buttonOneLine: $('barButton').getBoundingClientRect().height < 40,
          rightWhole: $('barRight').scrollWidth <= $('barRight').clientWidth,
          linkWhole: $('barChange').hidden || $('barChange').scrollWidth <= $('barChange').clientWidth,
        };
      });
      assert.deepEqual(foot, { lineCut: true, buttonCut: true, buttonOneLine: true, rightWhole: true, linkWhole: true }, `bar ${kind}`);
    }
  });
});
