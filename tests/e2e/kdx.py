"""Helpers for end-to-end tests of velmo-kdx inside the test bed (tests/sandbox/run).

Everything here talks to real parts: the stand-in platform through its control port, the X server
through xprop/xdotool/xwininfo, the Secret Service through libsecret, the recording stand-ins
through their record files. The pytest fixtures in conftest.py hand out ready objects:

    standin  - StandIn: pages, scenario scripts, scripted replies, request record, page reports
               (HTTPS on 443 and plain HTTP on 80 for every host; see tests/sandbox/README.md)
    shell    - Shell: start velmo-kdx (ShellProcess) or run its headless modes
    display  - Display: windows on the X server, the active window, screenshots
    secrets  - Secrets: items of the private Secret Service

A typical test:

    def test_panel_loads(standin, shell):
        standin.set_scenario("kdx.invoke('tts_available', {})")
        app = shell.start()
        assert app.wait_window().maximized()
        assert standin.wait_report("loaded")["desktop"] is True
        assert standin.wait_report("tts_available") == {"ok": True, "value": True}
"""

from __future__ import annotations

import base64
import json
import os
import re
import signal
import subprocess
import time
import urllib.error
import urllib.parse
import urllib.request
from dataclasses import dataclass
from pathlib import Path

CHECKOUT = Path(__file__).resolve().parents[2]


class BedError(RuntimeError):
    """The test bed or a helper could not do what was asked (not a failure of the shell)."""


def shell_exe() -> str:
    """The program under test: $VELMO_KDX (ctest sets it), else build/velmo-kdx of this checkout.
    A relative path is taken from where the tests start, not from the shell's HOME that it runs in."""
    return os.path.abspath(os.environ.get("VELMO_KDX") or CHECKOUT / "build" / "velmo-kdx")


def _build_settings() -> dict:
    # CMake writes the platform settings the program was built with beside it, so the tests
    # expect what this build does, not what a copy here says.
    path = Path(shell_exe()).parent / "build_settings.json"
    try:
        return json.loads(path.read_text())
    except (OSError, ValueError) as e:
        raise BedError(f"no build settings at {path} ({e}): build first (./dev build), or set "
                       "VELMO_KDX to the velmo-kdx of a build") from None


_SETTINGS = _build_settings()
PLATFORM_HOST: str = _SETTINGS["PLATFORM_HOST"]
SECOND_ORIGIN_HOST: str = _SETTINGS["SECOND_ORIGIN_HOST"]
PLATFORM_DOMAIN: str = _SETTINGS["PLATFORM_DOMAIN"]
PANEL_PATH: str = _SETTINGS["PANEL_PATH"]
PANEL_URL = "https://" + PLATFORM_HOST + PANEL_PATH
FOREIGN_HOST = "other.test"

# Environment variables that change what the shell does; a test sets them explicitly or not at
# all, so that the machine running the tests cannot change the outcome.
SCRUBBED_ENV = ("LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE", "VELMO_SHARED_SIGNIN", "VELMO_SIGNIN_DIR")
DEFAULT_WAIT = 10.0
POLL_INTERVAL = 0.05


def bed_env(name: str) -> str:
    value = os.environ.get(name)
    if not value:
        raise BedError(f"{name} is not set: run the tests through tests/sandbox/run")
    return value


