// A small window-like world in which the real scripts/bridge.js runs, one document at a time.
import fs from "node:fs";
import vm from "node:vm";

export const DOMAIN = "velmo.test";
export const START = "https://app.velmo.test/app/kdx?standalone=1&sv=1.0.0.2";

const SOURCE = fs
  .readFileSync(new URL("../../scripts/bridge.js", import.meta.url), "utf8")
  .replaceAll("@PLATFORM_DOMAIN@", DOMAIN);

// Session storage of one window and origin; it outlives the documents loaded in it.
export class MemoryStorage {
  constructor(items = {}) {
    this.items = new Map(Object.entries(items));
  }
  getItem(key) {
    return this.items.has(key) ? this.items.get(key) : null;
  }
  setItem(key, value) {
    this.items.set(key, String(value));
  }
}

// A page API whose calls are recorded and whose replies the test decides.
export class FakeIpc {
  constructor(reply = () => Promise.resolve(true)) {
    this.calls = [];
    this.reply = reply;
  }
  invoke(command, args) {
    this.calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
    return this.reply(command, args);
  }
  named(command) {
    return this.calls.filter((c) => c.command === command);
  }
}

export function fakeSource() {
  const posted = [];
  return { posted, postMessage: (message, target) => posted.push({ message: structuredClone(message), target }) };
}

// One document. Options:
//   href, referrer: the document's address and referrer;
//   panelUrl: the value the shell's prefix gives __QV_PANEL_URL (undefined: not defined);
//   storage: a MemoryStorage, or a function that throws (storage refused);
//   ipc: a FakeIpc, or null for no page API;
//   subframe: true when the document is below the top-level frame;
//   now: the page clock's milliseconds;
//   origin: the document's origin (default: that of href).
export function loadDocument(opts = {}) {
  const href = opts.href ?? START;
  const replaced = [];
  const listeners = [];
  const posted = [];
  const win = {
    URL,
    Date: { now: () => opts.now ?? 0 },
    location: {
      href,
      origin: opts.origin ?? new URL(href).origin,
      replace: (url) => replaced.push(String(url)),
    },
    document: { referrer: opts.referrer ?? "" },
    addEventListener: (type, fn) => listeners.push({ type, fn }),
    postMessage: (message, target) => posted.push({ message: structuredClone(message), target }),
  };
  win.window = win;
  win.top = opts.subframe ? {} : win;
  if (opts.panelUrl !== undefined) win.__QV_PANEL_URL = opts.panelUrl;
  if (opts.ipc) win.__VELMO_IPC__ = opts.ipc;
  if (typeof opts.storage === "function") {
    Object.defineProperty(win, "sessionStorage", { get: opts.storage });
  } else if (opts.storage) {
    win.sessionStorage = opts.storage;
  }
  if (opts.tamper) opts.tamper(win);
  const context = vm.createContext(win);
  const run = () => vm.runInContext(SOURCE, context, { filename: "bridge.js" });
  run();
  return {
    win,
    replaced,
    posted,
    listeners: (type) => listeners.filter((l) => l.type === type),
    runAgain: run,
    // Delivers a message event to the document's listeners, as the browser would.
    message: (data, origin, source) => {
      for (const l of listeners) if (l.type === "message") l.fn({ data, origin, source });
    },
  };
}

// Lets pending promise reactions of the page run.
export function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}
