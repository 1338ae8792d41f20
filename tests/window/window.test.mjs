// The launcher's real window under X, driven through WebKitWebDriver and real input (xdotool):
// the page served from quarn://app/, the bridge between page and program, the window's shape,
// the title bar's dragging and buttons, and what a player's clicks on the big button press.
// tests/window/run.sh provides the display, the window manager and the launcher (built with
// -DQUARN_AUTOMATION=ON).
//
// These launchers run without their start-up task (--test-no-start-up): no self-update and no
// session, the window and its commands as they are before the session starts; but for those that
// need a running session and the real input and the X server's picture of the window that this
// file's tests use, one at a time: the page's process killed under it, and the big button's clicks.
// The whole program is tested in program.test.mjs.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { mkdir, mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { bigButtonReady, bigButtonShows, untilSnapshot } from './page.mjs';
import { Driver, Launcher, waitFor, webProcess } from './webdriver.mjs';
import { startWorld } from './world.mjs';
import {
  click, differingPixels, geometry, inputOnTop, launcherWindow, placed, pickerWindow, screenSize, shownImage, untilShown, wmState, xdotool,
  xprop,
} from './x11.mjs';

const WIDTH = 720;
const HEIGHT = 420;
const UPDATE_TEXT = 'Updating the launcher to 9.9.9\u2026';
const NOT_STARTED = "send is not available: the launcher's session has not started";

let driver;
before(async () => {
  driver = await Driver.start();
});
after(async () => {
  await driver?.stop();
});

// Starts a launcher without its start-up task, hands it to `body` and ends it whatever happens.
async function withLauncher(args, body) {
  const launcher = await Launcher.start(driver, ['--test-no-start-up', ...args]);
  try {
    await launcher.until('the page to run', "return window.__SHELL__ && document.readyState === 'complete' ? true : null");
    await body(launcher);
  } finally {
    await launcher.end();
  }
}

const problems = (launcher) => launcher.execute('return window.__QUARN_PROBLEMS__.slice()');

// Returns once the page has painted what it holds.
const nextPaint = (launcher) => launcher.execute('await new Promise((painted) => requestAnimationFrame(() => requestAnimationFrame(painted)));');

// Leaves a picture of the window in QUARN_WINDOW_OUT, once the page has painted what it holds.
async function saveScreenshot(launcher, name) {
  const out = process.env.QUARN_WINDOW_OUT;
  if (!out) return;
  await nextPaint(launcher);
  await mkdir(out, { recursive: true });
  await writeFile(path.join(out, name), await launcher.screenshot());
}

test('the page loads from quarn://app/ without a script error or a policy violation', async () => {
  await withLauncher(['--test-event', 'launcher-update', JSON.stringify(UPDATE_TEXT)], async (launcher) => {
    // The page's own listener got the event that was sent before the page had loaded.
    await launcher.until('the early event on the bar line', "const t = document.getElementById('barLine').textContent; return t === '' ? null : t;");
    const page = await launcher.execute(`return {
      address: location.href,
      title: document.title,
      bar: document.getElementById('barLine').textContent,
      styled: getComputedStyle(document.querySelector('.tb')).height,
      shell: Object.keys(window.__SHELL__).sort(),
      frozen: Object.isFrozen(window.__SHELL__),
    }`);
    assert.deepEqual(page, {
      address: 'quarn://app/index.html',
      title: 'Quarn Launcher',
      bar: UPDATE_TEXT,
      styled: '32px',
      shell: ['invoke', 'listen'],
      frozen: true,
    });
    assert.deepEqual(await problems(launcher), []);
    await saveScreenshot(launcher, 'window-start.png');

    // A snapshot sent through the launcher as the session will send it draws the page; the
    // picture for comparing by eye with the page's own (cd ui && npm run screenshots: the
    // front page). The canned snapshot is the page's demonstration one.
    await launcher.execute(`
      const canned = await (await import('./js/fake-bridge.js')).snapshot();
      await window.__SHELL__.invoke('test_post_event', { name: 'snapshot', payload: canned });`);
    await launcher.until('the snapshot drawn', "return document.getElementById('setVersions').textContent === '' ? null : true");
    assert.deepEqual(await problems(launcher), []);
    await saveScreenshot(launcher, 'window-front-page.png');
  });
});

