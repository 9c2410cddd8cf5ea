/*
 * Builds the page side of the bridge: the fixed script body is wrapped in an arrow function that
 * first binds `post` and `secret`, so every message `invoke` sends carries the secret, the load's
 * token, a fresh id, the command and its arguments (an empty object when none are given). Each
 * promise waits in `pending` until the host calls `settle` with the same token and id. Host events
 * arrive through `dispatchEvent`, which calls every handler registered by `listen` and logs any
 * handler that throws. Both objects are frozen and defined as non-writable, non-configurable
 * window properties. The body also routes `_blank` web, mail and phone links, `alert` and
 * `Notification` through host commands.
 */
#include "core/bridge.h"

namespace qm {
namespace {

// The page side of the bridge. It runs before any of the page's own code, once per page load.
// Each load draws its own token, so answers meant for a page that has since reloaded are
// dropped by the new page.
constexpr std::string_view kBridgeScript = R"JS(
  if (window.__QM_HOST_INTERNALS__) return;
  const randomToken = () => {
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  };
  const token = randomToken();
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try {
      post(JSON.stringify({ secret, token, id, cmd: String(cmd), args: args ?? {} }));
    } catch (error) {
      pending.delete(id);
      reject(String((error && error.message) || error));
    }
  });

  const settle = (callToken, id, ok, value) => {
    if (callToken !== token) return;
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value); else call.reject(value);
  };

  const dispatchEvent = (event, payload) => {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const handler of Array.from(handlers.values())) {
      try { handler({ event, payload }); } catch (error) { console.error(error); }
    }
  };

  let nextListener = 1;
  const listen = async (event, handler) => {
    const id = nextListener++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    await invoke('event.listen', { event });
    return () => {
      const handlers = listeners.get(event);
      if (handlers) handlers.delete(id);
      invoke('event.unlisten', { event }).catch(() => {});
    };
  };

  const windowCall = (op) => (args) => invoke('window.' + op, args);
  const windowOps = ['show', 'hide', 'setFocus', 'unminimize', 'toggleMaximize', 'title',
    'theme', 'isVisible', 'isFocused', 'isMinimized', 'isMaximized', 'isFullscreen',
    'isDecorated', 'isResizable', 'isClosable', 'isMaximizable', 'isMinimizable',
    'isAlwaysOnTop', 'isEnabled', 'scaleFactor', 'innerPosition', 'outerPosition',
    'innerSize', 'outerSize', 'cursorPosition', 'currentMonitor', 'primaryMonitor',
    'availableMonitors', 'monitorFromPoint', 'getAllWindows'];
  const currentWindow = { label: 'main' };
  for (const op of windowOps) currentWindow[op] = windowCall(op);

  const store = (name) => {
    const call = (op, args) => invoke('store.' + op, { name, ...args });
    return {
      name,
      get: (key) => call('get', { key }),
      set: (key, value) => call('set', { key, value }),
      has: (key) => call('has', { key }),
      delete: (key) => call('delete', { key }),
      clear: () => call('clear'),
      keys: () => call('keys'),
      entries: () => call('entries'),
      length: () => call('length'),
      reload: () => call('reload'),
      save: () => call('save'),
    };
  };

  const freeze = (o) => Object.freeze(o);
  const internals = freeze({ invoke, settle, dispatchEvent, token });
  const host = freeze({
    invoke,
    window: freeze({ getCurrent: () => currentWindow, ...currentWindow }),
    event: freeze({
      listen,
      emit: (event, payload) => invoke('event.emit', { event, payload }),
      emitTo: (target, event, payload) => invoke('event.emitTo', { target, event, payload }),
    }),
    app: freeze({
      getVersion: () => invoke('app.version'),
      getName: () => invoke('app.name'),
      getIdentifier: () => invoke('app.identifier'),
      getBundleType: () => invoke('app.bundleType'),
      getHostVersion: () => invoke('app.hostVersion'),
    }),
    store: freeze({ load: async (name) => { await invoke('store.load', { name }); return store(name); } }),
    dialog: freeze({
      message: (message, options) => invoke('dialog.message', { message, ...options }),
      open: (options) => invoke('dialog.open', options),
      save: (options) => invoke('dialog.save', options),
    }),
    notification: freeze({
      isPermissionGranted: () => invoke('notification.isPermissionGranted'),
      requestPermission: () => invoke('notification.requestPermission'),
      sendNotification: (options) =>
        invoke('notification.notify', typeof options === 'string' ? { title: options } : options),
      schedule: (options) => invoke('notification.schedule', options),
      pending: () => invoke('notification.getPending'),
      cancel: (ids) => invoke('notification.cancel', { ids }),
      active: () => invoke('notification.getActive'),
      removeActive: (ids) => invoke('notification.removeActive', { ids }),
      createChannel: (channel) => invoke('notification.createChannel', channel),
      removeChannel: (id) => invoke('notification.deleteChannel', { id }),
      channels: () => invoke('notification.listChannels'),
      registerActionTypes: (types) => invoke('notification.registerActionTypes', { types }),
      onAction: async (handler) => {
        await invoke('notification.registerListener', { event: 'actionPerformed' });
        return listen('notification:action-performed', (event) => handler(event.payload));
      },
    }),
    shell: freeze({ open: (path) => invoke('shell.open', { path }) }),
    process: freeze({
      exit: (code) => invoke('process.exit', { code: code ?? 0 }),
      relaunch: () => invoke('process.restart'),
    }),
    updater: freeze({
      check: () => invoke('updater.check'),
      downloadAndInstall: () => invoke('updater.downloadAndInstall'),
    }),
  });
  const define = (name, value) =>
    Object.defineProperty(window, name, { value, writable: false, configurable: false });
  define('__QM_HOST_INTERNALS__', internals);
  define('__QM_HOST__', host);

  // Shell: external links leave the window for the system's handler.
  document.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    const link = event.target && event.target.closest ? event.target.closest('a') : null;
    if (!link || link.target !== '_blank') return;
    const href = link.href || '';
    if (!/^(https?:\/\/|mailto:|tel:)/i.test(href)) return;
    event.preventDefault();
    invoke('shell.open', { path: href }).catch(() => {});
  }, true);

  // Dialogs: the page's alert becomes a native message box.
  window.alert = (message) => {
    invoke('dialog.message', { message: message === undefined ? '' : String(message) })
      .catch(() => {});
  };

  // Notifications: the page's Notification object, backed by the host. A click on a shown
  // notification reaches the object that made it.
  const shownNotifications = new Map();
  let clicksHeard = null;
  const hearClicks = () => {
    if (!clicksHeard) {
      clicksHeard = invoke('notification.registerListener', { event: 'actionPerformed' })
        .then(() => listen('notification:action-performed', ({ payload }) => {
          const shown = payload && payload.notification &&
            shownNotifications.get(payload.notification.id);
          if (shown && payload.actionId === 'default') shown.fire('click');
        }));
    }
    return clicksHeard;
  };
  class HostNotification extends EventTarget {
    static permission = 'default';
    static async requestPermission(callback) {
      let state = 'denied';
      try { state = await invoke('notification.requestPermission'); } catch (error) {}
      HostNotification.permission = state;
      if (typeof callback === 'function') callback(state);
      return state;
    }
    constructor(title, options = {}) {
      super();
      this.title = String(title);
      this.body = options.body ?? '';
      this.tag = options.tag ?? '';
      this.icon = options.icon ?? '';
      this.data = options.data ?? null;
      this.onclick = null; this.onshow = null; this.onerror = null; this.onclose = null;
      this.hostId = null;
      hearClicks()
        .then(() => invoke('notification.notify', { title: this.title, body: this.body }))
        .then((id) => { this.hostId = id; shownNotifications.set(id, this); this.fire('show'); })
        .catch(() => this.fire('error'));
    }
    fire(type) {
      const event = new Event(type);
      this.dispatchEvent(event);
      const handler = this['on' + type];
      if (typeof handler === 'function') handler.call(this, event);
    }
    close() {
      if (this.hostId === null) return;
      shownNotifications.delete(this.hostId);
      invoke('notification.removeActive', { ids: [this.hostId] })
        .then(() => this.fire('close'))
        .catch(() => {});
    }
  }
  invoke('notification.isPermissionGranted')
    .then((granted) => { if (granted) HostNotification.permission = 'granted'; })
    .catch(() => {});
  window.Notification = HostNotification;
)JS";

}  // namespace

// `postExpression` is pasted in verbatim, so it must be a complete JS expression. The secret goes
// through a JSON dump, which turns it into a quoted, escaped string literal. Both constants are
// declared before the body on purpose: the body calls `notification.isPermissionGranted` as it
// finishes, and that reaches `post` and `secret` at once, so declaring them later would throw a
// ReferenceError. The body's leading `return` is legal only inside this function, and it makes a
// second injection into the same window do nothing.
std::string bridgeScript(std::string_view postExpression, std::string_view secret) {
  // The secret lives only in this closure: the page's objects never hold it.
  return "(() => {\n  const post = " + std::string(postExpression) +
         ";\n  const secret = " + nlohmann::json(std::string(secret)).dump() + ";\n" +
         std::string(kBridgeScript) + "})();\n";
}

}  // namespace qm
