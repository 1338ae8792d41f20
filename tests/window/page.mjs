// The launcher's page as the window tests read it: the session's latest snapshot, and the big
// button's word.

import { setTimeout as sleep } from 'node:timers/promises';
import { PRESS_SETTLE_MS } from '../../ui/js/view.js';
import { waitFor } from './webdriver.mjs';

export const snapshot = (launcher) => launcher.execute("return window.__SHELL__.invoke('snapshot', {})");

// Waits until the latest snapshot passes `check`, and answers it.
export async function untilSnapshot(launcher, what, check, ms = 60000) {
  let latest;
  try {
    return await waitFor(what, async () => {
      latest = await snapshot(launcher);
      return latest !== null && check(latest) ? latest : undefined;
    }, ms);
  } catch (error) {
    throw new Error(`${error.message}; the bar: ${JSON.stringify(latest?.barText ?? latest)}`);
  }
}

export const bigButtonShows = (launcher, word) =>
  launcher.until(`${word} on the big button`, "return document.getElementById('barButton').textContent === arguments[0] ? true : null", word);

// The big button presses only a command that it has shown for PRESS_SETTLE_MS: the page drew the
// word before the test saw it, so that long after seeing it the button takes a click.
export async function bigButtonReady(launcher, word) {
  await bigButtonShows(launcher, word);
  await sleep(PRESS_SETTLE_MS);
}