test('a command reaches the native handler: a refusal rejects with its bare text, an answer may come from another thread', async () => {
  await withLauncher([], async (launcher) => {
    const outcomes = await launcher.execute(`
      const settle = (promise) => promise.then((value) => ({ value }), (error) => ({ error }));
      const shell = window.__SHELL__;
      return Promise.all([
        settle(shell.invoke('snapshot', {})),
        settle(shell.invoke('send', { cmd: { kind: 'install' } })),
        settle(shell.invoke('test_echo', { text: 'Ünïcødé ✕ "quoted"', list: [1, 2.5, null, true], nested: { a: {} } })),
        settle(shell.invoke('test_echo')),
        settle(shell.invoke('no_such_command', {})),
        settle(shell.invoke('test_echo', { big: 1n })).then((outcome) => typeof outcome.error),
      ]);`);
    // Before the session runs, snapshot answers null and send is refused by the shell.
    assert.deepEqual(outcomes, [
      { value: null },
      { error: NOT_STARTED },
      { value: { text: 'Ünïcødé ✕ "quoted"', list: [1, 2.5, null, true], nested: { a: {} } } },
      { value: {} },
      { error: 'the launcher has no command no_such_command' },
      'string',
    ]);
    // The page itself calls snapshot at start and draws nothing from its null.
    assert.deepEqual(await problems(launcher), []);
  });
});

test('a command name or argument that holds NUL is refused whole, never cut short at it', async () => {
  await withLauncher([], async (launcher) => {
    // The last two go past the bridge, as any script of the page could: the arguments' text
    // itself then holds the NUL, where the bridge would have written it as an escape.
    const outcomes = await launcher.execute(`
      const text = (error) => (error instanceof Error ? error.message : String(error));
      const settle = (promise) => promise.then((value) => ({ value }), (error) => ({ error: text(error) }));
      const shell = window.__SHELL__;
      const raw = (command, args) => window.webkit.messageHandlers.quarnInvoke.postMessage({ command, args });
      return Promise.all([
        settle(shell.invoke('snapshot\\u0000junk', {})),
        settle(shell.invoke('test_echo\\u0000', { text: 'echo' })),
        settle(shell.invoke('send', { cmd: { kind: 'move', value: '/games/Quarn\\u0000/elsewhere' } })),
        settle(shell.invoke('send', { cmd: ['move', '\\u0000'] })),
        settle(shell.invoke('post_picture', { id: 'harbour\\u0000' })),
        settle(raw('test_echo', '{"text":"echo"}\\u0000junk')),
        settle(raw('snapshot', '{}\\u0000')),
        settle(shell.invoke('test_echo', { text: 'after \\u0000 escaped' })),
      ]);`);
    const argument = (name, command) => `invalid argument "${name}" of command "${command}": invalid value: a string that holds the character NUL`;
    assert.deepEqual(outcomes, [
      { error: 'a command name cannot hold the character NUL' },
      { error: 'a command name cannot hold the character NUL' },
      { error: argument('cmd', 'send') },
      { error: argument('cmd', 'send') },
      { error: argument('id', 'post_picture') },
      { error: 'the arguments of command "test_echo" cannot hold the character NUL' },
      { error: 'the arguments of command "snapshot" cannot hold the character NUL' },
      // Written as an escape by the bridge, a NUL is JSON like any other text to a command
      // that takes no text from it.
      { value: { text: 'after \u0000 escaped' } },
    ]);
    assert.deepEqual(await problems(launcher), []);
  });
});

