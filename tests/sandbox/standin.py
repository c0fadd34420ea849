#!/usr/bin/python3
"""The stand-in Velmo platform of the test bed.

One threaded server answers every host of the platform on 127.0.0.1:443 (TLS) and :80 (plain),
so the shell under test talks to it exactly as to the real platform; :8443 (TLS) serves the same
for tests that need a port other than the scheme's default. A plain-HTTP control port
lets the tests choose pages, scenario scripts and scripted replies, and read back what arrived.
Python standard library only: the bed must run on a bare Debian with /usr/bin/python3.
"""

import argparse
import base64
import html
import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# The helper script every stand-in page may load; it is the pages' only way to talk to the tests.
HELPER_PATH = "/__kdx.js"
REPORT_PATH = "/__report"
# Paths of the bed's own channel: kept out of the request record so that tests see only what the
# program under test asked for.
CHANNEL_PATHS = (HELPER_PATH, REPORT_PATH)

HELPER_JS = r"""
(function () {
  "use strict";
  if (window.kdx) return;
  function plain(v) {
    if (v === undefined) return null;
    try { return JSON.parse(JSON.stringify(v)); } catch (e) { return String(v); }
  }
  function report(key, value) {
    var body = JSON.stringify({ key: String(key), value: plain(value), href: String(location.href) });
    return fetch("/__report", {
      method: "POST", keepalive: true, cache: "no-store",
      headers: { "Content-Type": "application/json" }, body: body
    }).then(function () { return null; }, function () { return null; });
  }
  function bridge() {
    var api = window.__VELMO_IPC__;
    return api && typeof api.invoke === "function" ? api : null;
  }
  // Calls a command of the shell and reports {ok, value} or {ok: false, error} under `key`.
  function invoke(command, args, key) {
    var k = key === undefined ? command : key;
    var record;
    var api = bridge();
    var pending;
    if (!api) {
      pending = Promise.resolve({ ok: false, error: "window.__VELMO_IPC__ is missing" });
    } else {
      try {
        pending = Promise.resolve(api.invoke(command, args === undefined ? {} : args)).then(
          function (value) { return { ok: true, value: plain(value) }; },
          function (error) { return { ok: false, error: String(error) }; });
      } catch (e) {
        pending = Promise.resolve({ ok: false, error: String(e) });
      }
    }
    return pending.then(function (r) { record = r; return report(k, r); }).then(function () { return record; });
  }
  // Reports every payload of a page event under `key` (default: the event name).
  function listen(event, key) {
    var api = bridge();
    if (!api || typeof api.listen !== "function") {
      return report(key === undefined ? event : key, { ok: false, error: "window.__VELMO_IPC__ is missing" });
    }
    return Promise.resolve(api.listen(event, function (payload) {
      report(key === undefined ? event : key, payload);
    }));
  }
  function globals() {
    return {
      href: String(location.href),
      title: document.title,
      panel_url: window.__QV_PANEL_URL === undefined ? null : plain(window.__QV_PANEL_URL),
      boot_lang: window.__QV_BOOT_LANG === undefined ? null : plain(window.__QV_BOOT_LANG),
      desktop: window.__VELMO_DESKTOP__ === undefined ? null : plain(window.__VELMO_DESKTOP__),
      has_bridge: !!bridge(),
      top: window.top === window
    };
  }
  window.kdx = { report: report, invoke: invoke, listen: listen, globals: globals };
})();
"""

PANEL_TEMPLATE = """<!doctype html>
<html><head><meta charset="utf-8"><title>{title}</title>
<script src="/__kdx.js"></script></head>
<body><h1>{title}</h1><p>Stand-in panel page of the test bed.</p>
<script>
try {{
{scenario}
}} catch (e) {{ kdx.report("scenario_error", String(e && e.stack || e)); }}
</script>
<script>kdx.report("loaded", kdx.globals());</script>
</body></html>
"""
PANEL_TITLE = "Velmo kdx stand-in panel"

