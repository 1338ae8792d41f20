// The news and patch-notes pages in a real browser, on the fake bridge.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { commandsOf, firstDraw, pageSuite } from './harness.mjs';

const suite = pageSuite(before, after);

function readNews(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const cards = [...document.querySelectorAll('#newsGrid .cardn')].map((card) => ({
      lead: card.classList.contains('lead'),
      picture: card.querySelector('.art') !== null,
      date: [...card.querySelectorAll('.d > span:not(.tagp)')].map((span) => span.textContent).join(''),
      tag: card.querySelector('.tagp')?.textContent ?? null,
      warm: card.querySelector('.tagp')?.classList.contains('w') ?? false,
      title: card.querySelector('h4').textContent,
      teaser: card.querySelector('p').textContent,
    }));
    const post = $('newsPost');
    return {
      note: $('newsNote').hidden ? null : $('newsNote').textContent,
      gridShown: !$('newsGrid').hidden,
      postShown: !post.hidden,
      empty: document.querySelector('#newsGrid .empty')?.textContent ?? null,
      cards,
      post: post.hidden
        ? null
        : {
            back: post.querySelector('button.btn')?.textContent,
            picture: post.querySelector('.art') !== null,
            title: post.querySelector('h4')?.textContent,
            body: post.querySelector('p')?.textContent,
          },
    };
  });
}

const pictureCalls = async (page) => (await commandsOf(page)).filter((call) => call.command === 'post_picture').map((call) => call.args.id);

// Publishes the canned snapshot with its news changed by `change` (run in the page).
function publishNews(page, change, arg) {
  return page.evaluate(
    ([source, value]) => {
      const snapshot = window.fakeBridge.canned();
      // eslint-disable-next-line no-new-func
      snapshot.news = new Function('news', 'value', source)(snapshot.news, value);
      window.fakeBridge.publish(snapshot);
    },
    [change, arg],
  );
}

test('five posts show as one lead card and three small cards', async () => {
  await suite.open('?state=ready', {}, async (page) => {
    await firstDraw(page);
    const news = await readNews(page);
    assert.equal(news.note, null);
    assert.equal(news.postShown, false);
    assert.deepEqual(
      news.cards.map(({ lead, picture, date, tag, warm, title }) => ({ lead, picture, date, tag, warm, title })),
      [
        { lead: true, picture: true, date: '14 Nov 2026', tag: 'Event', warm: false, title: 'The harbour of Vell opens its gates' },
        { lead: false, picture: false, date: '12 Nov', tag: 'Server', warm: true, title: 'Maintenance on Thursday' },
        { lead: false, picture: false, date: '10 Nov', tag: 'Update', warm: false, title: 'Build 0.4.2 is out' },
        { lead: false, picture: false, date: '2 Nov', tag: null, warm: false, title: 'Guild banner contest' },
      ],
    );
    assert.ok(news.cards[0].teaser.endsWith('…') && news.cards[0].teaser.length === 321, news.cards[0].teaser);
    assert.equal(news.cards[1].teaser, 'The world goes down for two hours on Thursday from 06:00 for a database upgrade.');
    // The picture the fake launcher answers lands in the lead card's picture area.
    await page.waitForSelector('.cardn.lead .art img');
    assert.match(await page.getAttribute('.cardn.lead .art img', 'src'), /^data:image\/png;base64,/);
    assert.equal(await page.getAttribute('.cardn.lead .art img', 'alt'), '');
  });
});

test('one post shows only the lead card', async () => {
  await suite.open('?news=one', {}, async (page) => {
    await firstDraw(page);
    const news = await readNews(page);
    assert.deepEqual(news.cards.map((card) => card.lead), [true]);
  });
});

test('titles, tags and bodies holding markup are shown as their literal characters', async () => {
  await suite.open('?news=markup', {}, async (page) => {
    await firstDraw(page);
    const news = await readNews(page);
    assert.equal(news.cards[0].title, '<b>Bold</b> <img src=x onerror="document.title=\'broken\'">');
    assert.equal(news.cards[0].tag, '<i>tag</i>');
    assert.equal(news.cards[0].teaser, '<script>document.title = "broken"</script>\n<p>A paragraph in markup</p>');
    assert.equal(news.cards[1].teaser, 'Fish & chips < 5 gold > 3 silver');
    // No element came out of any of those texts, and the picture answer that was not an image
    // left the backdrop alone.
    assert.equal(await page.locator('#newsGrid b, #newsGrid i, #newsGrid img, #newsGrid script, #newsGrid p p').count(), 0);
    await page.click('.cardn.lead');
    await page.waitForSelector('#newsPost h4');
    assert.equal((await readNews(page)).post.body, '<script>document.title = "broken"</script>\n<p>A paragraph in markup</p>');
    assert.equal(await page.locator('#newsPost img, #newsPost script, #newsPost b').count(), 0);
    assert.equal(await page.title(), 'Quarn Launcher');
  });
});

