"""The test bed itself: names, trust, the stand-in platform, the Secret Service, the display, the
recording stand-ins and the teardown, each checked through the real part."""

import http.client
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import textwrap
import urllib.error
import urllib.request
from pathlib import Path

import pytest

import kdx

HOSTS = ["app.velmo.test", "meet.velmo.test", "x.velmo.test", "a.b.velmo.test", "velmo.test", "other.test"]
RUN = str(Path(__file__).resolve().parents[1] / "sandbox" / "run")


def fetch(url, data=None, headers=None, timeout=10, method=None):
    req = urllib.request.Request(url, data=data, headers=headers or {}, method=method)
    try:
        with urllib.request.urlopen(req, timeout=timeout, context=ssl.create_default_context()) as r:
            return r.status, dict(r.headers), r.read()
    except urllib.error.HTTPError as e:
        return e.code, dict(e.headers), e.read()


# ---- names and trust

@pytest.mark.parametrize("host", HOSTS)
def test_every_platform_host_is_served_with_a_trusted_certificate(standin, host):
    status, headers, body = fetch(f"https://{host}/app/kdx?standalone=1")
    assert status == 200
    assert b"/__kdx.js" in body
    curl = subprocess.run(["curl", "-sS", "--fail", "-o", "/dev/null", "-w", "%{http_code}",
                           f"https://{host}/"], capture_output=True, text=True)
    assert (curl.returncode, curl.stdout) == (0, "200"), curl.stderr
    assert [r.host for r in standin.requests()] == [host, host]


def test_glib_resolves_the_platform_hosts_to_loopback():
    # GLib's resolver refuses every name on a machine without a non-loopback address, which is
    # what WebKit would meet in a bare network namespace.
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio
    resolver = Gio.Resolver.get_default()
    for host in HOSTS:
        assert [a.to_string() for a in resolver.lookup_by_name(host, None)] == ["127.0.0.1"], host


def test_a_certificate_from_outside_the_bed_is_not_trusted(tmp_path):
    # Only the bed's own CA is added: a self-signed certificate for the same name is refused.
    key, cert = tmp_path / "k.pem", tmp_path / "c.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-days", "1", "-subj", "/CN=app.velmo.test", "-addext",
                    "subjectAltName=DNS:app.velmo.test", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    server_ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    server_ctx.load_cert_chain(cert, key)
    with socket.create_server(("127.0.0.1", 0)) as srv:
        port = srv.getsockname()[1]
        curl = subprocess.Popen(["curl", "-sS", "-o", "/dev/null", f"https://app.velmo.test:{port}/"],
                                stderr=subprocess.PIPE, text=True)
        conn, _ = srv.accept()
        with conn:
            try:
                server_ctx.wrap_socket(conn, server_side=True)
            except (ssl.SSLError, OSError):
                pass
        _, err = curl.communicate(timeout=10)
    assert curl.returncode == 60, err


def test_no_traffic_leaves_the_bed():
    for address in ("192.0.2.2", "1.1.1.1", "10.0.0.1"):
        with pytest.raises(OSError):
            socket.create_connection((address, 443), timeout=5)


# ---- the stand-in platform

def test_scripted_replies_come_in_order_then_the_default_and_every_request_is_recorded(standin):
    standin.script("/api/sso/ticket", [kdx.reply(403, {"error": "no"}),
                                       kdx.reply(200, {"ticket": "t" * 16}, headers={"X-Extra": "1"})])
    base = kdx.url("/api/sso/ticket")
    body = b'{"panel":"pexa-desktop"}'
    headers = {"Authorization": "Bearer access-1", "Content-Type": "application/json"}
    first = fetch(base + "?a=1", data=body, headers=headers)
    second = fetch(base, data=body, headers=headers)
    third = fetch(base, data=body, headers=headers)

    assert (first[0], json.loads(first[2])) == (403, {"error": "no"})
    assert (second[0], json.loads(second[2]), second[1]["X-Extra"]) == (200, {"ticket": "t" * 16}, "1")
    assert third[0] == 200 and len(json.loads(third[2])["ticket"]) >= 16

    seen = standin.wait_requests("/api/sso/ticket", count=3)
    assert seen == standin.requests("/api/sso/ticket") and seen[0].query == {"a": "1"}
    assert [(r.method, r.host, r.path) for r in seen] == [
        ("POST", "app.velmo.test", "/api/sso/ticket?a=1"),
        ("POST", "app.velmo.test", "/api/sso/ticket"),
        ("POST", "app.velmo.test", "/api/sso/ticket")]
    assert seen[0].header("authorization") == "Bearer access-1"
    assert seen[0].body_bytes == body and seen[0].json() == {"panel": "pexa-desktop"}
    assert standin.requests("/api/sso/ticket?a=1") == seen[:1]
    standin.clear_requests()
    assert standin.requests() == []


