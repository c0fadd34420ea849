"""The page's window commands in the real shell: the calling window changed through
velmo_window_ctl and further windows opened by velmo_open_window, their state read through the
X server of the test bed (Xvfb with openbox)."""

import json

import pytest

import kdx

# Every stand-in panel page runs this: it polls a channel of its own on the stand-in for steps
# (command calls) that the test adds, runs each new step once, in order, and reports its reply.
# The channel is named by the page's path and its "drive" query parameter, so that two windows
# on the same path can be told apart; a page without one (a window the guard sent back to the
# panel) is driven by no test.
DRIVER_JS = r"""
(function () {
  var name = new URLSearchParams(location.search).get("drive") || "none";
  var channel = "/__drive" + location.pathname + "/" + name;
  var seen = "kdx.drive.last:" + channel;
  var last = Number(sessionStorage.getItem(seen) || 0);
  function run(steps, i) {
    if (i >= steps.length) return Promise.resolve();
    var s = steps[i];
    if (s.seq <= last) return run(steps, i + 1);
    last = s.seq;
    sessionStorage.setItem(seen, String(last));
    var pending = kdx.invoke(s.command, s.args, s.key);
    return (s.wait ? pending : Promise.resolve()).then(function () { return run(steps, i + 1); });
  }
  function poll() {
    fetch(channel, { cache: "no-store" })
      .then(function (r) { return r.ok ? r.json() : { steps: [] }; })
      .then(function (d) { return run(d.steps || [], 0); })
      .catch(function () {})
      .then(function () { setTimeout(poll, 50); });
  }
  poll();
})();
"""

PERSIAN_PRODUCT_NAME = "\u0648\u0644\u0645\u0648"
UNKNOWN_OP = "velmo_window_ctl: unknown op"
FOREIGN_HOST = "velmo_open_window: foreign host refused"
BAD_ADDRESS = "velmo_open_window: bad address"


class Page:
    """A stand-in panel page in one of the shell's windows, driven through its channel."""

    def __init__(self, standin, path="/app/kdx", drive="main"):
        self.standin = standin
        self.channel = f"/__drive{path}/{drive}"
        self.steps = []

    def send(self, command, args=None, wait_reply=True):
        """Has the page call `command`; gives the report key of its reply."""
        seq = len(self.steps) + 1
        key = f"{self.channel}#{seq}"
        self.steps.append({"seq": seq, "command": command, "args": args or {}, "key": key,
                           "wait": wait_reply})
        self.standin.set_page(self.channel, json.dumps({"steps": self.steps}))
        return key

    def call(self, command, args=None, timeout=kdx.DEFAULT_WAIT):
        """The page's reply: {"ok": True, "value": ...} or {"ok": False, "error": text}."""
        return self.standin.wait_report(self.send(command, args), timeout)

    def ok(self, command, args=None):
        reply = self.call(command, args)
        assert reply == {"ok": True, "value": None}, f"{command} {args}: {reply}"


def panel_url(drive=None, path="/app/kdx?standalone=1&sv=1.0.0.2"):
    return kdx.url(path + (f"&drive={drive}" if drive else ""))


class App:
    def __init__(self, proc, main, page, standin):
        self.proc, self.main, self.page, self.standin = proc, main, page, standin

    def open_panel_window(self, label, drive):
        """Has the main page open a window on the panel address, titled `drive`; gives that
        window and its page."""
        known = set(self.proc.windows())
        self.page.ok("velmo_open_window", {"url": panel_url(drive), "label": label, "title": drive})
        return self.new_window(known, drive), Page(self.standin, drive=drive)

    def new_window(self, known, title=None):
        """Waits for a mapped window of the shell that is not among `known`."""
        def find():
            for w in self.proc.windows():
                if w not in known and w.wm_state() == "normal" and (title is None or w.title() == title):
                    return w
            return None
        return kdx.wait_until(find, 20, f"a new window titled {title!r}")


@pytest.fixture
def app(standin, shell):
    standin.set_scenario(DRIVER_JS, path=None)
    # The main window's own start address differs from the built-in panel address, which is the
    # one every window the page opens must carry.
    proc = shell.start(panel_url("main"))
    main = proc.wait_window()
    assert standin.wait_report("loaded", 20)["panel_url"] == panel_url("main")
    main.wait(kdx.Window.maximized, what="maximised start")
    return App(proc, main, Page(standin), standin)


def work_area():
    """The root window's _NET_WORKAREA of the first desktop: (x, y, width, height)."""
    vals = kdx._prop_values(kdx._root(), "_NET_WORKAREA")
    return tuple(int(v) for v in vals[:4])