test('a refused picture leaves the backdrop of an open post', async () => {
  await suite.open('?news=markup', {}, async (page) => {
    await firstDraw(page);
    await page.click('.cardn:not(.lead)');
    await page.waitForSelector('#newsPost .art');
    assert.deepEqual(await pictureCalls(page), ['markup-lead', 'markup-refused']);
    assert.equal(await page.locator('#newsPost .art img').count(), 0);
    assert.equal((await readNews(page)).post.title, 'Picture refused & <u>kept plain</u>');
  });
});

test('an open post shows the whole body with its line breaks and goes back to the front page', async () => {
  await suite.open('?state=ready', {}, async (page) => {
    await firstDraw(page);
    await page.click('.cardn:nth-child(2)');
    await page.waitForSelector('#newsPost h4');
    const news = await readNews(page);
    assert.equal(news.gridShown, false);
    assert.deepEqual(news.post, {
      back: '← Back',
      picture: false,
      title: 'Maintenance on Thursday',
      body: 'The world goes down for two hours on Thursday from 06:00 for a database upgrade.\n\nCharacters logged out safely keep everything.',
    });
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#newsPost p')).whiteSpace), 'pre-wrap');
    await page.click('#newsPost button');
    const back = await readNews(page);
    assert.equal(back.postShown, false);
    assert.equal(back.cards.length, 4);

    // News in the rail also leads back from an open post.
    await page.click('.cardn.lead');
    await page.waitForSelector('#newsPost h4');
    await page.click('.nav[data-p="news"]');
    assert.equal((await readNews(page)).postShown, false);
  });
});

// The open post's children in order, each with its box.
function readPostLayout(page) {
  return page.evaluate(() =>
    [...document.getElementById('newsPost').children].map((node) => {
      const { top, bottom } = node.getBoundingClientRect();
      return { node: `${node.tagName} ${node.className}`.trim(), top, bottom };
    }),
  );
}

test('an open post is drawn as Back, picture, title, date line and body, one below the other', async () => {
  const cases = [
    ['.cardn.lead', ['BUTTON btn', 'DIV art', 'H4', 'DIV d', 'P']],
    ['.cardn:nth-child(2)', ['BUTTON btn', 'H4', 'DIV d', 'P']],
  ];
  await suite.open('?state=ready', {}, async (page) => {
    await firstDraw(page);
    for (const [card, order] of cases) {
      await page.click(card);
      await page.waitForSelector('#newsPost h4');
      const layout = await readPostLayout(page);
      assert.deepEqual(layout.map((box) => box.node), order, card);
      for (let at = 1; at < layout.length; at += 1) {
        const [above, below] = [layout[at - 1], layout[at]];
        assert.ok(above.bottom <= below.top, `${card}: ${above.node} (bottom ${above.bottom}) overlaps ${below.node} (top ${below.top})`);
      }
      // The title keeps its own distance from the Back button.
      const title = layout.find((box) => box.node === 'H4');
      const before = layout[layout.indexOf(title) - 1];
      assert.ok(title.top - before.bottom >= 6, `${card}: the title is ${title.top - before.bottom}px below ${before.node}`);
      await page.click('#newsPost button');
    }
  });
});

// Counts, from before the page loads, every picture that finished loading or failed, and every
// picture element that was ever put into the document.
function watchPictures(page) {
  return page.addInitScript(() => {
    const seen = { loaded: 0, failed: 0, inserted: 0 };
    window.__pictures = seen;
    const src = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src');
    Object.defineProperty(HTMLImageElement.prototype, 'src', {
      ...src,
      set(value) {
        this.addEventListener('load', () => (seen.loaded += 1), { once: true });
        this.addEventListener('error', () => (seen.failed += 1), { once: true });
        src.set.call(this, value);
      },
    });
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          if (node.nodeName === 'IMG' || node.querySelector?.('img')) seen.inserted += 1;
        }
      }
    }).observe(document, { childList: true, subtree: true });
  });
}

