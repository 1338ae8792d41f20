/*
 * Supplies the script that joins the page to the native shell over three WebKit message handlers.
 * It defines window.__SHELL__ with invoke and listen, and window.__quarnShellReceive through which
 * the native side pushes events. It posts to quarnReady last, once those globals exist. invoke
 * posts a command with its arguments as JSON text and parses the answer. Events that arrive before
 * any listener are kept per name until one listens.
 */
#include "app/shell/bridge_script.h"

namespace quarn {

// invoke sends {} for undefined arguments, and it rejects with plain text, never an Error object,
// both for bad input and for native refusals. When more than 64 payloads wait under one name, the
// oldest is dropped. listen hands the waiting payloads to the first handler registered after they
// arrived, then discards them, and it resolves to an unsubscribe function. receive loops over a
// copy of the listener list, so a handler that unsubscribes during delivery makes no other handler
// miss the payload. The globals are frozen and cannot be redefined. The drag handler ignores
// untrusted events, buttons other than the left one, and presses on a button inside the region.
std::string_view bridge_script() {
    // Kept per name until a listener comes, as PendingEvents keeps them on the native side.
    return R"js((() => {
  'use strict';
  const KEPT_PER_NAME = 64;
  const handlers = window.webkit.messageHandlers;
  const invokeHandler = handlers.quarnInvoke;
  const readyHandler = handlers.quarnReady;
  const dragHandler = handlers.quarnDrag;
  const listeners = new Map();
  const kept = new Map();

  const bareText = (error) => (error instanceof Error ? error.message : String(error));
  // A listener that throws does not stop the others; its error still reaches the console.
  const report = (error) => setTimeout(() => { throw error; });
  const deliver = (handler, payload) => {
    try {
      handler(payload);
    } catch (error) {
      report(error);
    }
  };

  function invoke(command, args) {
    if (typeof command !== 'string') return Promise.reject('the command name must be a text');
    let argsJson;
    try {
      argsJson = JSON.stringify(args === undefined ? {} : args);
    } catch (error) {
      return Promise.reject(bareText(error));
    }
    if (typeof argsJson !== 'string') return Promise.reject('the arguments must be JSON');
    return invokeHandler.postMessage({ command, args: argsJson }).then(
      (answer) => JSON.parse(answer),
      (error) => Promise.reject(bareText(error)),
    );
  }

  function listen(event, handler) {
    if (typeof event !== 'string') return Promise.reject('the event name must be a text');
    if (typeof handler !== 'function') return Promise.reject('the event handler must be a function');
    let list = listeners.get(event);
    if (list === undefined) listeners.set(event, (list = []));
    const entry = { handler };
    list.push(entry);
    const early = kept.get(event);
    if (early !== undefined) {
      kept.delete(event);
      for (const payload of early) deliver(handler, payload);
    }
    return Promise.resolve(() => {
      const at = list.indexOf(entry);
      if (at >= 0) list.splice(at, 1);
    });
  }

  function receive(name, payloadJson) {
    let payload;
    try {
      payload = JSON.parse(payloadJson);
    } catch (error) {
      report(error);
      return;
    }
    const list = listeners.get(name);
    if (list !== undefined && list.length > 0) {
      for (const { handler } of [...list]) deliver(handler, payload);
      return;
    }
    let early = kept.get(name);
    if (early === undefined) kept.set(name, (early = []));
    if (early.length >= KEPT_PER_NAME) early.shift();
    early.push(payload);
  }

  const fixed = (value) => ({ value, writable: false, enumerable: false, configurable: false });
  Object.defineProperty(window, '__SHELL__', fixed(Object.freeze({ invoke, listen })));
  Object.defineProperty(window, '__quarnShellReceive', fixed(receive));

  window.addEventListener('mousedown', (event) => {
    if (!event.isTrusted || event.button !== 0 || !(event.target instanceof Element)) return;
    const region = event.target.closest('[data-drag-region]');
    if (region === null) return;
    const button = event.target.closest('button');
    if (button !== null && region.contains(button)) return;
    dragHandler.postMessage(null);
  }, true);

  readyHandler.postMessage(null);
})();
)js";
}

}  // namespace quarn