def centred(window):
    """Whether the window sits in the middle of the work area; the slack is the window manager's
    frame, which the window may or may not be centred with, and a pixel of rounding."""
    g = window.geometry()
    left, right, top, bottom = window.frame_extents() or (0, 0, 0, 0)
    ax, ay, aw, ah = work_area()
    cx, cy = g.x + g.width / 2, g.y + g.height / 2
    return (abs(cx - (ax + aw / 2)) <= 1 + max(left, right)
            and abs(cy - (ay + ah / 2)) <= 1 + max(top, bottom))


def size_of(window):
    g = window.geometry()
    return (g.width, g.height)


def wait_size(window, size):
    window.wait(lambda w: size_of(w) == size, what=f"inner size {size}")


@pytest.mark.parametrize("before", [None, "maximize", "fullscreen"])
def test_size_without_sizes_restores_1280_by_800_centred(app, before):
    if before:
        app.page.ok("velmo_window_ctl", {"op": before})
        app.main.wait(kdx.Window.fullscreen if before == "fullscreen" else kdx.Window.maximized)
    app.page.ok("velmo_window_ctl", {"op": "size"})
    wait_size(app.main, (1280, 800))
    assert not app.main.maximized() and not app.main.fullscreen()
    app.main.wait(centred, what=f"centred in the work area {work_area()}")


def test_size_clamps_to_the_bounds(app, standin):
    # A window the page opened has no minimum size of its own, so the clamps show unaltered.
    sized, page = app.open_panel_window("private-sized", "sized")
    cases = [
        ({"width": 100, "height": 100}, (320, 240)),
        ({"width": -5, "height": 600}, (320, 600)),
        ({"width": 900.4, "height": None}, (900, 800)),
    ]
    for args, expected in cases:
        page.ok("velmo_window_ctl", {"op": "size", **args})
        wait_size(sized, expected)
        sized.wait(centred, what=f"{expected} centred")

    # Larger than this screen: the bed's window manager lets a window be larger than the screen,
    # so the upper bounds show as they are.
    page.ok("velmo_window_ctl", {"op": "size", "width": 10000, "height": 10000})
    wait_size(sized, (7680, 4320))


def test_size_below_the_main_windows_minimum_stops_there_centred(app):
    app.page.ok("velmo_window_ctl", {"op": "size", "width": 100, "height": 100})
    wait_size(app.main, (480, 360))
    app.main.wait(centred, what="centred")


def test_maximize_fullscreen_frame_and_front(app, display):
    page, main = app.page, app.main
    page.ok("velmo_window_ctl", {"op": "size", "width": 800, "height": 600})
    wait_size(main, (800, 600))
    assert main.decorated()

    page.ok("velmo_window_ctl", {"op": "maximize"})
    main.wait(kdx.Window.maximized)

    page.ok("velmo_window_ctl", {"op": "fullscreen"})
    main.wait(kdx.Window.fullscreen)

    page.ok("velmo_window_ctl", {"op": "size", "width": 800, "height": 600})
    wait_size(main, (800, 600))
    assert not main.fullscreen() and not main.maximized()

    page.ok("velmo_window_ctl", {"op": "frameless"})
    main.wait(lambda w: not w.decorated(), what="no title bar")
    page.ok("velmo_window_ctl", {"op": "framed"})
    main.wait(kdx.Window.decorated, what="a title bar again")

    # Minimised and behind another program's window: front shows it and gives it the focus.
    other = display.other_window()
    main.minimize()
    main.wait(lambda w: w.wm_state() == "iconic", what="minimised")
    other.activate()
    kdx.wait_until(other.active, what="the other window active")
    page.ok("velmo_window_ctl", {"op": "front"})
    main.wait(lambda w: w.wm_state() == "normal" and w.active(), what="shown and active")


def test_refused_ops_and_arguments_change_nothing(app):
    for op in ["Size", "FullScreen", "MAXIMIZE", "size ", "minimize", "fullscreens", ""]:
        assert app.page.call("velmo_window_ctl", {"op": op}) == {"ok": False, "error": UNKNOWN_OP}, op
    for args, key in [({}, "op"), ({"op": 5}, "op"), ({"op": "size", "width": "800"}, "width"),
                      ({"op": "size", "height": True}, "height")]:
        reply = app.page.call("velmo_window_ctl", args)
        assert reply["ok"] is False, args
        assert f"`{key}`" in reply["error"] and "`velmo_window_ctl`" in reply["error"], reply
    assert app.main.maximized() and size_of(app.main) != (1280, 800)


def test_close_ends_the_window_and_the_last_one_ends_the_program(app, standin):
    second, second_page = app.open_panel_window("private-second", "second")

    app.page.send("velmo_window_ctl", {"op": "close"}, wait_reply=False)
    kdx.wait_until(lambda: app.main not in app.proc.windows(visible=False), what="the main window gone")
    assert app.proc.running()
    assert second in app.proc.windows()

    second_page.send("velmo_window_ctl", {"op": "close"}, wait_reply=False)
    assert app.proc.wait_exit() == 0