test('a picture answer that does not decode leaves the plain backdrop, on the card and in the open post', async () => {
  // An image address whose bytes are no image at all.
  const broken = `data:image/png;base64,${Buffer.from('this is not a picture').toString('base64')}`;
  const snapshot = {
    bar: { kind: 'ready', build: '0.4.2' },
    barText: { button: 'PLAY', enabled: true, line: 'Up to date · build 0.4.2' },
    installedBuild: '0.4.2',
    installedBytes: 0,
    lastOnlineMs: null,
    launcherVersion: '0.1.0',
    news: [{ body: 'Body', id: 'first', imageUrl: 'https://news.example/first.png', publishedAt: '2026-11-14', tag: null, title: 'First' }],
    newsStale: false,
    notes: { builds: [] },
    settings: { closeOnPlay: false, gameFolder: 'C:\\Games\\Quarn', limitBytesPerS: null, startWithWindows: false },
    status: null,
  };
  await suite.open('', { shell: { answers: { post_picture: broken } }, beforeLoad: watchPictures }, async (page) => {
    await page.evaluate((value) => window.__SHELL__.emit('snapshot', value), snapshot);
    await firstDraw(page);
    // The card asks for its picture first; opening it asks a second time.
    const places = [
      ['.cardn.lead', 1],
      ['#newsPost', 2],
    ];
    for (const [where, failures] of places) {
      if (where === '#newsPost') await page.click('.cardn.lead');
      await page.waitForFunction((count) => window.__pictures.failed >= count, failures);
      // One more turn of the page's task queue lets anything that follows the failure happen.
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
      const state = await page.evaluate((selector) => {
        const area = document.querySelector(`${selector} .art`);
        return { area: area !== null, children: area?.children.length, pictures: { ...window.__pictures } };
      }, where);
      assert.deepEqual(state, { area: true, children: 0, pictures: { loaded: 0, failed: failures, inserted: 0 } }, where);
    }
  });
});

test('an open post survives snapshots while it stays among the first four posts', async () => {
  await suite.open('?state=ready', {}, async (page) => {
    await firstDraw(page);
    await page.click('.cardn:nth-child(2)');
    await page.waitForSelector('#newsPost h4');
    await page.evaluate(() => {
      document.querySelector('#newsPost h4').dataset.marked = 'yes';
    });

    // A snapshot with only the bar changed does not redraw the post at all.
    await page.evaluate(() => {
      const snapshot = window.fakeBridge.canned();
      snapshot.barText.line = 'progress';
      window.fakeBridge.publish(snapshot);
    });
    await page.waitForFunction(() => document.getElementById('barLine').textContent === 'progress');
    assert.equal(await page.getAttribute('#newsPost h4', 'data-marked'), 'yes');

    // Moved to the fourth place: redrawn, still open.
    await publishNews(page, 'return [news[0], news[2], news[3], news[1], news[4]];');
    await page.waitForFunction(() => document.querySelector('#newsPost h4')?.dataset.marked === undefined);
    assert.equal((await readNews(page)).post.title, 'Maintenance on Thursday');

    // Moved to the fifth place: the front page comes back.
    await publishNews(page, 'return [news[0], news[2], news[3], news[4], news[1]];');
    await page.waitForFunction(() => document.getElementById('newsPost').hidden);
    const news = await readNews(page);
    assert.equal(news.gridShown, true);
    assert.deepEqual(
      news.cards.map((card) => card.title),
      ['The harbour of Vell opens its gates', 'Build 0.4.2 is out', 'Guild banner contest', 'Autumn in review'],
    );
  });
});

test('pictures are asked for once per drawing of the news, not on every snapshot', async () => {
  await suite.open('?state=downloading', {}, async (page) => {
    await firstDraw(page);
    await page.waitForSelector('.cardn.lead .art img');
    assert.deepEqual(await pictureCalls(page), ['harbour-opens']);

    const progress = (done) =>
      page.evaluate((value) => {
        const snapshot = window.fakeBridge.canned();
        snapshot.bar.done = value;
        window.fakeBridge.publish(snapshot);
      }, done);
    await progress(300 * 1048576);
    await progress(301 * 1048576);
    await page.waitForFunction(() => document.getElementById('barFill').style.width === '59%');
    assert.deepEqual(await pictureCalls(page), ['harbour-opens']);

    await page.click('.cardn.lead');
    await page.waitForSelector('#newsPost .art img');
    await progress(302 * 1048576);
    await page.click('#newsPost button');
    await page.waitForSelector('.cardn.lead .art img');
    assert.deepEqual(await pictureCalls(page), ['harbour-opens', 'harbour-opens', 'harbour-opens']);

    await publishNews(page, 'news[0].title = "Changed"; return news;');
    await page.waitForFunction(() => document.querySelector('.cardn.lead h4').textContent === 'Changed');
    assert.deepEqual(await pictureCalls(page), ['harbour-opens', 'harbour-opens', 'harbour-opens', 'harbour-opens']);
  });
});