def wait_until(predicate, timeout: float = DEFAULT_WAIT, what: str = "condition"):
    """Polls `predicate` until it gives a truthy value, which is returned; fails after `timeout`."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(POLL_INTERVAL)


def url(path: str = PANEL_PATH, host: str = PLATFORM_HOST, scheme: str = "https") -> str:
    """Address of a stand-in page, for example url("/app/kdx/x", host=SECOND_ORIGIN_HOST)."""
    return f"{scheme}://{host}{path}"


# ---------------------------------------------------------------------------------------------
# The stand-in platform

def reply(status: int = 200, json_body=None, *, body: str | bytes | None = None, headers=None,
          delay: float | None = None, slow: float | None = None, close_after: int | None = None,
          redirect: str | None = None, drop: bool = False) -> dict:
    """One scripted reply of the stand-in.

    json_body   the body as JSON (compact); or `body`, text or bytes, sent as it is
    headers     dict or list of (name, value) pairs, added to the reply
    delay       seconds to wait before the status line
    slow        seconds to wait between body bytes (the body goes out one byte at a time)
    close_after send only this many body bytes of the announced length, then close
    redirect    a Location (status 302 unless `status` says otherwise)
    drop        close the connection without any reply
    """
    r: dict = {}
    if status != 200 or redirect is None:
        r["status"] = status
    if json_body is not None:
        r["json"] = json_body
    if isinstance(body, bytes):
        r["body_b64"] = base64.b64encode(body).decode()
    elif body is not None:
        r["body"] = body
    if headers:
        r["headers"] = [list(p) for p in (headers.items() if isinstance(headers, dict) else headers)]
    for key, value in (("delay", delay), ("slow", slow), ("close_after", close_after), ("redirect", redirect)):
        if value is not None:
            r[key] = value
    if drop:
        r["drop"] = True
    return r


@dataclass
class Request:
    """A request the stand-in received."""
    method: str
    scheme: str
    host: str
    path: str          # with the query
    header_list: list  # [(name, value), ...] as received
    body_bytes: bytes
    time: float
    # The client's address and port: requests that share one connection share it.
    peer: str = ""

    @property
    def headers(self) -> dict:
        """Headers by lower-case name (a repeated header keeps its last value)."""
        return {k.lower(): v for k, v in self.header_list}

    def header(self, name: str):
        return self.headers.get(name.lower())

    @property
    def body(self) -> str:
        return self.body_bytes.decode("utf-8", "replace")

    def json(self):
        return json.loads(self.body_bytes)

    @property
    def query(self) -> dict:
        return {k: v[0] for k, v in urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query,
                                                           keep_blank_values=True).items()}


def _request(raw: dict) -> Request:
    return Request(raw["method"], raw["scheme"], raw["host"], raw["path"],
                   [tuple(h) for h in raw["headers"]], base64.b64decode(raw["body_b64"]), raw["time"],
                   raw.get("peer", ""))


class StandIn:
    """Client of the stand-in platform's control port."""

    def __init__(self, control: str | None = None):
        self.control = (control or bed_env("KDX_STANDIN_CONTROL")).rstrip("/")

    def _call(self, method: str, path: str, arg=None, timeout: float = 30):
        data = None if arg is None else json.dumps(arg).encode()
        req = urllib.request.Request(self.control + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read())
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read() or b"null")

    def _post(self, path: str, arg) -> None:
        out = self._call("POST", path, arg)
        if out != {"ok": True}:
            raise BedError(f"stand-in control {path}: {out}")

    def reset(self) -> None:
        """Forgets every page, scenario, scripted reply, request and report."""
        self._post("/reset", {})

    def set_scenario(self, js: str, path: str | None = "/app/kdx") -> None:
        """Script run by the panel page at `path` (any /app/... path; None: every one without its
        own) after the helper `kdx` is loaded and before the "loaded" report. `kdx.report(key,
        value)`, `kdx.invoke(command, args, key=command)` and `kdx.listen(event, key=event)` report
        to the test; see wait_report."""
        self._post("/scenario", {"path": path, "js": js})

    def set_page(self, path: str, html: str | bytes, host: str | None = None, status: int = 200,
                 headers=None) -> None:
        """Serves `html` at `path` (without query) on `host` (None: every host). A registered page
        takes the place of the built-in panel and launcher pages. Pages may load /__kdx.js."""
        r = reply(status, body=html, headers=headers)
        if isinstance(html, str) and not any(k.lower() == "content-type" for k, _ in r.get("headers", [])):
            r.setdefault("headers", []).append(["Content-Type", "text/html; charset=utf-8"])
        self._post("/page", {"path": path, "host": host, **r})

    def script(self, path: str, replies: list[dict] | dict) -> None:
        """Queues replies (see `reply`) for the next requests to `path`; once used up, the path
        answers with its default again."""
        self._post("/script", {"path": path, "replies": [replies] if isinstance(replies, dict) else replies})

    def set_default(self, path: str, r: dict) -> None:
        """Reply for `path` whenever no scripted one is queued (the built-in defaults answer as a
        working platform does)."""
        self._post("/default", {"path": path, "reply": r})

    def requests(self, path: str | None = None) -> list[Request]:
        """Requests received, oldest first; `path` filters by path (with a "?": by path and query).
        The bed's own /__kdx.js and /__report are not recorded."""
        out = [_request(r) for r in self._call("GET", "/requests")]
        if path is None:
            return out
        if "?" in path:
            return [r for r in out if r.path == path]
        return [r for r in out if r.path.split("?", 1)[0] == path]

    def wait_requests(self, path: str, count: int = 1, timeout: float = DEFAULT_WAIT) -> list[Request]:
        """Waits until at least `count` requests to `path` arrived; gives them all."""
        q = urllib.parse.urlencode({"path": path, "count": count, "timeout": timeout})
        out = self._call("GET", "/wait_request?" + q, timeout=timeout + 30)
        if isinstance(out, tuple):
            raise AssertionError(out[1]["error"])
        return [_request(r) for r in out]

    def clear_requests(self) -> None:
        self._post("/clear_requests", {})

    def reports(self) -> list[dict]:
        """Every report so far: {key, value, href, host, time}."""
        return self._call("GET", "/reports")

    def clear_reports(self) -> None:
        self._post("/clear_reports", {})

    def wait_report_record(self, key: str, timeout: float = DEFAULT_WAIT) -> dict:
        """Waits for the oldest report under `key` not yet handed out and hands it out, so that
        waiting twice for "loaded" gives the first and then the second load."""
        q = urllib.parse.urlencode({"key": key, "timeout": timeout})
        out = self._call("GET", "/wait_report?" + q, timeout=timeout + 30)
        if isinstance(out, tuple):
            seen = [(r["key"], r["href"]) for r in out[1].get("reports", [])]
            raise AssertionError(f"{out[1]['error']}; reports so far: {seen}")
        return out

    def wait_report(self, key: str, timeout: float = DEFAULT_WAIT):
        """The value of the next report under `key` (see wait_report_record)."""
        return self.wait_report_record(key, timeout)["value"]