def test_a_default_reply_outlasts_the_queue(standin):
    standin.set_default("/api/auth/refresh", kdx.reply(500, {"error": "down"}))
    standin.script("/api/auth/refresh", kdx.reply(json_body={"token": "t", "refreshToken": "r"}))
    codes = [fetch(kdx.url("/api/auth/refresh"), data=b"{}")[0] for _ in range(3)]
    assert codes == [200, 500, 500]
    with pytest.raises(AssertionError, match="fewer than 4 requests"):
        standin.wait_requests("/api/auth/refresh", count=4, timeout=0.3)


def test_default_platform_answers_the_sign_in_calls(standin):
    # A test that does not script sign-in meets a working platform.
    _, _, refresh = fetch(kdx.url("/api/auth/refresh"), data=b'{"refreshToken":"r"}')
    _, _, session = fetch(kdx.url("/api/sso/client-session"), data=b'{"ticket":"t"}')
    assert set(json.loads(refresh)) == {"token", "refreshToken"}
    assert json.loads(session)["user"]["id"]
    conn = http.client.HTTPSConnection("app.velmo.test", context=ssl.create_default_context(), timeout=10)
    conn.request("GET", "/api/sso/session?ticket=abc&next=%2Fapp%2Fkdx%3Fstandalone%3D1")
    r = conn.getresponse()
    assert (r.status, r.getheader("Location")) == (302, "/app/kdx?standalone=1")


def raw_get(path, timeout=10):
    """Status, headers and as much of the body as arrived before the connection closed."""
    conn = http.client.HTTPSConnection("app.velmo.test", context=ssl.create_default_context(), timeout=timeout)
    conn.request("GET", path)
    r = conn.getresponse()
    try:
        return r.status, r.getheader("Content-Length"), r.read(), None
    except http.client.IncompleteRead as e:
        return r.status, r.getheader("Content-Length"), e.partial, "incomplete"


@pytest.mark.parametrize("spec, expected", [
    (kdx.reply(body=b"\xff\x00raw"), (200, "5", b"\xff\x00raw", None)),
    (kdx.reply(201, {"a": 1}, slow=0.01), (201, "7", b'{"a":1}', None)),
    (kdx.reply(json_body={"long": "x" * 40}, close_after=10), (200, "51", b'{"long":"x', "incomplete")),
    (kdx.reply(json_body={"late": True}, delay=0.2), (200, "13", b'{"late":true}', None)),
], ids=["raw-bytes", "slow-body", "closed-mid-body", "delayed"])
def test_scripted_reply_shapes(standin, spec, expected):
    standin.script("/api/auth/refresh", spec)
    assert raw_get("/api/auth/refresh") == expected


def test_delay_holds_back_the_reply_head(standin):
    standin.script("/api/auth/refresh", kdx.reply(json_body={}, delay=3))
    with pytest.raises(TimeoutError):
        raw_get("/api/auth/refresh", timeout=0.5)


def test_dropped_connection_and_redirect(standin):
    standin.script("/api/sso/client-session", [kdx.reply(drop=True), kdx.reply(redirect="/app/kdx?from=sso")])
    with pytest.raises((http.client.RemoteDisconnected, ConnectionError, ssl.SSLError)):
        raw_get("/api/sso/client-session")
    status, _, body = fetch(kdx.url("/api/sso/client-session"))
    assert status == 200 and b"/__kdx.js" in body
    assert [r.path for r in standin.requests()] == [
        "/api/sso/client-session", "/api/sso/client-session", "/app/kdx?from=sso"]


