"""The sign-out watch of the real shell: a sign-out made elsewhere (the headless sign-out, or this
page's own velmo_signin_forget) clears this app's browser data and reloads its start address,
once, however the watcher thread and a focus gain meet; what it leaves alone; its end with the
main window."""

import os
import time

import pytest

import kdx
from signin_bed import log_lines, signin_dir, tmpdir_signin_dir

SIGNED_OUT_ELSEWHERE = "signed out elsewhere: clearing this app's cookies and showing the sign-in wall"
# A start address of its own, so that a reload of it is told apart from one of the panel address.
START_URL = "https://app.velmo.test/app/kdx/deep?standalone=1&w=main"
# Longer than two periods of the watcher: a check that was going to act has acted by then.
QUIET = 4.0

# Every load reports what it finds; the first load of the window marks its storage and a cookie,
# and then runs the test's step (`kdx_step`).
SCENARIO = """
kdx.report("seen", {href: location.href, storage: localStorage.getItem("kdx-mark"), cookie: document.cookie});
if (!window.name) {
  window.name = "ran";
  localStorage.setItem("kdx-mark", "1");
  document.cookie = "kdx_mark=1; Path=/; Secure";
  kdx.report("marked", true);
  %s
}
"""
MARKED = {"href": START_URL, "storage": None, "cookie": ""}


def start(standin, shell, step=""):
    standin.set_scenario(SCENARIO % step, path=None)
    app = shell.start(START_URL)
    win = app.wait_window()
    assert standin.wait_report("seen", 20) == MARKED
    assert standin.wait_report("marked") is True
    return app, win


def loads(standin):
    return [r for r in standin.reports() if r["key"] == "loaded"]


@pytest.mark.parametrize("by", ["headless-signout", "page-forget"])
def test_a_signout_elsewhere_clears_the_data_and_reloads_the_start_address_once(standin, shell, display, by):
    step = "kdx.invoke('velmo_signin_forget', {}, 'forget');" if by == "page-forget" else ""
    app, win = start(standin, shell, step)
    other = display.other_window()
    other.wait(kdx.Window.active, what="focus on the other window")
    if by == "headless-signout":
        code, out, _ = shell.run_headless("--velmo-signout")
        assert (code, out) == (0, "shared sign-in: signed out (no record)\n")
    else:
        assert standin.wait_report("forget") == {"ok": True, "value": False}
    # Focus comes back while the watcher may be checking the same new marker.
    win.activate()
    app.wait_stderr(SIGNED_OUT_ELSEWHERE)
    assert standin.wait_report("seen", 20) == {"href": START_URL, "storage": None, "cookie": ""}
    time.sleep(QUIET)
    win.activate()
    assert log_lines(app).count(SIGNED_OUT_ELSEWHERE) == 1
    assert [r["href"] for r in loads(standin)] == [START_URL, START_URL]
    reloads = standin.requests("/app/kdx/deep")
    assert len(reloads) == 2 and "kdx_mark" not in (reloads[1].header("Cookie") or "")


def test_an_unchanged_or_emptied_marker_does_nothing_until_the_next_signout(standin, shell, secrets):
    d = signin_dir(shell)
    d.mkdir(mode=0o700)
    (d / "signed-out-at").write_text(f"{int(time.time() * 1000) - 1_000_000}\n")
    app, win = start(standin, shell)
    time.sleep(QUIET)
    win.activate()
    (d / "signed-out-at").unlink()  # the directory emptied: the marker reads 0
    time.sleep(QUIET)
    assert SIGNED_OUT_ELSEWHERE not in log_lines(app)
    assert len(loads(standin)) == 1
    # The next sign-out elsewhere writes a larger value again, and it is acted on.
    assert shell.run_headless("--velmo-signout")[0] == 0
    app.wait_stderr(SIGNED_OUT_ELSEWHERE)
    assert standin.wait_report("seen", 20)["href"] == START_URL


def test_this_apps_own_forget_here_is_not_taken_for_a_signout_elsewhere(standin, shell, display):
    app, win = start(standin, shell, "kdx.invoke('velmo_signin_forget_here', {}, 'forget');")
    assert standin.wait_report("forget", 20) == {"ok": True, "value": False}
    assert standin.wait_report("seen", 20)["href"] == kdx.PANEL_URL
    display.other_window().wait(kdx.Window.active, what="focus on the other window")
    win.activate()
    time.sleep(QUIET)
    assert SIGNED_OUT_ELSEWHERE not in log_lines(app)
    assert [r["href"] for r in loads(standin)] == [START_URL, kdx.PANEL_URL]


def test_the_watch_ends_with_the_main_window(standin, shell):
    step = ("kdx.invoke('velmo_open_window', {url: location.origin + '/app/kdx?w=second', label: 'private-x'}, 'open')"
            ".then(function () { return kdx.invoke('velmo_window_ctl', {op: 'close'}, 'close'); });")
    standin.set_scenario("if (location.search.indexOf('w=second') < 0) {" + (SCENARIO % step) + "}", path=None)
    app = shell.start(START_URL)
    app.wait_window()
    assert standin.wait_report("open", 20) == {"ok": True, "value": None}
    # The close may take the page's report of its answer with it: the windows tell.
    kdx.wait_until(lambda: len(app.windows()) == 1, 20, "only the second window left")
    time.sleep(QUIET)  # the watcher's next check finds no main window
    assert shell.run_headless("--velmo-signout")[0] == 0
    time.sleep(QUIET)
    assert app.running()
    assert SIGNED_OUT_ELSEWHERE not in log_lines(app)


def test_a_marker_in_a_directory_another_user_made_is_never_acted_on(standin, shell):
    # No XDG_RUNTIME_DIR: the directory's name in the shared TMPDIR is one anyone can compute,
    # and uid 65534 made it first, with a marker it raises whenever it likes.
    shell.dirs["TMPDIR"].chmod(0o1777)
    d = tmpdir_signin_dir(shell)
    d.mkdir(mode=0o755)
    forged = d / "signed-out-at"
    forged.write_text(f"{int(time.time() * 1000)}\n")
    for p in (forged, d):
        os.chown(p, 65534, 65534)
    standin.set_scenario(SCENARIO % "", path=None)
    app = shell.start(START_URL, env={"XDG_RUNTIME_DIR": None})
    win = app.wait_window()
    assert standin.wait_report("seen", 20) == MARKED
    assert log_lines(app) == [f"sign-in directory {d} not used: owned by another user",
                              "start: own sign-in (busy)"]
    forged.write_text(f"{int(time.time() * 1000) + 10 ** 9}\n")
    time.sleep(QUIET)
    win.activate()
    time.sleep(QUIET)
    assert SIGNED_OUT_ELSEWHERE not in log_lines(app)
    assert len(loads(standin)) == 1
    assert len(standin.requests("/app/kdx/deep")) == 1