LAUNCHER_HTML = """<!doctype html>
<html><head><meta charset="utf-8"><title>Velmo</title>
<script src="/__kdx.js"></script></head>
<body><h1>Velmo</h1><p>Stand-in launcher of the platform.</p>
<ul><li><a href="/app/kdx?standalone=1&amp;sv=1.0.0.2">kdx</a></li><li><a href="/app/other/">other</a></li></ul>
<script>kdx.report("launcher", kdx.globals());</script>
</body></html>
"""

# What the platform answers when a test scripted nothing: a working platform, so that a test
# which does not care about sign-in sees the happy path. Tokens carry a counter per path so that
# a test can tell two rotations apart.
def default_reply(path, query, counter):
    if path == "/api/sso/ticket":
        return {"json": {"ticket": "ticket-%016d" % counter}}
    if path == "/api/sso/client-session":
        return {"json": {"user": {"id": "user-1"}, "token": "access-%08d" % counter,
                         "refreshToken": "refresh-session-%08d" % counter}}
    if path == "/api/auth/refresh":
        return {"json": {"token": "access-%08d" % counter, "refreshToken": "refresh-rotated-%08d" % counter}}
    if path == "/api/auth/logout":
        return {"json": {"ok": True}}
    if path == "/api/sso/session":
        # The platform signs the browser in from the ticket and continues at the next path.
        nxt = (urllib.parse.parse_qs(query).get("next") or ["/"])[0]
        if not nxt.startswith("/") or nxt.startswith("//"):
            nxt = "/"
        return {"status": 302, "headers": [["Location", nxt], ["Set-Cookie", "velmo_session=stand-in; Path=/; Secure"]]}
    return None


class State:
    """Everything the tests script and read, behind one lock."""

    def __init__(self):
        self.cond = threading.Condition()
        self.reset()

    def reset(self):
        with self.cond:
            self.scenarios = {}        # page path -> js; None key = default for /app/*
            self.pages = {}            # (host or None, path) -> reply
            self.queues = {}           # path -> [reply, ...]
            self.defaults = {}         # path -> reply
            self.requests = []
            self.reports = []
            self.consumed = set()      # indexes of reports handed out by wait_report
            self.counters = {}
            self.cond.notify_all()


STATE = State()


def split_target(target):
    path, _, query = target.partition("?")
    return path, query


def body_bytes(reply):
    if "json" in reply:
        return json.dumps(reply["json"], separators=(",", ":")).encode(), "application/json"
    if "body_b64" in reply:
        return base64.b64decode(reply["body_b64"]), "application/octet-stream"
    if "body" in reply:
        return reply["body"].encode(), "text/html; charset=utf-8"
    return b"", None


def header_pairs(headers):
    if not headers:
        return []
    if isinstance(headers, dict):
        return [[k, v] for k, v in headers.items()]
    return [list(p) for p in headers]


class PlatformHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VelmoStandIn/1"

    def log_message(self, fmt, *args):
        sys.stderr.write("standin: %s %s\n" % (self.address_string(), fmt % args))

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ConnectionError, ssl.SSLError, socket.timeout):
            self.close_connection = True

    def do_GET(self): self.serve()
    def do_POST(self): self.serve()
    def do_PUT(self): self.serve()
    def do_DELETE(self): self.serve()
    def do_HEAD(self): self.serve()
    def do_OPTIONS(self): self.serve()
    def do_PATCH(self): self.serve()

    def read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            return self.read_chunked()
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        try:
            return self.rfile.read(int(length))
        except ValueError:
            self.close_connection = True
            return b""

    def read_chunked(self):
        out = bytearray()
        while True:
            line = self.rfile.readline(1024)
            try:
                size = int(line.split(b";", 1)[0].strip(), 16)
            except ValueError:
                self.close_connection = True
                return bytes(out)
            if size == 0:
                break
            out += self.rfile.read(size)
            self.rfile.readline(16)
        while self.rfile.readline(8192).strip():  # trailers
            pass
        return bytes(out)

    def host(self):
        h = self.headers.get("Host", "")
        return h.rsplit(":", 1)[0] if not h.startswith("[") else h

    def serve(self):
        body = self.read_body()
        path, query = split_target(self.path)
        host = self.host()
        if path == REPORT_PATH and self.command == "POST":
            self.take_report(host, body)
            return
        if path == HELPER_PATH:
            self.send_reply({"body": HELPER_JS, "headers": [["Content-Type", "text/javascript; charset=utf-8"]]})
            return
        with STATE.cond:
            STATE.requests.append({
                "method": self.command,
                "scheme": self.server.scheme,
                "host": host,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("utf-8", "replace"),
                "body_b64": base64.b64encode(body).decode(),
                "time": time.time(),
                "peer": "%s:%d" % self.client_address[:2],
            })
            STATE.cond.notify_all()
            reply = self.choose_reply(host, path, query)
        self.send_reply(reply)

    def choose_reply(self, host, path, query):
        queue = STATE.queues.get(path)
        if queue:
            return queue.pop(0)
        for key in ((host, path), (None, path)):
            if key in STATE.pages:
                return STATE.pages[key]
        if path in STATE.defaults:
            return STATE.defaults[path]
        n = STATE.counters.get(path, 0) + 1
        STATE.counters[path] = n
        built_in = default_reply(path, query, n)
        if built_in is not None:
            return built_in
        if path.startswith("/app/"):
            js = STATE.scenarios.get(path, STATE.scenarios.get(None, ""))
            return {"body": PANEL_TEMPLATE.format(title=html.escape(PANEL_TITLE), scenario=js)}
        if path in ("/", "/index.html"):
            return {"body": LAUNCHER_HTML}
        return {"status": 404, "body": "not found on the stand-in: %s\n" % html.escape(path),
                "headers": [["Content-Type", "text/plain; charset=utf-8"]]}

    def take_report(self, host, body):
        try:
            msg = json.loads(body.decode("utf-8"))
            record = {"key": str(msg["key"]), "value": msg.get("value"), "href": msg.get("href"),
                      "host": host, "time": time.time()}
        except (ValueError, KeyError, TypeError, UnicodeDecodeError):
            self.send_reply({"status": 400, "body": "bad report\n"})
            return
        with STATE.cond:
            STATE.reports.append(record)
            STATE.cond.notify_all()
        self.send_reply({"status": 204})

    def send_reply(self, reply):
        if reply.get("drop"):
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if reply.get("delay"):
            time.sleep(float(reply["delay"]))
        payload, content_type = body_bytes(reply)
        status = int(reply.get("status", 302 if "redirect" in reply else 200))
        headers = header_pairs(reply.get("headers"))
        names = {k.lower() for k, _ in headers}
        if "redirect" in reply and "location" not in names:
            headers.append(["Location", reply["redirect"]])
        if content_type and "content-type" not in names:
            headers.append(["Content-Type", content_type])
        if "cache-control" not in names:
            headers.append(["Cache-Control", "no-store"])
        if "content-length" not in names and status not in (204, 304) and status >= 200:
            headers.append(["Content-Length", str(len(payload))])
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        if self.command == "HEAD" or status in (204, 304):
            self.wfile.flush()
            return
        cut = reply.get("close_after")
        out = payload if cut is None else payload[: int(cut)]
        slow = reply.get("slow")
        if slow:
            for i in range(len(out)):
                self.wfile.write(out[i:i + 1])
                self.wfile.flush()
                time.sleep(float(slow))
        else:
            self.wfile.write(out)
        self.wfile.flush()
        if cut is not None:
            # Close in the middle of the announced body, as a broken platform would.
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)