def test_chunked_request_body_is_recorded_whole(standin):
    conn = http.client.HTTPSConnection("app.velmo.test", context=ssl.create_default_context(), timeout=10)
    conn.request("POST", "/api/auth/logout", body=iter([b'{"everywhere":', b'true}']),
                 headers={"Transfer-Encoding": "chunked"}, encode_chunked=True)
    assert conn.getresponse().read() == b'{"ok":true}'
    conn.request("GET", "/api/auth/logout")  # the same connection still works
    conn.getresponse().read()
    assert [r.body for r in standin.requests("/api/auth/logout")] == ['{"everywhere":true}', ""]


def test_registered_pages_are_told_apart_by_host(standin):
    standin.set_page("/welcome", "<p>meet</p>", host="meet.velmo.test")
    standin.set_page("/welcome", "<p>anywhere</p>", status=410, headers={"X-Page": "any"})
    assert fetch("https://meet.velmo.test/welcome")[::2] == (200, b"<p>meet</p>")
    other = fetch("https://other.test/welcome")
    assert (other[0], other[1]["X-Page"], other[2]) == (410, "any", b"<p>anywhere</p>")
    assert fetch("https://app.velmo.test/nothing-here")[0] == 404


def test_scenario_is_chosen_per_panel_path(standin):
    standin.set_scenario("kdx.report('which', 'kdx');")
    standin.set_scenario("kdx.report('which', 'default');", path=None)
    assert b"'kdx'" in fetch(kdx.url("/app/kdx?standalone=1"))[2]
    assert b"'default'" in fetch(kdx.url("/app/other/page"))[2]
    launcher = fetch(kdx.url("/index.html"))[2]
    assert b'kdx.report("launcher"' in launcher and b"'kdx'" not in launcher


def test_reports_are_handed_out_oldest_first_and_once(standin):
    for value in ({"n": 1}, {"n": 2}):
        fetch(kdx.url("/__report"), data=json.dumps({"key": "loaded", "value": value}).encode(),
              headers={"Content-Type": "application/json"})
    assert standin.wait_report("loaded") == {"n": 1}
    assert standin.wait_report("loaded") == {"n": 2}
    with pytest.raises(AssertionError, match="no report 'loaded'"):
        standin.wait_report("loaded", timeout=0.3)
    assert [r["value"] for r in standin.reports()] == [{"n": 1}, {"n": 2}]
    assert standin.requests() == []  # the bed's own channel stays out of the record
    assert fetch(kdx.url("/__report"), data=b"not json")[0] == 400


# A WebKit page in a GTK window, driven by the bed's helper script; the injected stand-in bridge
# answers "echo" and refuses everything else, as the shell's page API does.
WEBKIT_PAGE = textwrap.dedent("""
    import sys, gi
    gi.require_version("Gtk", "3.0"); gi.require_version("WebKit2", "4.1")
    from gi.repository import Gtk, WebKit2
    ucm = WebKit2.UserContentManager()
    if sys.argv[2] == "bridge":
        ucm.add_script(WebKit2.UserScript(
            "window.__QV_PANEL_URL = 'https://app.velmo.test/app/kdx'; window.__VELMO_DESKTOP__ = true;"
            "window.__VELMO_IPC__ = { invoke: (c, a) => c === 'echo' ? Promise.resolve(a)"
            "                                     : Promise.reject('Command ' + c + ' not found') };",
            WebKit2.UserContentInjectedFrames.TOP_FRAME, WebKit2.UserScriptInjectionTime.START, None, None))
    view = WebKit2.WebView.new_with_user_content_manager(ucm)
    win = Gtk.Window(title="webkit probe"); win.set_default_size(800, 600); win.add(view); win.show_all()
    view.load_uri(sys.argv[1])
    Gtk.main()
""")


