"""Start-up and the main window in the real shell: the window as the X server shows it, the page
globals the panel sees, the start address rule, the placeholder page, and the fatal stops."""

import subprocess

import pytest

import kdx

PERSIAN_TITLE = "\u0631\u0627\u06cc\u0627\u0646\u0634\u0650 \u0639\u0644\u0645\u06cc"


@pytest.mark.parametrize("env, title, boot_lang", [
    ({"LANG": "C.UTF-8"}, "Scientific Computing", ""),
    ({"LANG": "fa_IR.UTF-8"}, PERSIAN_TITLE, "fa"),
    ({"LANG": "en_US.UTF-8", "LANGUAGE": "fa:en"}, PERSIAN_TITLE, "en"),
])
def test_main_window_maximised_on_the_panel_with_title_by_locale(standin, shell, env, title, boot_lang):
    app = shell.start(env=env)
    win = app.wait_window()
    win.wait(kdx.Window.maximized, what="maximised")
    assert win.title() == title
    assert win.min_size() == (480, 360)
    assert win.decorated()
    loaded = standin.wait_report("loaded")
    assert loaded["href"] == kdx.PANEL_URL
    assert loaded["panel_url"] == kdx.PANEL_URL
    assert loaded["boot_lang"] == boot_lang
    assert loaded["top"] is True and loaded["has_bridge"] is True


def test_leaving_the_maximised_state_gives_1280_by_800(standin, shell):
    app = shell.start()
    win = app.wait_window()
    win.wait(kdx.Window.maximized, what="maximised")
    standin.wait_report("loaded")
    # As a user does: a double click on the title bar, which openbox binds to un-maximise.
    g = win.geometry()
    top = win.frame_extents()[2]
    kdx._x("xdotool", "mousemove", str(g.x + g.width // 2), str(g.y - top // 2), "click", "--repeat", "2", "--delay", "80", "1")
    win.wait(lambda w: not w.maximized(), what="restored")
    g = win.wait(lambda w: w.geometry() if (w.geometry().width, w.geometry().height) == (1280, 800) else None,
                 what="1280 x 800 when restored")
    assert (g.width, g.height) == (1280, 800)


def test_start_address_reaches_the_page_as_typed_and_quoted(standin, shell):
    # Quote, backslash, a line feed (which the address parser drops), Persian letters and a
    # combining mark: the page global holds the typed text exactly.
    typed = 'https://app.velmo.test/app/kdx?q="a\\b"&t=\u0631\u0627\u06cc\u0634\u0650\n&x=\''
    app = shell.start(typed)
    app.wait_window()
    loaded = standin.wait_report("loaded")
    assert loaded["panel_url"] == typed
    assert loaded["href"].startswith("https://app.velmo.test/app/kdx?q=")


@pytest.mark.parametrize("first", [
    "http://app.velmo.test/app/kdx",
    "https://other.test/app/kdx",
    "https://x.app.velmo.test/app/kdx",
    "--velmo-signout=now",
    "--VELMO-SIGNIN-STATE",
    "app/kdx",
    "not an address",
])
def test_refused_first_argument_opens_the_panel_address(standin, shell, first):
    app = shell.start(first, "https://app.velmo.test/app/kdx?second-argument=1")
    app.wait_window()
    loaded = standin.wait_report("loaded")
    assert loaded["href"] == kdx.PANEL_URL
    assert loaded["panel_url"] == kdx.PANEL_URL
    # Dropped without a word: nothing but the sign-in's own log lines.
    assert [l for l in app.stderr.splitlines() if not l.startswith("[velmo-signin] ")] == []


def test_accepted_first_argument_keeps_host_and_port_as_typed(standin, shell):
    # (Credentials would pass too, but the page then cannot report: fetch refuses such a base.)
    typed = "https://APP.Velmo.test:443/app/kdx?from=arg"
    app = shell.start(typed)
    app.wait_window()
    loaded = standin.wait_report("loaded")
    assert loaded["panel_url"] == typed
    assert loaded["href"] == "https://app.velmo.test/app/kdx?from=arg"


@pytest.mark.parametrize("typed", [" https://app.velmo.test/app/kdx", "HTTPS://app.velmo.test/app/kdx"])
def test_start_address_not_beginning_with_http_shows_the_placeholder_page(standin, shell, test_dir, typed):
    # Accepted by start-up (the parser skips the blank and lower-cases the scheme), but the window's
    # address kind is decided by the first four bytes as typed.
    app = shell.start(typed)
    win = app.wait_window()
    win.wait(kdx.Window.maximized, what="maximised")
    # The window stays on its local page: nothing is asked of the platform, and the shell runs on.
    with pytest.raises(AssertionError):
        standin.wait_requests("/app/kdx", timeout=3)
    assert app.running()
    # The placeholder is an empty document: its window is blank white, where a failed load would
    # show WebKit's error text.
    shot = kdx.Display.screenshot(test_dir / "placeholder.png")
    g = win.geometry()
    darkest = subprocess.run(["convert", str(shot), "-crop", f"{g.width}x{g.height}+{g.x}+{g.y}", "+repage",
                              "-colorspace", "Gray", "-format", "%[fx:minima]", "info:"],
                             capture_output=True, text=True, check=True).stdout
    assert float(darkest) > 0.95, f"the window shows more than a blank page ({shot})"


def test_webkit_defaults_set_only_when_absent(standin, shell):
    standin.set_scenario("")
    app = shell.start(env={"WEBKIT_DISABLE_DMABUF_RENDERER": "", "WEBKIT_DISABLE_COMPOSITING_MODE": None})
    app.wait_window()
    standin.wait_report("loaded")
    environ = open(f"/proc/{app.pid}/environ", "rb").read().split(b"\0")
    # The process's initial block shows what it was given; the values it set are read back from
    # the web process, which inherits the shell's environment.
    web = [p for p in kdx.descendants(app.pid) if b"WebKitWebProcess" in open(f"/proc/{p}/cmdline", "rb").read()]
    assert web, "no web process"
    child_env = open(f"/proc/{web[0]}/environ", "rb").read().split(b"\0")
    assert b"WEBKIT_DISABLE_DMABUF_RENDERER=" in child_env
    assert b"WEBKIT_DISABLE_COMPOSITING_MODE=1" in child_env
    assert b"WEBKIT_DISABLE_COMPOSITING_MODE=1" not in environ


@pytest.mark.parametrize("args, env, diagnostic", [
    ((b"\xff\xfe",), None, "command-line argument 1 is not valid UTF-8 text\n"),
    # before any mode is chosen: a valid flag after it does not run its mode
    ((kdx.PANEL_URL, b"--velmo-signin-state\xc3", "--velmo-signin-state"), None,
     "command-line argument 2 is not valid UTF-8 text\n"),
    ((), {"DISPLAY": ":99"}, "error while running velmo desktop shell: "),
])
def test_fatal_start_up_stops_exit_101_with_a_diagnostic(shell, args, env, diagnostic):
    code, out, err = shell.run_headless(*args, env=env)
    assert code == 101
    assert err.strip() != ""
    assert diagnostic in err
    assert out == ""


def test_closing_the_last_window_ends_the_program_with_0(standin, shell):
    app = shell.start()
    win = app.wait_window()
    standin.wait_report("loaded")
    # As a user does: the window manager's close key on the active window.
    win.activate()
    win.wait(kdx.Window.active, what="active")
    kdx._x("xdotool", "key", "alt+F4")
    assert app.wait_exit(timeout=15) == 0
