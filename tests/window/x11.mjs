// The window as the X server and the window manager see it, and real input, through xdotool and
// xprop: what a user's mouse does, not what a script in the page can fake.

import { execFile } from 'node:child_process';
import net from 'node:net';
import { promisify } from 'node:util';
import { waitFor } from './webdriver.mjs';

const run = promisify(execFile);

export async function xdotool(...args) {
  return (await run('xdotool', args.map(String))).stdout.trim();
}

export async function xprop(window, ...atoms) {
  return (await run('xprop', ['-id', String(window), ...atoms])).stdout;
}

// The top-level window of the launcher with this process id.
export function launcherWindow(pid) {
  return waitFor('the launcher window', async () => {
    const found = await xdotool('search', '--all', '--pid', pid, '--name', '^Quarn Launcher$').catch(() => '');
    return found === '' ? undefined : Number(found.split('\n')[0]);
  });
}

// The folder picker's window of the launcher with this process id.
export function pickerWindow(pid) {
  return waitFor('the folder picker', async () => {
    const found = await xdotool('search', '--all', '--onlyvisible', '--pid', pid, '--name', '^Choose the game folder$').catch(() => '');
    return found === '' ? undefined : Number(found.split('\n')[0]);
  });
}

// Position and size in screen pixels.
export async function geometry(window) {
  const fields = Object.fromEntries(
    (await xdotool('getwindowgeometry', '--shell', window)).split('\n').map((line) => line.split('=')),
  );
  return { x: Number(fields.X), y: Number(fields.Y), width: Number(fields.WIDTH), height: Number(fields.HEIGHT) };
}

// Position and size once the window manager has placed the window and given it the focus: a
// click before then may land where the window no longer is, or go to the window manager.
export async function placed(window) {
  let last;
  return waitFor('the window placed and focused', async () => {
    if (Number(await xdotool('getactivewindow')) !== window) return undefined;
    const now = await geometry(window);
    const same = last && JSON.stringify(now) === JSON.stringify(last);
    last = now;
    return same ? now : undefined;
  });
}

export async function screenSize() {
  const [width, height] = (await xdotool('getdisplaygeometry')).split(' ').map(Number);
  return { width, height };
}

// The window manager's idea of the window: normal, or iconic (minimized).
export async function wmState(window) {
  return /window state: (\w+)/.exec(await xprop(window, 'WM_STATE'))?.[1];
}

export async function click(x, y) {
  await xdotool('mousemove', x, y, 'click', '1');
}

// Runs the xdotool command chain `steps` (one process, so that the chain's own delays hold) once
// the window is on top: another test's launcher opens at the same place, and real input goes to
// whichever window is there.
export async function inputOnTop(window, ...steps) {
  await waitFor('the window on top', async () => {
    await xdotool('windowraise', window);
    return (await onTop(window)) ? true : undefined;
  });
  await xdotool(...steps);
}

// What the window shows now, read from the X server with the core protocol's GetImage (no
// WebDriver needed, so it works while the page is gone): {width, height, pixels}, pixels being
// 4 bytes a pixel, row by row. Speaks X11 over the display's local socket; the test display has
// no authorization.
export async function windowImage(window) {
  const { width, height } = await geometry(window);
  const display = /^:(\d+)/.exec(process.env.DISPLAY ?? '')?.[1];
  if (display === undefined) throw new Error(`no local display in DISPLAY=${process.env.DISPLAY}`);
  const socket = net.connect(`/tmp/.X11-unix/X${display}`);
  let received = Buffer.alloc(0);
  let wanted = null;
  const reader = (bytes) =>
    new Promise((resolve, reject) => {
      wanted = { bytes, resolve, reject };
      deliver();
    });
  const deliver = () => {
    if (wanted && received.length >= wanted.bytes) {
      const { bytes, resolve } = wanted;
      wanted = null;
      const chunk = received.subarray(0, bytes);
      received = received.subarray(bytes);
      resolve(chunk);
    }
  };
  socket.on('data', (data) => {
    received = Buffer.concat([received, data]);
    deliver();
  });
  socket.on('error', (error) => wanted?.reject(error));
  try {
    await new Promise((resolve, reject) => {
      socket.once('connect', resolve);
      socket.once('error', reject);
    });
    // Connection set-up: little-endian, protocol 11.0, no authorization.
    const setup = Buffer.alloc(12);
    setup.write('l', 0, 'latin1');
    setup.writeUInt16LE(11, 2);
    socket.write(setup);
    const head = await reader(8);
    if (head[0] !== 1) throw new Error(`the X server refused the connection (${head[0]})`);
    await reader(head.readUInt16LE(6) * 4);
    // GetImage (73), ZPixmap, the whole window, every plane.
    const request = Buffer.alloc(20);
    request.writeUInt8(73, 0);
    request.writeUInt8(2, 1);
    request.writeUInt16LE(5, 2);
    request.writeUInt32LE(window, 4);
    request.writeInt16LE(0, 8);
    request.writeInt16LE(0, 10);
    request.writeUInt16LE(width, 12);
    request.writeUInt16LE(height, 14);
    request.writeUInt32LE(0xffffffff, 16);
    socket.write(request);
    const reply = await reader(32);
    if (reply[0] !== 1) throw new Error(`GetImage failed with X error ${reply[1]}`);
    const pixels = await reader(reply.readUInt32LE(4) * 4);
    if (pixels.length !== width * height * 4) throw new Error(`an image of ${pixels.length} bytes for ${width} by ${height}`);
    return { width, height, pixels };
  } finally {
    socket.destroy();
  }
}