@pytest.mark.parametrize("mode, loaded, calls", [
    ("bridge", {"panel_url": "https://app.velmo.test/app/kdx", "desktop": True, "has_bridge": True},
     {"echo": {"ok": True, "value": {"x": [1, "é"]}}, "nope": {"ok": False, "error": "Command nope not found"}}),
    ("plain", {"panel_url": None, "desktop": None, "has_bridge": False},
     {"echo": {"ok": False, "error": "window.__VELMO_IPC__ is missing"}}),
])
def test_webkit_loads_the_panel_over_tls_and_the_page_helper_reports(standin, mode, loaded, calls):
    standin.set_scenario("document.title = 'scenario ran';"
                         "kdx.invoke('echo', {x: [1, 'é']}); kdx.invoke('nope', {});")
    proc = subprocess.Popen([sys.executable, "-c", WEBKIT_PAGE, kdx.url("/app/kdx?standalone=1"), mode])
    try:
        record = standin.wait_report("loaded", timeout=30)
        assert record == {"href": "https://app.velmo.test/app/kdx?standalone=1", "title": "scenario ran",
                          "boot_lang": None, "top": True, **loaded}
        for key, expected in calls.items():
            assert standin.wait_report(key) == expected
    finally:
        proc.kill()
        proc.wait()


# ---- the Secret Service

def test_secret_stored_with_secret_tool_is_read_back_through_the_private_service(secrets):
    store = subprocess.run(["secret-tool", "store", "--label=kdx", "service", "org.example.bed", "account", "a"],
                           input="s3cret-é", text=True, capture_output=True)
    assert store.returncode == 0, store.stderr
    look = subprocess.run(["secret-tool", "lookup", "service", "org.example.bed", "account", "a"],
                          capture_output=True, text=True)
    assert (look.returncode, look.stdout) == (0, "s3cret-é")
    assert secrets.lookup(service="org.example.bed") == "s3cret-é"
    secrets.store("second", service="org.example.bed", account="b")
    assert sorted(s for _, s in secrets.items(service="org.example.bed")) == ["s3cret-é", "second"]
    secrets.clear()
    assert secrets.items() == []
    assert subprocess.run(["secret-tool", "lookup", "service", "org.example.bed", "account", "a"]).returncode != 0


def test_secret_service_is_the_beds_own():
    bus = os.environ["DBUS_SESSION_BUS_ADDRESS"]
    assert bus.startswith("unix:path=" + os.environ["KDX_SANDBOX_DIR"])


# ---- the display

GTK_WINDOW = textwrap.dedent("""
    import sys, gi
    gi.require_version("Gtk", "3.0")
    from gi.repository import Gtk
    win = Gtk.Window(title=sys.argv[1]); win.set_default_size(640, 480); win.set_size_request(300, 200)
    mode = sys.argv[2]
    if mode == "undecorated": win.set_decorated(False)
    win.show_all()
    if mode == "maximize": win.maximize()
    if mode == "fullscreen": win.fullscreen()
    Gtk.main()
""")


@pytest.mark.parametrize("mode, maximized, fullscreen, decorated", [
    ("plain", False, False, True),
    ("maximize", True, False, True),
    ("fullscreen", False, True, False),
    ("undecorated", False, False, False),
])
def test_window_manager_state_is_seen_through_the_x_server(display, mode, maximized, fullscreen, decorated):
    title = f"bed window {mode} ولمو"
    proc = subprocess.Popen([sys.executable, "-c", GTK_WINDOW, title, mode])
    win = display.wait_window(proc.pid, title=title)
    assert win.pid() == proc.pid
    win.wait(lambda w: w.maximized() == maximized and w.fullscreen() == fullscreen, what=mode)
    assert win.wm_state() == "normal" and not win.hidden() and win.mapped()
    assert win.min_size() == (300, 200)
    assert win.decorated() == decorated, win.frame_extents()
    geo = win.geometry()
    if fullscreen:
        assert (geo.x, geo.y, geo.width, geo.height) == (0, 0, *display.screen_size())
    elif maximized:
        # The window and its frame fill the work area (all of the screen: openbox reserves none).
        left, right, top, bottom = win.frame_extents()
        framed = kdx.Geometry(geo.x - left, geo.y - top, geo.width + left + right, geo.height + top + bottom)
        assert framed == display.work_area() == kdx.Geometry(0, 0, *display.screen_size())
    else:
        assert (geo.width, geo.height) == (640, 480)