# ---------------------------------------------------------------------------------------------
# Recording stand-ins (spd-say, xdg-open)

def record_dir() -> Path:
    return Path(bed_env("KDX_RECORD_DIR"))


def recorded_calls(name: str) -> list[dict]:
    """Every recorded run of program `name`: {name, argv, time, pid}, oldest first."""
    path = record_dir() / f"{name}.jsonl"
    if not path.exists():
        return []
    return [json.loads(line) for line in path.read_text().splitlines() if line.strip()]


def recorded(name: str) -> list[list[str]]:
    """The arguments (without the program name) of every recorded run of `name`, oldest first."""
    return [c["argv"][1:] for c in recorded_calls(name)]


def clear_records() -> None:
    for f in record_dir().glob("*.jsonl"):
        f.unlink()


def without_speech() -> dict:
    """Environment for a run on which `spd-say` is not on the search path (`which` stays)."""
    return {"PATH": bed_env("KDX_PATH_NO_SPEECH")}


# ---------------------------------------------------------------------------------------------
# Processes

def _children_map() -> dict[int, list[int]]:
    """Live processes by parent; zombies are left out (nothing is left to kill in them)."""
    kids: dict[int, list[int]] = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        # The command name may hold spaces and parentheses; the fields after it are fixed.
        state, ppid = stat.rsplit(")", 1)[1].split()[:2]
        if state != "Z":
            kids.setdefault(int(ppid), []).append(int(entry))
    return kids


def descendants(pid: int) -> list[int]:
    kids = _children_map()
    out, todo = [], [pid]
    while todo:
        for c in kids.get(todo.pop(), []):
            out.append(c)
            todo.append(c)
    return out


def kill_descendants() -> None:
    """Kills every process this test process started, also those that detached from their parent
    (conftest makes this process the reaper of its orphans). Orphans are not reaped here: a
    zombie costs nothing until the bed ends, while reaping could take a child's status away from
    the subprocess object that owns it."""
    me = os.getpid()
    for _ in range(100):
        victims = descendants(me)
        if not victims:
            return
        for p in victims:
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.02)
    raise BedError(f"processes still alive after SIGKILL: {descendants(me)}")