test('events sent before the page listens go to the first listener of their name, in order', async () => {
  const early = ['--test-event', 'probe', '{"n":1}', '--test-event', 'probe', JSON.stringify('two " ✕'), '--test-event', 'other', 'null'];
  await withLauncher(early, async (launcher) => {
    const kept = await launcher.execute(`
      const got = (window.__got = { first: [], second: [], other: [] });
      window.__unlistenFirst = await window.__SHELL__.listen('probe', (payload) => got.first.push(payload));
      await window.__SHELL__.listen('probe', (payload) => got.second.push(payload));
      await window.__SHELL__.listen('other', (payload) => got.other.push(payload));
      return structuredClone(got);`);
    assert.deepEqual(kept, { first: [{ n: 1 }, 'two " ✕'], second: [], other: [null] });

    // Once listened to, an event sent from another thread reaches every listener.
    await launcher.execute("return window.__SHELL__.invoke('test_post_event', { name: 'probe', payload: { n: 3 } })");
    await launcher.until('the event for both listeners', 'return window.__got.second.length === 1 ? true : null');
    await launcher.execute("window.__unlistenFirst(); return window.__SHELL__.invoke('test_post_event', { name: 'probe', payload: [4] })");
    await launcher.until('the event for the second listener', 'return window.__got.second.length === 2 ? true : null');
    assert.deepEqual(await launcher.execute('return window.__got'), {
      first: [{ n: 1 }, 'two " ✕', { n: 3 }],
      second: [{ n: 3 }, [4]],
      other: [null],
    });
    assert.deepEqual(await problems(launcher), []);
  });
});

test('a killed web process: the page is loaded again and shows the update text it had', async () => {
  await withLauncher(['--test-event', 'launcher-update', JSON.stringify(UPDATE_TEXT)], async (launcher) => {
    await launcher.until('the update text on the bar line', "return document.getElementById('barLine').textContent === '' ? null : true");
    const window = await launcherWindow(launcher.pid);
    const at = await placed(window);
    await nextPaint(launcher);
    const drawn = await shownImage(window);
    // Marked so that only a new document looks as the page did: a window left with the old
    // document's last picture, or with a blank one, never does.
    await launcher.execute("document.documentElement.style.filter = 'invert(1)'; return true;");
    await nextPaint(launcher);
    assert.ok(differingPixels(await shownImage(window), drawn) > 0, 'the mark shows');

    // WebDriver ends its session when the page's process dies: from here on the window is
    // seen and used through the X server alone.
    const killed = await webProcess(launcher.pid);
    process.kill(killed, 'SIGKILL');
    // Nobody sends the update text again: the window kept it for the new document.
    await untilShown('the page drawn again as it was, update text and all', window, drawn);
    assert.notEqual(await webProcess(launcher.pid), killed);
    // And the page runs: its minimize button minimizes the window.
    await click(at.x + WIDTH - 46 - 23, at.y + 16);
    await waitFor('the window to be minimized', async () => ((await wmState(window)) === 'Iconic' ? true : undefined));
  });
});

// Starts a launcher with its session against the world (`env`: more of its environment), hands
// it to `body` and ends it.
async function withSession(world, body, env = {}) {
  const launcher = await Launcher.start(driver, ['--test-file-host', world.url], { env });
  try {
    await launcher.until('the page to run', "return window.__SHELL__ && document.readyState === 'complete' ? true : null");
    await body(launcher);
  } finally {
    await launcher.end();
  }
}

// For real clicks on the big button, once the window is placed: the button's centre on the screen,
// and a spot in the bar line's column beside it that the pointer goes to after the clicks. From
// then on the page records what reached the big button: each click's count and the word that the
// button showed, and the kinds of the commands that the page sent, taken where the bridge hands
// them to the launcher. Real input reaches the page in order, so once the pointer's move to the
// spot has come, every click before it has been handled (a click on a disabled button leaves no
// click at all).
async function watchBigButton(launcher, window) {
  const at = await placed(window);
  const spots = await launcher.execute(`
    const centre = (node) => {
      const box = node.getBoundingClientRect();
      return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
    };
    const spots = { button: centre(document.getElementById('barButton')), marker: centre(document.querySelector('.foot > .grow')) };
    const watch = (window.__bigButton = { clicks: [], sent: [], marked: false });
    const handler = window.webkit.messageHandlers.quarnInvoke;
    const post = handler.postMessage;
    handler.postMessage = function (message) {
      if (message.command === 'send') watch.sent.push(JSON.parse(message.args).cmd.kind);
      return post.call(this, message);
    };
    window.addEventListener('click', (event) => {
      if (event.target.id === 'barButton') watch.clicks.push({ detail: event.detail, word: event.target.textContent });
    }, true);
    window.addEventListener('mousemove', (event) => {
      if (Math.abs(event.clientX - spots.marker.x) <= 1 && Math.abs(event.clientY - spots.marker.y) <= 1) watch.marked = true;
    }, true);
    return spots;`);
  const onScreen = ({ x, y }) => ({ x: at.x + x, y: at.y + y });
  return { button: onScreen(spots.button), marker: onScreen(spots.marker) };
}