// Where two images of the same size differ by more than `tolerance` in a colour channel: the
// count of such pixels and the box around them ({count: 0} when there are none).
function difference(a, b, tolerance = 0) {
  if (a.width !== b.width || a.height !== b.height) return { count: Infinity };
  const near = (i) => Math.abs(a.pixels[i] - b.pixels[i]) <= tolerance;
  let count = 0;
  let left = a.width;
  let top = a.height;
  let right = -1;
  let bottom = -1;
  for (let i = 0; i < a.pixels.length; i += 4) {
    if (near(i) && near(i + 1) && near(i + 2)) continue;
    count += 1;
    const x = (i / 4) % a.width;
    const y = Math.floor(i / 4 / a.width);
    left = Math.min(left, x);
    top = Math.min(top, y);
    right = Math.max(right, x);
    bottom = Math.max(bottom, y);
  }
  return count === 0 ? { count } : { count, box: { left, top, right, bottom } };
}

// How many pixels differ between two images of the same size.
export function differingPixels(a, b) {
  return difference(a, b).count;
}

// Whether the window is the topmost of the window manager's windows, so that no other test's
// window covers any of it.
async function onTop(window) {
  const { stdout } = await run('xprop', ['-root', '_NET_CLIENT_LIST_STACKING']);
  const ids = /#\s*(.*)$/m.exec(stdout)?.[1] ?? '';
  return Number.parseInt(ids.split(',').at(-1)?.trim() ?? '', 16) === window;
}

// The window's image as the player would see it with the pointer elsewhere: the window is raised
// above the other tests' windows and the pointer moved off it (no hover), then read. The X server
// keeps no picture of a part of a window that another window covers (the other tests' launchers
// open at the same place), and a window that has just come to the top has yet to paint what was
// covered: so an image counts only when the window was on top before and after it was read, and
// when two such reads in a row agree.
export async function shownImage(window) {
  let previous;
  return waitFor('the window on top and painted', async () => {
    await xdotool('windowraise', window);
    await xdotool('mousemove', 0, 0);
    if (!(await onTop(window))) return (previous = undefined);
    const image = await windowImage(window);
    if (!(await onTop(window))) return (previous = undefined);
    const settled = previous !== undefined && differingPixels(image, previous) === 0;
    previous = image;
    return settled ? image : undefined;
  });
}

// How far a colour channel may stray where the same page is drawn again: a new web process may
// smooth the edges of rounded boxes a little otherwise (seen: up to 5 levels, on a few pixels at
// the corners of a tag pill). A page drawn from other content differs by far more.
const REDRAWN_TOLERANCE = 24;

// Waits until the window shows `image` (it may take a moment to paint, and another test's window
// may cover it for a while), as drawn again: every pixel within REDRAWN_TOLERANCE. A time-out
// says where the window still differed.
export async function untilShown(what, window, image, ms = 60000) {
  let last;
  try {
    return await waitFor(what, async () => {
      last = difference(await shownImage(window), image, REDRAWN_TOLERANCE);
      return last.count === 0 ? true : undefined;
    }, ms);
  } catch (error) {
    throw new Error(`${error.message}; ${last?.count} pixels still differed, within ${JSON.stringify(last?.box)}`);
  }
}