test('the stale note and the empty news texts', async () => {
  const cases = [
    ['?news=stale', 'Could not reach the server. This is the news from the last time it answered.', 4, null],
    ['?news=none', null, 0, 'No news yet.'],
    ['?news=stale,none', 'Could not reach the server. This is the news from the last time it answered.', 0, 'No news saved yet.'],
  ];
  await suite.open('', {}, async (page) => {
    for (const [query, note, cards, empty] of cases) {
      await page.goto(suite.url(query));
      await firstDraw(page);
      const news = await readNews(page);
      assert.deepEqual({ note: news.note, cards: news.cards.length, empty: news.empty }, { note, cards, empty }, query);
    }
  });
});

function readNotes(page) {
  return page.evaluate(() =>
    [...document.getElementById('notesPage').children].map((node) => {
      if (node.tagName === 'UL') return [...node.children].map((item) => item.textContent);
      const muted = node.querySelector('.muted');
      return `${node.tagName} ${node.className} ${node.textContent}${muted ? ` [${muted.textContent}]` : ''}`.replace(/ +/g, ' ');
    }),
  );
}

test('patch notes show each build with its meta line only when there is one, and its non-empty sections', async () => {
  await suite.open('?state=ready', {}, async (page) => {
    await firstDraw(page);
    assert.deepEqual(await readNotes(page), [
      'H5 Build 0.4.3 · 20 Nov 2026 · 512 MB [· 20 Nov 2026 · 512 MB]',
      'H6 New',
      ['The salt islands and their ferry', 'Harbour quests: "The Drowned Ledger" and two more'],
      'H6 Changed',
      ['Loot rolls in groups are fairer to late joiners'],
      'H6 Fixed',
      ['The map no longer forgets its zoom after a loading screen'],
      'H5 Build 0.4.2 · 10 Nov 2026 [· 10 Nov 2026]',
      'H6 Changed',
      ['The northern marches load about a third faster'],
      'H6 Fixed',
      ['Mounts no longer sink into the bridge at Harrowford'],
      'H5 Build 0.4.1',
      'H6 New',
      ['Guild banners'],
    ]);

    // Patch notes are drawn again only when they change, and their texts stay plain.
    await page.evaluate(() => {
      document.querySelector('#notesPage h5').dataset.marked = 'yes';
      const snapshot = window.fakeBridge.canned();
      snapshot.barText.line = 'progress';
      window.fakeBridge.publish(snapshot);
    });
    await page.waitForFunction(() => document.getElementById('barLine').textContent === 'progress');
    assert.equal(await page.getAttribute('#notesPage h5', 'data-marked'), 'yes');
    await page.evaluate(() => {
      const snapshot = window.fakeBridge.canned();
      snapshot.notes = { builds: [{ build: '<b>1.0.0</b>', date: '', downloadBytes: 0, new: ['<i>x</i>'], changed: [], fixed: [] }] };
      window.fakeBridge.publish(snapshot);
    });
    await page.waitForFunction(() => document.querySelector('#notesPage h5').dataset.marked === undefined);
    assert.deepEqual(await readNotes(page), ['H5 Build <b>1.0.0</b>', 'H6 New', ['<i>x</i>']]);
  });
  await suite.open('?notes=none', {}, async (page) => {
    await firstDraw(page);
    assert.deepEqual(await readNotes(page), ['DIV empty No patch notes yet.']);
  });
});

test('a long patch-notes page scrolls inside the page while the frame stays in place', async () => {
  await suite.open('?state=ready', {}, async (page) => {
    await firstDraw(page);
    await page.evaluate(() => {
      const snapshot = window.fakeBridge.canned();
      const lines = Array.from({ length: 60 }, (_, n) => `Fixed thing number ${n}`);
      snapshot.notes = { builds: [{ build: '9.9.9', date: '2026-01-01', downloadBytes: 0, new: [], changed: [], fixed: lines }] };
      window.fakeBridge.publish(snapshot);
    });
    await page.click('.nav[data-p="notes"]');
    const frame = () =>
      page.evaluate(() => ['.tb', '.rail', '.foot'].map((selector) => JSON.stringify(document.querySelector(selector).getBoundingClientRect())));
    const before = await frame();
    const scrolled = await page.evaluate(() => {
      const notes = document.getElementById('notesPage');
      notes.scrollTop = notes.scrollHeight;
      return { page: notes.scrollTop, window: document.scrollingElement.scrollTop, height: document.scrollingElement.scrollHeight };
    });
    assert.ok(scrolled.page > 0);
    assert.deepEqual({ window: scrolled.window, height: scrolled.height }, { window: 0, height: 420 });
    assert.deepEqual(await frame(), before);
  });
});
