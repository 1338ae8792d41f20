// The page's driver: it picks the bridge, draws every snapshot that the launcher publishes and
// turns the user's clicks into commands. The page decides nothing about the game; whatever a
// command changes shows when the next snapshot arrives. Every text from outside the page goes on
// screen through textContent, never as markup.

import {
  barCommandDrawn, barCommandPressed, barView, clickMeantFor, newsCards, notesList, serverBox, settingsView,
  isRecord,
} from './view.js';

// Inside the launcher the shell provides its bridge object; in a plain browser a substitute with
// canned snapshots stands in for it.
const bridge = await import(window.__SHELL__ ? './bridge.js' : './fake-bridge.js');

const STALE_NOTE = 'Could not reach the server. This is the news from the last time it answered.';
const SERVER_REFRESH_MS = 60000;

let last = null;
let openPost = null;
let drawnNews = '';
let drawnNotes = '';
// The big button's command and the moment it came (barCommandDrawn); null before the first bar.
let barCommand = null;

const byId = (id) => document.getElementById(id);
const newsPage = document.querySelector('.page[data-page="news"]');
const nodes = Object.fromEntries(
  [
    'srvDot', 'srvState', 'srvName', 'srvDetail', 'newsNote', 'newsGrid', 'newsPost', 'notesPage',
    'setFolder', 'setLimit', 'setClose', 'setStart', 'setVersions', 'setRepair', 'setUninstall',
    'setRemoveAsk', 'setRemoveSure', 'barLine', 'barChange', 'barRight', 'barTrack', 'barFill', 'barButton',
  ].map((id) => [id, byId(id)]),
);

// A refused command is not shown: the next snapshot tells the real state.
const quietly = (promise) => promise.catch(() => {});

function element(tag, className, content) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (content !== undefined) node.textContent = content;
  return node;
}

function drawServer(snapshot) {
  const box = serverBox(snapshot, Date.now());
  nodes.srvDot.classList.toggle('off', !box.online);
  nodes.srvState.textContent = box.state;
  nodes.srvName.textContent = box.name;
  nodes.srvDetail.textContent = box.detail;
}

function dateLine(card) {
  const line = element('div', 'd');
  if (card.date !== '') line.append(element('span', '', card.date));
  if (card.tag !== '') line.append(element('span', card.warm ? 'tagp w' : 'tagp', card.tag));
  return line;
}

// The backdrop stays unless the launcher answers with a picture of its own. The picture goes in
// only once it has decoded: an answer that claims to be a picture but is not one would otherwise
// show the browser's broken-picture icon over the backdrop.
function pictureArea(card) {
  const area = element('div', 'art');
  if (card.hasPicture) {
    quietly(
      bridge.postPicture(card.id).then((answer) => {
        if (typeof answer !== 'string' || !answer.startsWith('data:image/')) return undefined;
        const img = document.createElement('img');
        img.alt = '';
        img.src = answer;
        return img.decode().then(() => area.append(img));
      }),
    );
  }
  return area;
}

function newsCard(card, isLead) {
  const button = element('button', isLead ? 'cardn lead' : 'cardn');
  button.type = 'button';
  if (isLead) button.append(pictureArea(card));
  button.append(dateLine(card), element('h4', '', card.title), element('p', '', card.teaser));
  button.addEventListener('click', () => showPost(card.id));
  return button;
}

function drawOpenPost(card) {
  const back = element('button', 'btn', '← Back');
  back.type = 'button';
  back.addEventListener('click', () => showPost(null));
  nodes.newsPost.append(back);
  if (card.hasPicture) nodes.newsPost.append(pictureArea(card));
  nodes.newsPost.append(element('h4', '', card.title), dateLine(card), element('p', '', card.body));
  newsPage.scrollTop = 0;
}

function newsKey(posts, stale) {
  return JSON.stringify([posts, stale, openPost]);
}

function drawNews(snapshot) {
  const posts = Array.isArray(snapshot.news) ? snapshot.news : [];
  const stale = snapshot.newsStale === true;
  const key = newsKey(posts, stale);
  if (key === drawnNews) return;

  const { lead, small } = newsCards(posts);
  const cards = lead ? [lead, ...small] : [];
  const open = openPost === null ? undefined : cards.find((card) => card.id === openPost);
  // A post that has left the first four closes; the key then records the front page that is
  // drawn, so that the next snapshot with the same news does not draw it (and ask for its
  // pictures) a second time.
  if (open === undefined) openPost = null;
  drawnNews = newsKey(posts, stale);

  nodes.newsNote.hidden = !stale;
  nodes.newsNote.textContent = stale ? STALE_NOTE : '';
  nodes.newsGrid.replaceChildren();
  nodes.newsPost.replaceChildren();
  nodes.newsGrid.hidden = open !== undefined;
  nodes.newsPost.hidden = open === undefined;

  if (open !== undefined) {
    drawOpenPost(open);
  } else if (cards.length === 0) {
    nodes.newsGrid.append(element('div', 'empty', stale ? 'No news saved yet.' : 'No news yet.'));
  } else {
    nodes.newsGrid.append(newsCard(lead, true), ...small.map((card) => newsCard(card, false)));
  }
}

function showPost(id) {
  openPost = id;
  drawnNews = '';
  if (last !== null) drawNews(last);
}