class ControlHandler(BaseHTTPRequestHandler):
    """JSON control API for the tests; see tests/e2e/kdx.py for its client."""

    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def reply(self, status, value=None):
        data = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def arg(self):
        length = int(self.headers.get("Content-Length") or 0)
        return json.loads(self.rfile.read(length) or b"null")

    def do_GET(self):
        path, query = split_target(self.path)
        q = {k: v[0] for k, v in urllib.parse.parse_qs(query).items()}
        if path == "/requests":
            with STATE.cond:
                self.reply(200, STATE.requests)
        elif path == "/reports":
            with STATE.cond:
                self.reply(200, STATE.reports)
        elif path == "/wait_report":
            self.wait_report(q["key"], float(q.get("timeout", "10")))
        elif path == "/wait_request":
            self.wait_request(q["path"], int(q.get("count", "1")), float(q.get("timeout", "10")))
        else:
            self.reply(404, {"error": "no such control path"})

    def wait_report(self, key, timeout):
        end = time.monotonic() + timeout
        with STATE.cond:
            while True:
                for i, r in enumerate(STATE.reports):
                    if r["key"] == key and i not in STATE.consumed:
                        STATE.consumed.add(i)
                        self.reply(200, r)
                        return
                left = end - time.monotonic()
                if left <= 0:
                    self.reply(408, {"error": "no report %r within %ss" % (key, timeout),
                                     "reports": STATE.reports})
                    return
                STATE.cond.wait(left)

    def wait_request(self, path, count, timeout):
        end = time.monotonic() + timeout
        with STATE.cond:
            while True:
                hits = [r for r in STATE.requests if request_matches(r, path)]
                if len(hits) >= count:
                    self.reply(200, hits)
                    return
                left = end - time.monotonic()
                if left <= 0:
                    self.reply(408, {"error": "fewer than %d requests to %s within %ss" % (count, path, timeout)})
                    return
                STATE.cond.wait(left)

    def do_POST(self):
        path, _ = split_target(self.path)
        a = self.arg()
        with STATE.cond:
            if path == "/reset":
                pass
            elif path == "/scenario":
                STATE.scenarios[a.get("path")] = a["js"]
            elif path == "/page":
                reply = {k: a[k] for k in ("status", "headers", "body", "body_b64", "json", "delay") if k in a}
                STATE.pages[(a.get("host"), a["path"])] = reply
            elif path == "/script":
                STATE.queues.setdefault(a["path"], []).extend(a["replies"])
            elif path == "/default":
                STATE.defaults[a["path"]] = a["reply"]
            elif path == "/clear_requests":
                STATE.requests = []
            elif path == "/clear_reports":
                STATE.reports = []
                STATE.consumed = set()
            else:
                self.reply(404, {"error": "no such control path"})
                return
        if path == "/reset":
            STATE.reset()
        self.reply(200, {"ok": True})


def request_matches(record, path):
    if "?" in path:
        return record["path"] == path
    return split_target(record["path"])[0] == path


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, handler, scheme):
        self.scheme = scheme
        super().__init__(address, handler)


class TlsServer(Server):
    def __init__(self, address, handler, context):
        self.context = context
        super().__init__(address, handler, "https")

    def get_request(self):
        sock, addr = self.socket.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        # The handshake runs in the request's own thread, so that one stalled client never blocks
        # the accept loop.
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def finish_request(self, request, client_address):
        try:
            request.do_handshake()
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--address", default="127.0.0.1")
    p.add_argument("--https-port", type=int, default=443)
    p.add_argument("--http-port", type=int, default=80)
    p.add_argument("--other-https-port", type=int, default=8443)
    p.add_argument("--control-port", type=int, default=8099)
    p.add_argument("--ready-file", required=True)
    a = p.parse_args()

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(a.cert, a.key)
    ctx.set_alpn_protocols(["http/1.1"])
    serve(TlsServer((a.address, a.https_port), PlatformHandler, ctx))
    serve(TlsServer((a.address, a.other_https_port), PlatformHandler, ctx))
    serve(Server((a.address, a.http_port), PlatformHandler, "http"))
    control = Server((a.address, a.control_port), ControlHandler, "http")
    tmp = a.ready_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("http://%s:%d\n" % (a.address, a.control_port))
    os.rename(tmp, a.ready_file)
    control.serve_forever()


if __name__ == "__main__":
    main()