// What reached the big button, once the pointer has come to the marker spot: {clicks, sent}; or
// {ended: exit code} when the launcher ended first (it closes when it starts the game).
const bigButtonSeen = (launcher) =>
  waitFor('the clicks handled', async () => {
    const ended = await readFile(path.join(launcher.folder, 'exit'), 'utf8').catch(() => '');
    if (ended !== '') return { ended: Number(ended) };
    const script = 'const watch = window.__bigButton; return watch.marked ? { clicks: watch.clicks, sent: watch.sent } : null';
    return (await launcher.execute(script)) ?? undefined;
  });

describe('under a running session', () => {
  let world;
  before(async () => {
    world = await startWorld();
  });
  after(async () => {
    await world?.stop();
  });

  test('the folder picker opens on the folder that holds the game folder', async () => {
    await withSession(world, async (launcher) => {
      const folder = await launcher.until('the first snapshot', "return window.__SHELL__.invoke('snapshot', {}).then((s) => (s === null ? null : s.settings.gameFolder))");
      const holder = path.dirname(folder);
      // Nothing is installed: the game folder is not there yet, the folder that holds it is.
      await mkdir(holder, { recursive: true });
      await launcher.execute("window.__choice = window.__SHELL__.invoke('choose_folder', {}); return true;");
      const picker = await pickerWindow(launcher.pid);
      await waitFor('the picker to have the focus', async () => (Number(await xdotool('getactivewindow')) === picker ? true : undefined));
      // Accepted as it opened, the picker answers the folder that it shows.
      await xdotool('key', 'Return');
      assert.equal(await launcher.execute('return await window.__choice'), holder);
    });
  });

  test('a killed web process: the page comes back drawn from the latest snapshot, and its big button installs the game', async () => {
    await withSession(world, async (launcher) => {
      // The session's snapshot drawn: the server online, the news with the lead post's picture,
      // and INSTALL with the bar line of the game folder.
      await launcher.until(
        'the world drawn',
        `const img = document.querySelector('.cardn.lead img');
         return img && img.complete && document.getElementById('srvState').textContent === 'Online'
           && document.getElementById('barButton').textContent === 'INSTALL' ? true : null`,
      );
      const button = await launcher.execute("const box = document.getElementById('barButton').getBoundingClientRect(); return { x: box.x + box.width / 2, y: box.y + box.height / 2 };");
      const window = await launcherWindow(launcher.pid);
      const at = await placed(window);
      await nextPaint(launcher);
      const drawn = await shownImage(window);
      await launcher.execute("document.documentElement.style.filter = 'invert(1)'; return true;");
      await nextPaint(launcher);
      assert.ok(differingPixels(await shownImage(window), drawn) > 0, 'the mark shows');

      // WebDriver ends its session with the page's process: the rest goes through X alone.
      process.kill(await webProcess(launcher.pid), 'SIGKILL');
      // The new document asked for the latest snapshot and drew it, pictures and all.
      await untilShown('the page drawn again from the latest snapshot', window, drawn);
      // Its big button sends what the snapshot's bar says: the game installs.
      await click(at.x + Math.round(button.x), at.y + Math.round(button.y));
      const game = path.join(launcher.env.XDG_DATA_HOME, 'Programs/Quarn/Game/Quarn.exe');
      await waitFor('the game installed', async () => ((await stat(game).catch(() => null)) ? true : undefined), 120000);
    });
  });

  test('a double click on INSTALL installs: its second click does not pause the download that the first started', async () => {
    await withSession(world, async (launcher) => {
      await bigButtonReady(launcher, 'INSTALL');
      // At 1 MB/s the download of about 6 MB runs long enough to be seen running.
      await launcher.execute("return window.__SHELL__.invoke('set_setting', { name: 'limit', value: 1048576 })");
      const window = await launcherWindow(launcher.pid);
      const { button, marker } = await watchBigButton(launcher, window);
      await inputOnTop(window, 'mousemove', button.x, button.y, 'click', '--repeat', 2, '--delay', 100, 1, 'mousemove', marker.x, marker.y);
      const seen = await bigButtonSeen(launcher);
      assert.equal(seen.ended, undefined, `the launcher ended with exit code ${seen.ended}`);
      assert.equal(seen.clicks[0]?.word, 'INSTALL', JSON.stringify(seen.clicks));
      assert.deepEqual(seen.sent, ['install'], `clicks: ${JSON.stringify(seen.clicks)}`);
      const running = await untilSnapshot(launcher, 'the download running', (s) => s.bar.kind === 'downloading' && s.bar.done > 0);
      assert.equal(running.bar.paused, false);
      await untilSnapshot(launcher, 'the download going on', (s) => s.bar.kind === 'downloading' && !s.bar.paused && s.bar.done > running.bar.done);
      await bigButtonShows(launcher, 'PAUSE');
    });
  });
});