class ShellProcess:
    """A running velmo-kdx with its standard output and error captured to files."""

    def __init__(self, proc: subprocess.Popen, out: Path, err: Path, display: "Display"):
        self.proc = proc
        self.pid = proc.pid
        self.out_path, self.err_path = out, err
        self.display = display

    @property
    def stdout(self) -> str:
        return self.out_path.read_bytes().decode("utf-8", "replace")

    @property
    def stderr(self) -> str:
        return self.err_path.read_bytes().decode("utf-8", "replace")

    def running(self) -> bool:
        return self.proc.poll() is None

    def wait_exit(self, timeout: float = DEFAULT_WAIT) -> int:
        """The exit code (negative: killed by that signal); fails when it runs on after `timeout`."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"velmo-kdx (pid {self.pid}) still running after {timeout}s") from None

    def wait_stderr(self, text: str, timeout: float = DEFAULT_WAIT) -> str:
        """Waits until standard error holds `text`; gives all of standard error."""
        return wait_until(lambda: self.stderr if text in self.stderr else None, timeout,
                          f"{text!r} on velmo-kdx's standard error (so far: {self.stderr[-2000:]!r})")

    def wait_stdout(self, text: str, timeout: float = DEFAULT_WAIT) -> str:
        return wait_until(lambda: self.stdout if text in self.stdout else None, timeout,
                          f"{text!r} on velmo-kdx's standard output (so far: {self.stdout[-2000:]!r})")

    def windows(self, visible: bool = True) -> list["Window"]:
        return self.display.windows_of(self.pid, visible)

    def wait_window(self, timeout: float = 20, title: str | None = None) -> "Window":
        """The first mapped window of this process (with exactly `title` when given)."""
        return self.display.wait_window(self.pid, timeout, title)

    def kill(self, sig: int = signal.SIGKILL) -> None:
        if self.running():
            self.proc.send_signal(sig)
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Shell:
    """Starts velmo-kdx (see shell_exe) for one test, in that test's own HOME and XDG directories."""

    def __init__(self, test_dir: Path, display: "Display", exe: str | None = None):
        self.exe = exe or shell_exe()
        self.dir = test_dir
        self.display = display
        self.started: list[ShellProcess] = []
        self.dirs = {
            "HOME": test_dir / "home",
            "XDG_RUNTIME_DIR": test_dir / "runtime",
            "XDG_DATA_HOME": test_dir / "data",
            "XDG_CACHE_HOME": test_dir / "cache",
            "XDG_CONFIG_HOME": test_dir / "config",
            "XDG_STATE_HOME": test_dir / "state",
            "TMPDIR": test_dir / "tmp",
        }
        for name, d in self.dirs.items():
            d.mkdir(parents=True, exist_ok=True)
        self.dirs["XDG_RUNTIME_DIR"].chmod(0o700)

    def env(self, extra: dict | None = None) -> dict:
        """The environment a run gets: the bed's, the test's own directories, an English UTF-8
        locale, no sign-in switches; `extra` adds or (with None) removes variables."""
        env = {k: v for k, v in os.environ.items() if k not in SCRUBBED_ENV}
        env.update({k: str(v) for k, v in self.dirs.items()})
        env["LANG"] = "C.UTF-8"
        for k, v in (extra or {}).items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = v
        return env

    def start(self, *args: str | bytes, env: dict | None = None) -> ShellProcess:
        n = len(self.started)
        out, err = self.dir / f"shell-{n}.stdout", self.dir / f"shell-{n}.stderr"
        with open(out, "wb") as o, open(err, "wb") as e:
            proc = subprocess.Popen([self.exe, *args], env=self.env(env), stdin=subprocess.DEVNULL,
                                    stdout=o, stderr=e, cwd=self.dirs["HOME"])
        p = ShellProcess(proc, out, err, self.display)
        self.started.append(p)
        return p

    def run_headless(self, *args: str | bytes, env: dict | None = None,
                     timeout: float = 60) -> tuple[int, str, str]:
        """Runs velmo-kdx to its end: (exit code, standard output, standard error)."""
        r = subprocess.run([self.exe, *args], env=self.env(env), stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=timeout, cwd=self.dirs["HOME"])
        return (r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode("utf-8", "replace"))

    def copies(self) -> list[int]:
        """Process ids of every running copy of the executable in the bed, also of copies that
        were not started here (a second instance that a copy started, detached or not)."""
        exe = os.path.realpath(self.exe)
        out = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.readlink(f"/proc/{entry}/exe") == exe:
                    out.append(int(entry))
            except OSError:  # gone, or a zombie
                pass
        return sorted(out)

    def close(self) -> None:
        for p in self.started:
            p.kill()

    def outputs(self) -> str:
        """Standard output and error of every started copy, for the report of a failed test."""
        parts = []
        for i, p in enumerate(self.started):
            parts.append(f"---- velmo-kdx #{i} (pid {p.pid}) stdout\n{p.stdout}\n---- stderr\n{p.stderr}")
        return "\n".join(parts)