def test_focus_moves_between_windows_and_minimize_hides(display):
    title = "bed focus window"
    proc = subprocess.Popen([sys.executable, "-c", GTK_WINDOW, title, "plain"])
    mine = display.wait_window(proc.pid, title=title)
    mine.wait(lambda w: w.active(), what="focus of a new window")
    other = display.other_window()
    other.wait(lambda w: w.active(), what="focus")
    assert not mine.active()
    assert display.stacking()[-1] == other
    mine.activate()
    mine.wait(lambda w: w.active(), what="focus")
    mine.minimize()
    mine.wait(lambda w: w.hidden() and w.wm_state() == "iconic", what="minimised")


def test_screenshot_is_a_png_of_the_whole_screen(display, tmp_path):
    shot = display.screenshot(tmp_path / "screen.png")
    assert shot.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    ident = subprocess.run(["identify", "-format", "%w %h", shot], capture_output=True, text=True)
    assert ident.stdout == "1920 1080"


def test_a_failed_x_query_fails_at_once_and_says_why(display, monkeypatch):
    # Read as an empty answer, a failed query is "not maximised", and a wait polls it until its
    # time-out with nothing said about the cause.
    title = "bed window about to go"
    proc = subprocess.Popen([sys.executable, "-c", GTK_WINDOW, title, "plain"])
    win = display.wait_window(proc.pid, title=title)
    proc.kill()
    proc.wait()
    kdx.wait_until(lambda: not win.exists(), what="the window destroyed")
    assert not win.mapped()
    with pytest.raises(kdx.WindowGone, match="BadWindow"):
        win.wait(kdx.Window.maximized, timeout=30, what="maximised")
    assert display.windows_of(proc.pid) == []
    monkeypatch.setenv("DISPLAY", ":97")
    with pytest.raises(kdx.XError, match="unable to open display"):
        display.screen_size()


# ---- recording stand-ins

def test_stand_ins_record_their_arguments_and_speech_can_be_taken_away():
    for args in (["-C"], ["-r", "-25", "-l", "fa", "سلام  world", ""]):
        assert subprocess.run(["spd-say", *args]).returncode == 0
    subprocess.run(["xdg-open", "/tmp/a b.deb"], check=True)
    assert kdx.recorded("spd-say") == [["-C"], ["-r", "-25", "-l", "fa", "سلام  world", ""]]
    assert kdx.recorded("xdg-open") == [["/tmp/a b.deb"]]

    env = {**os.environ, **kdx.without_speech()}
    assert subprocess.run(["which", "spd-say"], env=env, capture_output=True).returncode != 0
    assert subprocess.run(["which", "xdg-open"], env=env, capture_output=True).returncode == 0
    assert subprocess.run(["which", "spd-say"], capture_output=True).returncode == 0
    kdx.clear_records()
    assert kdx.recorded("spd-say") == []


# ---- the program helpers

def fake_program(path, script):
    path.write_text("#!/bin/sh\n" + script)
    path.chmod(0o755)
    return str(path)


def test_the_helpers_take_the_platform_settings_of_the_build_under_test(tmp_path):
    # A build for another platform: its settings beside its program, and a relative VELMO_KDX.
    build = tmp_path / "other-build"
    build.mkdir()
    (build / "build_settings.json").write_text(json.dumps({
        "PLATFORM_HOST": "panel.example.test", "PLATFORM_DOMAIN": "example.test",
        "SECOND_ORIGIN_HOST": "talk.example.test", "PANEL_PATH": "/p?x=1"}))
    show = ("import sys; sys.path.insert(0, sys.argv[1]); import kdx; "
            "print(kdx.shell_exe(), kdx.PANEL_URL, kdx.SECOND_ORIGIN_HOST, kdx.PLATFORM_DOMAIN)")
    r = subprocess.run([sys.executable, "-c", show, str(Path(kdx.__file__).parent)], cwd=tmp_path,
                       env={**os.environ, "VELMO_KDX": "other-build/velmo-kdx"}, capture_output=True, text=True)
    assert r.stdout.split() == [str(build / "velmo-kdx"), "https://panel.example.test/p?x=1",
                                "talk.example.test", "example.test"], r.stderr