describe('under a running session on a fast line', () => {
  let world;
  before(async () => {
    // A build of about 100 KB installs in a moment.
    world = await startWorld({ mebibyte: 1024 });
  });
  after(async () => {
    await world?.stop();
  });

  test('two single clicks on INSTALL 300 ms apart press INSTALL alone, not the PAUSE or the PLAY that the fast install brought', async () => {
    const folder = await mkdtemp(path.join(os.tmpdir(), 'quarn-game-start-'));
    const started = path.join(folder, 'record');
    try {
      await withSession(world, async (launcher) => {
        await bigButtonReady(launcher, 'INSTALL');
        const window = await launcherWindow(launcher.pid);
        const { button, marker } = await watchBigButton(launcher, window);
        // Two single clicks: the second lands 40 px aside, farther than a double click may stray.
        await inputOnTop(
          window,
          'mousemove', button.x - 20, button.y, 'click', 1,
          'sleep', 0.3,
          'mousemove', button.x + 20, button.y, 'click', 1,
          'mousemove', marker.x, marker.y,
        );
        const seen = await bigButtonSeen(launcher);
        const gameStarted = await stat(started).then(() => true, () => false);
        assert.equal(seen.ended, undefined, `the launcher ended with exit code ${seen.ended}; the game was${gameStarted ? '' : ' not'} started`);
        assert.equal(seen.clicks[0]?.word, 'INSTALL', JSON.stringify(seen.clicks));
        assert.deepEqual(seen.sent, ['install'], `clicks: ${JSON.stringify(seen.clicks)}`);
        await untilSnapshot(launcher, 'the game up to date', (s) => s.bar.kind === 'ready');
        await bigButtonShows(launcher, 'PLAY');
        // The game was not started, and the launcher, which closes when it starts the game, runs on.
        await assert.rejects(stat(started), { code: 'ENOENT' });
        await assert.rejects(readFile(path.join(launcher.folder, 'exit')), { code: 'ENOENT' });
      }, { QUARN_TEST_GAME_RECORD: started });
    } finally {
      await rm(folder, { recursive: true, force: true });
    }
  });
});

test('the page gets its own files with the policy, and nothing from the network', async () => {
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push(request.url);
    response.end('reached');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const outside = `http://127.0.0.1:${server.address().port}/`;
  try {
    await withLauncher([], async (launcher) => {
      const seen = await launcher.execute(`
        const outside = arguments[0];
        const head = (address) => fetch(address).then((response) =>
          [response.status, response.headers.get('content-type'), response.headers.get('content-security-policy')]);
        const result = {
          script: await head('quarn://app/js/view.js'),
          style: await head('quarn://app/launcher.css'),
          root: await head('quarn://app/'),
          missing: await head('quarn://app/nope.js'),
          fetched: await fetch(outside).then(() => 'fetched', () => 'refused'),
          picture: await new Promise((resolve) => {
            const picture = new Image();
            picture.onload = () => resolve('loaded');
            picture.onerror = () => resolve('refused');
            picture.src = outside + 'picture.png';
          }),
          opened: String(window.open(outside)),
        };
        location.href = outside;
        return result;`, outside);
      const policy = "default-src 'self'; img-src 'self' data:";
      assert.deepEqual(seen, {
        script: [200, 'text/javascript; charset=utf-8', policy],
        style: [200, 'text/css; charset=utf-8', policy],
        root: [200, 'text/html; charset=utf-8', policy],
        missing: [404, 'text/plain; charset=utf-8', policy],
        fetched: 'refused',
        picture: 'refused',
        opened: 'null',
      });
      // The navigation away was refused: the page is still there, and still the same document.
      // A refused navigation leaves nothing to wait for: give an accepted one time to happen.
      await new Promise((resolve) => setTimeout(resolve, 500));
      assert.equal(await launcher.execute('return location.href'), 'quarn://app/index.html');
      const found = await problems(launcher);
      assert.deepEqual(
        found.map((problem) => problem.replace(outside, 'OUTSIDE/')),
        ['policy violation: connect-src OUTSIDE/', 'policy violation: img-src OUTSIDE/picture.png'],
      );
    });
  } finally {
    await new Promise((resolve) => server.close(resolve));
  }
  assert.deepEqual(requests, []);
});

