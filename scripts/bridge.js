// Desktop bridge and launcher guard, injected at document start into every window the shell builds.
// The shell writes the page globals (__QV_PANEL_URL, in the main window also __QV_BOOT_LANG) in
// front of this text. Each half lives in its own closure with its own install flag, so a failure in
// one never touches the other, and running the text twice in one document changes nothing.

// Desktop bridge: marks the page as running in the shell and answers the panel's speech messages,
// which the panel posts to its parent frame (in a top-level window, the window itself).
(function () {
  "use strict";
  try {
    var w = window;
    if (w.__VELMO_DESKTOP_BRIDGE_INSTALLED__) return;
    w.__VELMO_DESKTOP_BRIDGE_INSTALLED__ = true;
    w.__VELMO_DESKTOP__ = true;

    var PREFIX = "velmo.tts.";
    var TEXT_LIMIT = 400;
    var DEFAULT_LANG = "fa-IR";
    var PLATFORM_DOMAIN = "@PLATFORM_DOMAIN@";

    var probeStarted = false;
    var speechAvailable = false;

    function trustedOrigin(origin) {
      try {
        if (origin === w.location.origin) return true;
        var host = new URL(origin).hostname;
        return host === PLATFORM_DOMAIN || host.endsWith("." + PLATFORM_DOMAIN) ||
          host === "localhost" || host === "127.0.0.1";
      } catch (e) {
        return false;
      }
    }

    // The reply's promise, or undefined when the page API is missing or the call throws. A
    // rejection is handled here so that a refused call never surfaces as an unhandled rejection.
    function invoke(command, args) {
      try {
        var api = w.__VELMO_IPC__;
        if (!api || typeof api.invoke !== "function") return undefined;
        var reply = api.invoke(command, args);
        if (reply && typeof reply.then === "function") {
          reply.then(undefined, function () {});
          return reply;
        }
        return undefined;
      } catch (e) {
        return undefined;
      }
    }

    function answerWith(answer, value) {
      try {
        answer(value);
      } catch (e) {}
    }

    // Asks the shell once per document; until the first answer arrives every further ask meets
    // the current flag (false), so an early speak is dropped rather than queued.
    function probeSpeech(answer) {
      if (probeStarted) {
        answerWith(answer, speechAvailable);
        return;
      }
      probeStarted = true;
      var reply = invoke("tts_available", {});
      if (!reply) {
        speechAvailable = false;
        answerWith(answer, false);
        return;
      }
      reply.then(function (value) {
        speechAvailable = !!value;
        answerWith(answer, speechAvailable);
      }, function () {
        speechAvailable = false;
        answerWith(answer, false);
      });
    }

    // The first 400 UTF-16 code units, trimmed. A cut that would split a surrogate pair drops the
    // lone high half: it is no character, and a string holding one cannot cross to the shell as
    // valid text.
    function spokenText(text) {
      if (typeof text !== "string") return "";
      var cut = text.slice(0, TEXT_LIMIT);
      var last = cut.charCodeAt(cut.length - 1);
      if (cut.length === TEXT_LIMIT && last >= 0xd800 && last <= 0xdbff) cut = cut.slice(0, -1);
      return cut.trim();
    }

    function speak(data) {
      var text = spokenText(data.text);
      if (text === "") return;
      var lang = typeof data.lang === "string" ? data.lang : DEFAULT_LANG;
      var rate = typeof data.rate === "number" && data.rate > 0 && data.rate <= 2 ? data.rate : 1.0;
      probeSpeech(function (available) {
        if (available) invoke("tts_speak", { text: text, lang: lang, rate: rate });
      });
    }

    function answerPing(event) {
      probeSpeech(function (available) {
        if (!available) return;
        try {
          var target = event.source || w;
          target.postMessage({ type: PREFIX + "pong" }, event.origin === "null" ? "*" : event.origin);
        } catch (e) {}
      });
    }

    w.addEventListener("message", function (event) {
      try {
        var data = event.data;
        if (data === null || data === undefined) return;
        var type = data.type;
        if (typeof type !== "string" || type.indexOf(PREFIX) !== 0) return;
        if (!trustedOrigin(event.origin)) return;
        if (type === PREFIX + "speak") {
          speak(data);
        } else if (type === PREFIX + "stop") {
          if (speechAvailable) invoke("tts_stop", {});
        } else if (type === PREFIX + "ping") {
          answerPing(event);
        }
      } catch (e) {}
    });
  } catch (e) {}
})();