def test_headless_runs_get_the_tests_own_dirs_and_a_fixed_locale(test_dir, display, tmp_path, monkeypatch):
    monkeypatch.setenv("VELMO_SHARED_SIGNIN", "0")
    monkeypatch.setenv("LC_ALL", "fa_IR.UTF-8")
    exe = fake_program(tmp_path / "fake", 'printf "<%s>" "$@"; echo; '
                       'echo "$HOME|$XDG_RUNTIME_DIR|$LANG|${LC_ALL-unset}|${VELMO_SHARED_SIGNIN-unset}|${X-unset}"; '
                       'echo "to stderr" >&2; exit 4\n')
    shell = kdx.Shell(test_dir, display, exe=exe)
    code, out, err = shell.run_headless("--velmo-signin-state", b"\xff", "", env={"X": "1"})
    args, env_line = out.splitlines()
    assert (code, err) == (4, "to stderr\n")
    assert args == "<--velmo-signin-state><\ufffd><>"
    assert env_line.split("|") == [str(test_dir / "home"), str(test_dir / "runtime"), "C.UTF-8", "unset", "unset", "1"]
    assert (test_dir / "runtime").stat().st_mode & 0o777 == 0o700
    _, out, _ = shell.run_headless(env={"LANG": None, "VELMO_SHARED_SIGNIN": " 0 "})
    assert out.splitlines()[1].split("|")[2:5] == ["", "unset", " 0 "]


def test_started_programs_and_their_detached_children_are_all_killed(test_dir, display, tmp_path):
    # The subshell ends at once, so its sleep is an orphan in a session of its own.
    exe = fake_program(tmp_path / "fake", 'echo "out line"; (setsid sleep 1006 </dev/null >/dev/null 2>&1 &); '
                       'echo "ready" >&2; exec sleep 1007\n')
    shell = kdx.Shell(test_dir, display, exe=exe)
    app = shell.start()
    assert "ready" in app.wait_stderr("ready")
    assert app.wait_stdout("out line") == "out line\n"
    kdx.wait_until(lambda: bed_processes("sleep 1006"), what="the detached sleep")
    assert app.running()
    with pytest.raises(AssertionError, match="still running"):
        app.wait_exit(timeout=0.2)
    shell.close()
    kdx.kill_descendants()  # what every test's teardown does
    assert app.wait_exit() == -signal.SIGKILL
    assert bed_processes("sleep 1006") == [] and bed_processes("sleep 1007") == []


def test_copies_of_the_program_are_found_wherever_they_were_started(test_dir, display, tmp_path):
    exe = tmp_path / "fake-kdx"
    shutil.copy("/bin/sleep", exe)
    shell = kdx.Shell(test_dir, display, exe=str(exe))
    app = shell.start("1009")
    other = subprocess.Popen([exe, "1010"], start_new_session=True)
    subprocess.Popen(["sleep", "1011"])  # the same program text under another name is not a copy
    kdx.wait_until(lambda: shell.copies() == sorted([app.pid, other.pid]), what="both copies")
    app.kill()
    assert shell.copies() == [other.pid]


# ---- the bed's own start and end

def nested_run(*command, **kw):
    return subprocess.run([RUN, "--", *command], capture_output=True, text=True, timeout=60, **kw)


@pytest.mark.parametrize("command, code", [(["false"], 1), (["sh", "-c", "exit 7"], 7), (["true"], 0),
                                           (["/nonexistent/program"], 127)])
def test_run_exits_with_the_commands_code(command, code):
    assert nested_run(*command).returncode == code


def test_run_passes_stdin_and_the_environment_on():
    r = nested_run("sh", "-c", 'read line; echo "$line|$KDX_STANDIN_CONTROL|$DISPLAY"', input="hello\n")
    line, control, disp = r.stdout.strip().split("|")
    assert (line, control) == ("hello", "http://127.0.0.1:8099")
    assert disp.startswith(":")


NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]


