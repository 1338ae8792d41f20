// The window as the X server and the window manager see it, and real input, through xdotool and
// xprop: what a user's mouse does, not what a script in the page can fake.

import { execFile } from 'node:child_process';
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