test('the window: 720 by 420, centred, without decoration or resizing, titled "Quarn Launcher"', async () => {
  await withLauncher([], async (launcher) => {
    const window = await launcherWindow(launcher.pid);
    const screen = await screenSize();
    assert.deepEqual(await geometry(window), {
      x: Math.floor((screen.width - WIDTH) / 2),
      y: Math.floor((screen.height - HEIGHT) / 2),
      width: WIDTH,
      height: HEIGHT,
    });
    const properties = await xprop(window, 'WM_NAME', '_NET_FRAME_EXTENTS', '_NET_WM_ALLOWED_ACTIONS', 'WM_NORMAL_HINTS');
    assert.match(properties, /WM_NAME\(\w+\) = "Quarn Launcher"/);
    // The window manager draws no frame or title bar around it.
    assert.match(properties, /_NET_FRAME_EXTENTS\(CARDINAL\) = 0, 0, 0, 0/);
    assert.match(properties, /minimum size: 720 by 420/);
    assert.match(properties, /maximum size: 720 by 420/);
    const actions = /_NET_WM_ALLOWED_ACTIONS\(ATOM\) = (.*)/.exec(properties)[1].split(', ');
    for (const action of ['_NET_WM_ACTION_MOVE', '_NET_WM_ACTION_MINIMIZE', '_NET_WM_ACTION_CLOSE']) {
      assert.ok(actions.includes(action), action);
    }
    for (const action of ['_NET_WM_ACTION_MAXIMIZE_HORZ', '_NET_WM_ACTION_MAXIMIZE_VERT', '_NET_WM_ACTION_RESIZE']) {
      assert.ok(!actions.includes(action), action);
    }
    // The page fills the window exactly.
    assert.deepEqual(await launcher.execute('return [innerWidth, innerHeight]'), [WIDTH, HEIGHT]);
  });
});

test('dragging the title bar moves the window; a press on its buttons does not', async () => {
  await withLauncher([], async (launcher) => {
    const window = await launcherWindow(launcher.pid);
    const start = await placed(window);
    const moveBy = { x: 120, y: 64 };
    const from = { x: start.x + 150, y: start.y + 16 };

    await xdotool('mousemove', from.x, from.y, 'mousedown', '1');
    try {
      // The press goes through the page to the launcher and on to the window manager; the
      // window follows the pointer from the moment the window manager has taken it.
      await waitFor('the window to follow the pointer', async () => {
        await xdotool('mousemove', from.x + moveBy.x - 1, from.y + moveBy.y);
        await xdotool('mousemove', from.x + moveBy.x, from.y + moveBy.y);
        const now = await geometry(window);
        return now.x === start.x + moveBy.x && now.y === start.y + moveBy.y ? true : undefined;
      }, 10000);
    } finally {
      await xdotool('mouseup', '1');
    }

    // Pressing the minimize button and moving away drags nothing (and, released elsewhere, the
    // press is no click either).
    const moved = await geometry(window);
    const button = { x: moved.x + WIDTH - 46 - 23, y: moved.y + 16 };
    await xdotool('mousemove', button.x, button.y, 'mousedown', '1');
    for (let i = 0; i < 20; i += 1) await xdotool('mousemove', button.x - 60 - (i % 2), button.y + 100);
    await xdotool('mouseup', '1');
    assert.deepEqual(await geometry(window), moved);
    assert.equal(await wmState(window), 'Normal');
  });
});