# ---------------------------------------------------------------------------------------------
# The X server

class XError(BedError):
    """An X client program failed: no display, a refused request, a program missing."""


class WindowGone(XError):
    """The window no longer exists on the X server."""


def _x_failure(cmd, r: subprocess.CompletedProcess) -> XError:
    gone = any(g in r.stderr for g in ("BadWindow", "Bad Drawable", "No such window"))
    return (WindowGone if gone else XError)(
        f"{' '.join(cmd)}: exit {r.returncode}: {r.stderr.strip() or '(no message)'}")


def _x(*cmd: str) -> str:
    """Standard output of an X client program; its failure is raised, never read as an empty
    answer, so that a broken query fails the test at once and says why instead of running into
    a time-out."""
    r = subprocess.run(cmd, capture_output=True, text=True, env=_x_env())
    if r.returncode != 0:
        raise _x_failure(cmd, r)
    return r.stdout


def _x_search(*args: str) -> list[int]:
    """Window ids that `xdotool search` finds; finding none is an answer (xdotool then exits 1
    without a message), a failure is raised."""
    cmd = ("xdotool", "search", *args)
    r = subprocess.run(cmd, capture_output=True, text=True, env=_x_env())
    if r.returncode != 0 and r.stderr.strip():
        raise _x_failure(cmd, r)
    return [int(w) for w in r.stdout.split()]


def xdotool(*args: str) -> str:
    """Runs xdotool on the bed's display (for input the helpers do not cover: keys, the mouse)."""
    return _x("xdotool", *args)


def _x_env() -> dict:
    env = dict(os.environ)
    env["LC_ALL"] = "C.UTF-8"
    return env


def _prop_line(win: int, prop: str, fmt: str | None = None) -> str:
    args = ["xprop", "-id", str(win), "-notype"]
    if fmt:
        args += ["-f", prop, fmt]
    return _x(*args, prop).strip()


def _prop_values(win: int, prop: str, fmt: str | None = None) -> list[str] | None:
    """Values of a list property, or None when the window lacks it."""
    line = _prop_line(win, prop, fmt)
    if not line or "not found" in line or "no such atom" in line or "=" not in line:
        return None
    rhs = line.split("=", 1)[1].strip()
    return [v.strip() for v in rhs.split(",")] if rhs else []


def _prop_windows(win: int, prop: str) -> list[int]:
    """Window ids held by a WINDOW property (xprop prints these as "PROP: window id # 0x...")."""
    line = _prop_line(win, prop)
    if not line or "not found" in line:
        return []
    return [int(w, 16) for w in re.findall(r"0x[0-9a-fA-F]+", line)]


@dataclass(frozen=True)
class Geometry:
    x: int
    y: int
    width: int
    height: int