// Launcher guard: the platform serves its launcher at the host root (and for addresses it serves
// nothing else at); web applications under a path prefix sometimes send the window there. When the
// top-level document is the launcher's entry page, or was reached from it, go back to the start
// address, with a bounce limit so that a start address that itself leads to the launcher releases
// the window instead of looping.
(function () {
  "use strict";
  try {
    var w = window;
    if (w.__QV_SCOPE_GUARD__) return;
    w.__QV_SCOPE_GUARD__ = true;

    var KEEP_PARAMS = ["auth", "next", "redirect", "share", "velmo_sso", "signin", "login", "ticket"];
    var LAUNCHER_PATHS = ["", "/", "/index.html", "/index.htm", "/home"];
    // The platform's browser panel opens any address, so it is never pulled back.
    var EXEMPT_PREFIX = "/app/browser";
    var BOUNCE_KEY = "velmo.scope.bounce";
    var BOUNCE_LIMIT = 3;
    var BOUNCE_WINDOW_MS = 15000;
    var FALLBACK_PARAM = "qvb";
    var FALLBACK_LIMIT = 2;

    function sameOrigin(a, b) {
      return a.protocol === b.protocol && a.host === b.host;
    }

    function isLauncherPath(path) {
      return LAUNCHER_PATHS.indexOf(path) !== -1;
    }

    // The address to send the window back to, or "" to leave the page alone.
    function scopeTarget(start, here, referrer) {
      try {
        var s = new URL(start);
        var h = new URL(here);
        if (!sameOrigin(s, h)) return "";
        var panel = /^\/app\/[^\/]+/.exec(s.pathname);
        if (!panel) return "";
        var prefix = panel[0];
        if (prefix === EXEMPT_PREFIX) return "";
        if (h.pathname === prefix || h.pathname.indexOf(prefix + "/") === 0) return "";
        // Sign-in and hand-off routes lead back to the panel by themselves.
        for (var i = 0; i < KEEP_PARAMS.length; i++) {
          if (h.searchParams.has(KEEP_PARAMS[i])) return "";
        }
        if (isLauncherPath(h.pathname)) return s.href;
        // A document reached from the launcher's entry page was chosen by the launcher, whatever
        // panel it names; a panel's own link to another panel has that panel as its referrer.
        if (typeof referrer === "string" && referrer !== "") {
          var r;
          try {
            r = new URL(referrer);
          } catch (e) {
            return "";
          }
          if (sameOrigin(r, s) && isLauncherPath(r.pathname)) return s.href;
        }
        return "";
      } catch (e) {
        return "";
      }
    }
    w.__qvScopeTarget = scopeTarget;

    // Bounces within 15 s of the last one, from the record in session storage. Throws when storage
    // is refused or the record is not JSON.
    function storedBounces(storage, now) {
      var text = storage.getItem(BOUNCE_KEY);
      if (typeof text !== "string" || text === "") return 0;
      var record = JSON.parse(text);
      if (record === null || typeof record !== "object") return 0;
      if (typeof record.t !== "number" || !(now - record.t < BOUNCE_WINDOW_MS)) return 0;
      if (typeof record.n !== "number") return 0;
      return record.n | 0;
    }

    // The name of one "name=value" pair of a query, decoded as a form decodes it.
    function pairName(pair) {
      var name = pair.split("=", 1)[0].replace(/\+/g, " ");
      try {
        return decodeURIComponent(name);
      } catch (e) {
        return name;
      }
    }

    // `address` with its query parameter `name` set to `value` (which needs no encoding): the first
    // pair of that name takes the value, later ones go, and every other byte of the address stays
    // as it was. The page's own parameters are not re-encoded, as URLSearchParams would.
    function withParam(address, name, value) {
      var hash = address.indexOf("#");
      var fragment = hash === -1 ? "" : address.slice(hash);
      var rest = hash === -1 ? address : address.slice(0, hash);
      var mark = rest.indexOf("?");
      var base = mark === -1 ? rest : rest.slice(0, mark);
      var pairs = mark === -1 ? [] : rest.slice(mark + 1).split("&");
      var out = [];
      var set = false;
      for (var i = 0; i < pairs.length; i++) {
        if (pairName(pairs[i]) !== name) {
          out.push(pairs[i]);
        } else if (!set) {
          out.push(name + "=" + value);
          set = true;
        }
      }
      if (!set) {
        // An empty query ("?") or a trailing "&" leaves an empty last pair to take its place.
        if (out.length > 0 && out[out.length - 1] === "") out.pop();
        out.push(name + "=" + value);
      }
      return base + "?" + out.join("&") + fragment;
    }

    // Without storage the count travels in the address itself.
    function bounceThroughAddress(here, target) {
      try {
        var found = /[?&]qvb=(\d+)/.exec(here);
        var count = found ? parseInt(found[1], 10) : 0;
        if (count >= FALLBACK_LIMIT) return;
        w.location.replace(withParam(target, FALLBACK_PARAM, String(count + 1)));
      } catch (e) {}
    }

    function runGuard() {
      if (w.top !== w) return;
      var start = w.__QV_PANEL_URL;
      if (typeof start !== "string" || start === "") return;
      var here = String(w.location.href);
      var referrer = "";
      try {
        referrer = String(w.document.referrer || "");
      } catch (e) {
        referrer = "";
      }
      var target = scopeTarget(start, here, referrer);
      if (target === "") return;
      try {
        var storage = w.sessionStorage;
        var now = Date.now();
        var count = storedBounces(storage, now);
        // At the limit the record stays as it is, so bouncing resumes once it is 15 s old.
        if (count >= BOUNCE_LIMIT) return;
        storage.setItem(BOUNCE_KEY, JSON.stringify({ n: count + 1, t: now }));
      } catch (e) {
        bounceThroughAddress(here, target);
        return;
      }
      w.location.replace(target);
    }

    runGuard();
  } catch (e) {}
})();