test('the minimize button minimizes the window, and the window reports it and its return', async () => {
  await withLauncher([], async (launcher) => {
    const window = await launcherWindow(launcher.pid);
    await launcher.execute(`
      window.__windowEvents = [];
      await window.__SHELL__.listen('test-window-event', (event) => window.__windowEvents.push(event));`);
    const at = await placed(window);
    await click(at.x + WIDTH - 46 - 23, at.y + 16);
    await waitFor('the window to be minimized', async () => ((await wmState(window)) === 'Iconic' ? true : undefined));
    await launcher.until('the minimized report', "return window.__windowEvents.some((e) => e.event === 'minimized') ? true : null");

    await launcher.execute("window.__presented = window.__SHELL__.invoke('test_present', {}); return true;");
    await waitFor('the window to be back', async () => ((await wmState(window)) === 'Normal' ? true : undefined));
    const events = await launcher.until('the restored report', "return window.__windowEvents.some((e) => e.event === 'restored') ? window.__windowEvents : null");
    const minimized = events.find((event) => event.event === 'minimized');
    const restored = events.find((event) => event.event === 'restored');
    assert.deepEqual([minimized, restored], [
      { event: 'minimized', minimized: true },
      { event: 'restored', minimized: false },
    ]);
    assert.ok(events.indexOf(minimized) < events.indexOf(restored));
    // Nothing but the kinds the hook reports, and no move or resize was made.
    assert.deepEqual(
      [...new Set(events.map((event) => event.event))].filter((kind) => !['minimized', 'restored', 'focused', 'unfocused'].includes(kind)),
      [],
    );
  });
});

test('the close button ends the program with exit code 0', async () => {
  await withLauncher([], async (launcher) => {
    const window = await launcherWindow(launcher.pid);
    const at = await placed(window);
    await click(at.x + WIDTH - 23, at.y + 16);
    assert.equal(await launcher.exitCode(), 0);
  });
});

test('the folder picker: modal over the window, it answers the folder typed into it, or null when cancelled', async () => {
  const base = await mkdtemp(path.join(os.tmpdir(), 'quarn-picker-'));
  const chosen = path.join(base, 'Quarn Games');
  await mkdir(chosen);
  try {
    await withLauncher([], async (launcher) => {
      const window = await launcherWindow(launcher.pid);
      const open = async () => {
        await launcher.execute("window.__choice = window.__SHELL__.invoke('choose_folder', {}); return true;");
        const picker = await pickerWindow(launcher.pid);
        await waitFor('the picker to have the focus', async () => (Number(await xdotool('getactivewindow')) === picker ? true : undefined));
        return picker;
      };

      const picker = await open();
      const properties = await xprop(picker, 'WM_TRANSIENT_FOR', '_NET_WM_STATE');
      assert.match(properties, new RegExp(`WM_TRANSIENT_FOR\\(WINDOW\\): window id # 0x${window.toString(16)}\\b`));
      assert.match(properties, /_NET_WM_STATE_MODAL/);
      // The command waits for the player without holding up the window: the page's other
      // commands are answered meanwhile.
      assert.deepEqual(await launcher.execute("return window.__SHELL__.invoke('test_echo', { alive: true })"), { alive: true });
      // The location entry, opened by its key first: typed ahead, the path's first letters
      // would go to the entry's opening.
      await xdotool('key', 'ctrl+l');
      await xdotool('type', '--delay', '30', `${chosen}/`);
      await xdotool('key', 'Return');
      assert.equal(await launcher.execute('return await window.__choice'), chosen);

      await open();
      await xdotool('key', 'Escape');
      assert.equal(await launcher.execute('return await window.__choice'), null);
      assert.deepEqual(await problems(launcher), []);
    });
  } finally {
    await rm(base, { recursive: true, force: true });
  }
});

test('no launcher reported a sanitizer error', () => {
  assert.doesNotMatch(driver.output, /ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer/);
});