def test_gate_refuses_a_private_window_on_the_panel_address(app, standin):
    _, private = app.open_panel_window("private-x", "private")
    assert private.call("velmo_gate_show") == {
        "ok": False, "error": "gate: not the application's own page"}
    assert app.page.call("velmo_gate_show") == {"ok": True, "value": None}


def test_open_window_refuses_other_addresses(app, standin):
    known = set(app.proc.windows())
    cases = [
        (kdx.url("/app/x", scheme="http"), FOREIGN_HOST),
        (kdx.url("/app/x", host=kdx.FOREIGN_HOST), FOREIGN_HOST),
        (kdx.url("/app/x", host="x." + kdx.PLATFORM_HOST), FOREIGN_HOST),
        (kdx.url("/app/x", host=kdx.SECOND_ORIGIN_HOST), FOREIGN_HOST),
        ("not an address", BAD_ADDRESS),
        ("/app/x", BAD_ADDRESS),
    ]
    for address, error in cases:
        assert app.page.call("velmo_open_window", {"url": address}) == {"ok": False, "error": error}, address
    reply = app.page.call("velmo_open_window", {"url": kdx.url("/app/x"), "label": 7})
    assert reply["ok"] is False and "`label`" in reply["error"] and "`velmo_open_window`" in reply["error"]
    assert set(app.proc.windows()) == known
    assert standin.requests("/app/x") == []


def test_open_window_on_another_port_with_defaults(app):
    known = set(app.proc.windows())
    app.page.ok("velmo_open_window", {"url": "https://" + kdx.PLATFORM_HOST + ":8443/app/port",
                                       "width": 200})
    opened = app.new_window(known, PERSIAN_PRODUCT_NAME)
    # Focused after the build; raised to the new window's minimum width, default height.
    kdx.wait_until(opened.active, what="the new window active")
    wait_size(opened, (480, 800))
    assert opened.decorated() and not opened.maximized()


def test_same_label_brings_the_first_window_forward(app, standin):
    known = set(app.proc.windows())
    app.page.ok("velmo_open_window", {"url": kdx.url("/app/game?drive=g"), "label": "game 1!",
                                       "title": "", "width": 700, "height": 500})
    game = app.new_window(known, "")
    wait_size(game, (700, 500))
    assert standin.wait_report("loaded")["href"] == kdx.url("/app/game?drive=g")

    app.main.activate()
    kdx.wait_until(app.main.active, what="the main window active")
    known = set(app.proc.windows())
    # The kept characters of "game 1!" are "game1": the same window, which keeps its page and size.
    app.page.ok("velmo_open_window", {"url": kdx.url("/app/elsewhere"), "label": "game1",
                                       "title": "other", "width": 900, "height": 900})
    kdx.wait_until(game.active, what="the first window brought forward")
    assert set(app.proc.windows()) == known
    assert size_of(game) == (700, 500) and game.title() == ""
    assert standin.requests("/app/elsewhere") == []


def test_label_main_fronts_the_main_window(app, standin):
    battle, battle_page = app.open_panel_window("velmo-battle-1", "battle")
    kdx.wait_until(battle.active, what="the battle window active")
    known = set(app.proc.windows())
    battle_page.ok("velmo_open_window", {"url": kdx.url("/app/main"), "label": "main"})
    kdx.wait_until(app.main.active, what="the main window brought forward")
    assert set(app.proc.windows()) == known
    assert standin.requests("/app/main") == []


def test_opened_window_carries_the_panel_address_and_the_launcher_guard(app, standin):
    # The platform's launcher at the host root: the guard, running before the launcher's own
    # scripts, sends the window to the built-in panel address, not to this window's address nor
    # to the main window's start address.
    known = set(app.proc.windows())
    app.page.ok("velmo_open_window", {"url": kdx.url("/?from=test"), "label": "velmo-battle-guard",
                                       "title": "guarded"})
    app.new_window(known, "guarded")
    loaded = standin.wait_report_record("loaded")
    assert loaded["href"] == kdx.PANEL_URL
    assert loaded["value"]["panel_url"] == kdx.PANEL_URL
    assert loaded["value"]["boot_lang"] is None and loaded["value"]["desktop"] is True
    assert [r.path for r in standin.requests("/")] == ["/?from=test"]


def test_unlabelled_window_page_can_call_no_command(app, standin):
    known = set(app.proc.windows())
    app.page.ok("velmo_open_window", {"url": panel_url("game")})
    game_window = app.new_window(known, PERSIAN_PRODUCT_NAME)
    game = Page(standin, drive="game")
    for command, args in [("velmo_window_ctl", {"op": "maximize"}), ("tts_available", {}),
                          ("velmo_open_window", {"url": panel_url("more"), "label": "private-more"})]:
        assert game.call(command, args) == {
            "ok": False, "error": f"Command {command} not allowed by ACL"}, command
    assert not game_window.maximized()
    assert len(app.proc.windows()) == len(known) + 1