class Window:
    """A top-level client window, read through the X server."""

    def __init__(self, wid: int):
        self.id = wid

    def __repr__(self):
        return f"Window(0x{self.id:x})"

    def __eq__(self, other):
        return isinstance(other, Window) and other.id == self.id

    def __hash__(self):
        return self.id

    def title(self) -> str | None:
        """_NET_WM_NAME as UTF-8 (what the shell set), else WM_NAME."""
        raw = _prop_values(self.id, "_NET_WM_NAME", "8x")
        if raw is not None:
            return bytes(int(v, 16) for v in raw if v).decode("utf-8", "replace")
        line = _prop_line(self.id, "WM_NAME")
        m = re.match(r'^WM_NAME = "(.*)"$', line)
        return m.group(1) if m else None

    def state(self) -> set[str]:
        """_NET_WM_STATE without its prefix, lower case: maximized_vert, maximized_horz,
        fullscreen, hidden, above, ..."""
        vals = _prop_values(self.id, "_NET_WM_STATE") or []
        return {v.removeprefix("_NET_WM_STATE_").lower() for v in vals if v}

    def maximized(self) -> bool:
        return {"maximized_vert", "maximized_horz"} <= self.state()

    def fullscreen(self) -> bool:
        return "fullscreen" in self.state()

    def hidden(self) -> bool:
        return "hidden" in self.state()

    def wm_state(self) -> str | None:
        """ICCCM WM_STATE as the window manager set it: "normal", "iconic", "withdrawn"; None when
        it set none."""
        m = re.search(r"window state: (\w+)", _prop_line(self.id, "WM_STATE"))
        return m.group(1).lower() if m else None

    def exists(self) -> bool:
        """Whether the X server still has the window."""
        try:
            _x("xwininfo", "-id", str(self.id))
            return True
        except WindowGone:
            return False

    def mapped(self) -> bool:
        """Whether the window is viewable; a destroyed window is not."""
        try:
            return "IsViewable" in _x("xwininfo", "-id", str(self.id))
        except WindowGone:
            return False

    def geometry(self) -> Geometry:
        """The client area in root coordinates (without the window manager's frame)."""
        info = _x("xwininfo", "-id", str(self.id))
        def field(name):
            m = re.search(rf"{name}:\s+(-?\d+)", info)
            if not m:
                raise BedError(f"no geometry for {self!r}")
            return int(m.group(1))
        return Geometry(field("Absolute upper-left X"), field("Absolute upper-left Y"),
                        field("Width"), field("Height"))

    def frame_extents(self) -> tuple[int, int, int, int] | None:
        """_NET_FRAME_EXTENTS (left, right, top, bottom) of the window manager's frame."""
        vals = _prop_values(self.id, "_NET_FRAME_EXTENTS")
        return tuple(int(v) for v in vals) if vals and len(vals) == 4 else None

    def decorated(self) -> bool:
        """Whether the window manager gave the window a title bar (openbox keeps a thin border on
        undecorated windows, so only the top extent tells)."""
        ext = self.frame_extents()
        return bool(ext) and ext[2] > max(ext[0], ext[1])

    def min_size(self) -> tuple[int, int] | None:
        m = re.search(r"minimum size: (\d+) by (\d+)", _prop_line(self.id, "WM_NORMAL_HINTS"))
        return (int(m.group(1)), int(m.group(2))) if m else None

    def pid(self) -> int | None:
        vals = _prop_values(self.id, "_NET_WM_PID")
        return int(vals[0]) if vals else None

    def wm_class(self) -> list[str]:
        return [v.strip('"') for v in (_prop_values(self.id, "WM_CLASS") or [])]

    def active(self) -> bool:
        return Display.active_window() == self

    def activate(self) -> None:
        _x("xdotool", "windowactivate", str(self.id))

    def minimize(self) -> None:
        _x("xdotool", "windowminimize", str(self.id))

    def wait(self, predicate, timeout: float = DEFAULT_WAIT, what: str = "window state"):
        """Waits until `predicate(self)` holds (for example Window.maximized)."""
        return wait_until(lambda: predicate(self), timeout, f"{what} of {self!r}")


