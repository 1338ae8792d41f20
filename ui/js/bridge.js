// The page's whole reach into the launcher: eight commands and two events over the object that the
// shell puts on the window before any page script runs. Every function returns a promise; a
// command the launcher refuses rejects with the refusal's text.

const shell = window.__SHELL__;

// A shell that throws instead of rejecting still gives the caller a rejected promise.
function call(command, args) {
  return Promise.resolve().then(() => shell.invoke(command, args));
}

function listen(event, fn) {
  return Promise.resolve().then(() => shell.listen(event, fn));
}

export const snapshot = () => call('snapshot', {});
export const send = (cmd) => call('send', { cmd });
export const chooseFolder = () => call('choose_folder', {});
export const setSetting = (name, value) => call('set_setting', { name, value });
export const openGameFolder = () => call('open_game_folder', {});
export const windowMinimize = () => call('window_minimize', {});
export const windowClose = () => call('window_close', {});
export const postPicture = (id) => call('post_picture', { id });
export const onSnapshot = (fn) => listen('snapshot', fn);
export const onLauncherUpdate = (fn) => listen('launcher-update', fn);