function drawNotes(snapshot) {
  const key = JSON.stringify(snapshot.notes ?? null);
  if (key === drawnNotes) return;
  drawnNotes = key;

  const page = nodes.notesPage;
  page.replaceChildren();
  const builds = notesList(snapshot.notes);
  if (builds.length === 0) {
    page.append(element('div', 'empty', 'No patch notes yet.'));
    return;
  }
  for (const build of builds) {
    const title = element('h5', '', build.title);
    if (build.meta !== '') title.append(' ', element('span', 'muted', `· ${build.meta}`));
    page.append(title);
    for (const section of build.sections) {
      const items = element('ul');
      items.append(...section.lines.map((line) => element('li', '', line)));
      page.append(element('h6', '', section.heading), items);
    }
  }
}

// When the uninstall question last came up, on the page's clock.
let removeAskedAt = -Infinity;

function showRemoveConfirmation(show) {
  if (show && nodes.setRemoveSure.hidden) removeAskedAt = performance.now();
  nodes.setRemoveAsk.hidden = show;
  nodes.setRemoveSure.hidden = !show;
}

function drawSettings(snapshot) {
  const view = settingsView(snapshot);
  nodes.setFolder.textContent = view.folder;
  nodes.setFolder.title = view.folder;
  // A choice the user is making is not overwritten under their hands.
  if (document.activeElement !== nodes.setLimit) nodes.setLimit.value = view.limit;
  nodes.setClose.setAttribute('aria-checked', String(view.closeOnPlay));
  nodes.setStart.setAttribute('aria-checked', String(view.startWithWindows));
  nodes.setVersions.textContent = view.versions;
  nodes.setRepair.disabled = !view.installed;
  nodes.setUninstall.disabled = !view.installed;
  if (!view.installed) showRemoveConfirmation(false);
}

function drawBar(snapshot) {
  const view = barView(snapshot);
  const hasPercent = view.percent !== null;
  nodes.barLine.textContent = view.line;
  nodes.barLine.title = view.line;
  nodes.barLine.classList.toggle('strong', hasPercent);
  nodes.barLine.classList.toggle('warn', view.kind === 'error');
  nodes.barChange.hidden = !view.change;
  nodes.barRight.textContent = view.right;
  nodes.barTrack.hidden = !hasPercent;
  nodes.barFill.style.width = `${hasPercent ? view.percent : 0}%`;
  nodes.barButton.textContent = view.button;
  nodes.barButton.disabled = !view.enabled;
  nodes.barButton.classList.toggle('busy', !view.enabled || view.kind === 'downloading');
  barCommand = barCommandDrawn(barCommand, view.enabled ? view.command : null, performance.now());
}

function draw(snapshot) {
  if (!isRecord(snapshot)) return;
  last = snapshot;
  drawServer(snapshot);
  drawNews(snapshot);
  drawNotes(snapshot);
  drawSettings(snapshot);
  drawBar(snapshot);
}

// Before the first snapshot the bar line tells of a launcher update; afterwards the bar is the
// session's alone.
function onLauncherUpdate(payload) {
  if (last !== null) return;
  nodes.barLine.textContent = typeof payload === 'string' ? payload : '';
}

function showPage(name) {
  for (const nav of document.querySelectorAll('.nav')) nav.classList.toggle('on', nav.dataset.p === name);
  for (const page of document.querySelectorAll('.page')) page.classList.toggle('on', page.dataset.page === name);
  if (name === 'news' && openPost !== null) showPost(null);
  showRemoveConfirmation(false);
}

function moveGame() {
  quietly(
    bridge.chooseFolder().then((folder) => {
      if (typeof folder === 'string' && folder !== '') return bridge.send({ kind: 'move', value: folder });
      return undefined;
    }),
  );
}

function toggleSetting(name, control) {
  quietly(bridge.setSetting(name, control.getAttribute('aria-checked') !== 'true'));
}

const onClick = (id, action) => byId(id).addEventListener('click', action);

for (const nav of document.querySelectorAll('.nav')) nav.addEventListener('click', () => showPage(nav.dataset.p));
onClick('winMin', () => quietly(bridge.windowMinimize()));
onClick('winClose', () => quietly(bridge.windowClose()));
onClick('setOpen', () => quietly(bridge.openGameFolder()));
onClick('setMove', moveGame);
onClick('barChange', moveGame);
onClick('setRepair', () => quietly(bridge.send({ kind: 'repair' })));
onClick('setClose', () => toggleSetting('closeOnPlay', nodes.setClose));
onClick('setStart', () => toggleSetting('startWithWindows', nodes.setStart));
onClick('setUninstall', () => showRemoveConfirmation(true));
onClick('setUninstallNo', () => showRemoveConfirmation(false));
// Remove comes up where "Uninstall the game" was: the second click of a double click on that
// must not remove the game.
onClick('setUninstallYes', (event) => {
  if (!clickMeantFor(removeAskedAt, event.detail, performance.now())) return;
  showRemoveConfirmation(false);
  quietly(bridge.send({ kind: 'uninstall' }));
});
// Only a click meant for the command on show presses it: not the later clicks of a double click,
// nor a click that comes just after the command changed under the pointer.
onClick('barButton', (event) => {
  const command = barCommandPressed(barCommand, event.detail, performance.now());
  if (command !== null) quietly(bridge.send(command));
});
nodes.setLimit.addEventListener('change', () => {
  const limit = Number(nodes.setLimit.value);
  quietly(bridge.setSetting('limit', limit > 0 ? limit : null));
  nodes.setLimit.blur();
});
window.addEventListener('contextmenu', (event) => event.preventDefault());
window.addEventListener('dragstart', (event) => event.preventDefault());

quietly(bridge.onSnapshot(draw));
quietly(bridge.onLauncherUpdate(onLauncherUpdate));
quietly(bridge.snapshot().then(draw));

// "last seen 23:58" must gain its date after midnight even when no snapshot comes.
setInterval(() => {
  if (last !== null) drawServer(last);
}, SERVER_REFRESH_MS);