class Display:
    """The bed's X server (Xvfb with openbox)."""

    def __init__(self):
        self.helpers: list[subprocess.Popen] = []

    @staticmethod
    def windows_of(pid: int, visible: bool = True) -> list[Window]:
        """Top-level windows whose _NET_WM_PID is `pid` (mapped ones only when `visible`)."""
        args = (["--onlyvisible"] if visible else []) + ["--pid", str(pid)]
        # A window destroyed while xdotool walks the tree makes it fail with an X error (and no
        # list); that is a race with the window manager, not an answer, so ask again.
        for attempt in range(10):
            try:
                return [Window(w) for w in _x_search(*args)]
            except WindowGone:
                if attempt == 9:
                    raise
                time.sleep(0.05)

    def wait_window(self, pid: int, timeout: float = 20, title: str | None = None) -> Window:
        def find():
            for w in self.windows_of(pid):
                try:
                    if w.wm_state() == "normal" and (title is None or w.title() == title):
                        return w
                except WindowGone:  # destroyed since the search: not the one waited for
                    pass
            return None
        return wait_until(find, timeout, f"a mapped window of pid {pid}" + (f" titled {title!r}" if title else ""))

    @staticmethod
    def active_window() -> Window | None:
        ids = _prop_windows(_root(), "_NET_ACTIVE_WINDOW")
        return Window(ids[0]) if ids and ids[0] else None

    @staticmethod
    def stacking() -> list[Window]:
        """Managed windows, bottom first (_NET_CLIENT_LIST_STACKING)."""
        return [Window(w) for w in _prop_windows(_root(), "_NET_CLIENT_LIST_STACKING")]

    @staticmethod
    def screen_size() -> tuple[int, int]:
        m = re.search(r"dimensions:\s+(\d+)x(\d+)", _x("xdpyinfo"))
        return (int(m.group(1)), int(m.group(2)))

    @staticmethod
    def work_area() -> Geometry:
        """The screen less the window manager's reserved edges (_NET_WORKAREA of desktop 0)."""
        vals = _prop_values(_root(), "_NET_WORKAREA")
        if not vals or len(vals) < 4:
            raise BedError("the window manager sets no _NET_WORKAREA")
        return Geometry(*(int(v) for v in vals[:4]))

    @staticmethod
    def screenshot(path: str | os.PathLike) -> Path:
        p = Path(path)
        r = subprocess.run(["import", "-window", "root", f"png:{p}"], capture_output=True, text=True, env=_x_env())
        if r.returncode != 0:
            raise BedError(f"screenshot failed: {r.stderr.strip()}")
        return p

    def other_window(self, title: str = "kdx other window") -> Window:
        """Opens a plain X client window (xmessage) that can take the focus away; it is closed at
        the end of the test."""
        proc = subprocess.Popen(["xmessage", "-title", title, title], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=_x_env())
        self.helpers.append(proc)
        def find():
            for wid in _x_search("--onlyvisible", "--name", f"^{re.escape(title)}$"):
                w = Window(wid)
                if w.wm_state() == "normal":
                    return w
            return None
        return wait_until(find, DEFAULT_WAIT, f"the window {title!r}")

    def close(self) -> None:
        for p in self.helpers:
            p.kill()
            p.wait()


def _root() -> int:
    try:
        info = _x("xwininfo", "-root")
    except XError as e:
        raise BedError(f"no X server: run the tests through tests/sandbox/run ({e})") from None
    m = re.search(r"Window id: (0x[0-9a-f]+)", info)
    if not m:
        raise BedError(f"xwininfo -root names no window: {info!r}")
    return int(m.group(1), 16)


# ---------------------------------------------------------------------------------------------
# The Secret Service

class Secrets:
    """Items of the bed's Secret Service, found by their attributes (libsecret)."""

    def __init__(self):
        import gi
        gi.require_version("Secret", "1")
        from gi.repository import Secret
        self._secret = Secret
        self._service = Secret.Service.get_sync(Secret.ServiceFlags.NONE, None)

    def _search(self, attributes: dict) -> list:
        # A fresh search each time: cached collection objects only learn of changes made by
        # other clients (the shell) while a main loop runs, and tests run none.
        Secret = self._secret
        flags = Secret.SearchFlags.ALL | Secret.SearchFlags.UNLOCK | Secret.SearchFlags.LOAD_SECRETS
        return self._service.search_sync(None, attributes, flags, None)

    def items(self, **attributes: str) -> list[tuple[dict, str]]:
        """Items whose attributes include all of `attributes` (none given: every item):
        (attributes, secret text)."""
        out = []
        for item in self._search(attributes):
            value = item.get_secret()
            out.append((dict(item.get_attributes()), value.get_text() if value else None))
        return out

    def lookup(self, **attributes: str) -> str | None:
        """The secret of the first item whose attributes include all of `attributes`."""
        found = self.items(**attributes)
        return found[0][1] if found else None

    def store(self, secret: str, label: str = "kdx test item", **attributes: str) -> None:
        Secret = self._secret
        ok = Secret.password_store_sync(None, attributes, Secret.COLLECTION_DEFAULT, label, secret, None)
        if not ok:
            raise BedError("the Secret Service refused the item")

    def clear(self, **attributes: str) -> None:
        """Deletes the items whose attributes include all of `attributes` (none given: all)."""
        for item in self._search(attributes):
            item.delete_sync(None)