def test_an_unprivileged_user_gets_the_same_bed(tmp_path):
    # CI runs as root; a developer does not, and then the bed maps root in a user namespace.
    probe = subprocess.run([*NOBODY, "unshare", "--user", "--map-root-user", "true"], capture_output=True)
    if probe.returncode != 0:
        pytest.skip("this kernel gives unprivileged users no user namespaces")
    # The checkout may sit below a folder only root can enter: the user gets a copy of the bed.
    bed = Path(shutil.copytree(Path(RUN).parent, tmp_path / "sandbox"))
    for d in [bed, *bed.parents]:
        if not d.stat().st_mode & 0o001:  # only the test's own folders lack it
            d.chmod(d.stat().st_mode | 0o755)
    env = {"PATH": os.environ["PATH"], "HOME": "/tmp", "TMPDIR": "/tmp"}
    check = ("curl -sS -o /dev/null -w '%{http_code} ' https://a.b.velmo.test/ && "
             "printf v | secret-tool store --label=l k v && secret-tool lookup k v && "
             "xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null && echo ' wm'")
    r = subprocess.run([*NOBODY, str(bed / "run"), "--", "sh", "-c", check], env=env, capture_output=True,
                       text=True, timeout=60)
    assert (r.returncode, r.stdout) == (0, "200 v wm\n"), r.stderr


def bed_processes(marker):
    out = []
    for entry in os.listdir("/proc"):
        try:
            cmd = Path(f"/proc/{entry}/cmdline").read_bytes().replace(b"\0", b" ")
        except OSError:
            continue
        if marker.encode() in cmd:
            out.append(int(entry))
    return out


def test_nothing_of_a_bed_is_left_after_run_returns():
    # Detached and daemonised leftovers of the command, and the bed's own services, all go.
    script = 'setsid sleep 1001 </dev/null >/dev/null 2>&1 & (sleep 1002 &) ; echo "$KDX_SANDBOX_DIR"'
    r = nested_run("sh", "-c", script)
    assert r.returncode == 0, r.stderr
    assert bed_processes("sleep 100") == [] and nested_processes() == []
    base = r.stdout.strip()
    assert not Path(base).exists()


def nested_beds():
    # Beds started from this test live in this bed's TMPDIR, which no other run shares.
    return sorted(Path(os.environ["TMPDIR"]).glob("kdx-sandbox.*"))


def nested_processes():
    """Live processes of beds started from this test (they have process namespaces of their own);
    a bed's first process may stay a zombie of this process, which is the reaper of orphans."""
    mine = os.readlink("/proc/self/ns/pid")
    out = []
    for entry in os.listdir("/proc"):
        try:
            if not entry.isdigit() or os.readlink(f"/proc/{entry}/ns/pid") == mine:
                continue
            if Path(f"/proc/{entry}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z":
                out.append(int(entry))
        except OSError:
            pass
    return out


@pytest.mark.parametrize("while_starting", [False, True], ids=["running", "starting"])
def test_a_terminated_run_tears_the_bed_down(while_starting):
    # A signal that comes while the bed is still being built must not be lost either.
    assert nested_beds() == []
    proc = subprocess.Popen([RUN, "--", "sh", "-c", "exec sleep 1003"])
    if not while_starting:
        kdx.wait_until(lambda: [p for p in nested_processes() if Path(f"/proc/{p}/comm").read_text() == "sleep\n"],
                       what="the command")
    proc.send_signal(signal.SIGTERM)
    code = proc.wait(timeout=30)
    if code == -signal.SIGTERM:
        # Stopped before its first line ran: nothing was made, or the kernel takes the bed down.
        kdx.wait_until(lambda: not nested_processes(), what="the bed gone")
    else:
        assert code == 128 + signal.SIGTERM
    assert nested_processes() == [] and bed_processes("sleep 1003") == []
    assert nested_beds() == []


def test_a_killed_run_takes_the_bed_with_it():
    proc = subprocess.Popen([RUN, "--", "sh", "-c", 'echo "$KDX_SANDBOX_DIR"; exec sleep 1005'],
                            stdout=subprocess.PIPE, text=True)
    base = proc.stdout.readline().strip()
    assert Path(base) in nested_beds()
    proc.kill()
    proc.wait()
    kdx.wait_until(lambda: not nested_processes() and not bed_processes("sleep 1005"), what="the bed gone")
    shutil.rmtree(base)
