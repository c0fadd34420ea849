"""Local faults under the real shell: the temporary directory filling up during an update
download, a read-only sign-in directory, a lock holder killed outright, and the main window closed
while task commands are still running. Each ends in the specified reply or status word, and
nothing already received or stored is lost or corrupted."""

import os
import subprocess
import time
from pathlib import Path

import pytest

import kdx
from signin_bed import RECORD, log_lines, marker, signin_dir, store_record, stored

SIGNOUT = "--velmo-signout"
STATE = "--velmo-signin-state"
BUSY = "shared sign-in: sign-out failed (busy)\n"
REMOVED = "shared sign-in: signed out (record removed)\n"
SIGNED_IN = "shared sign-in: signed in\n"
NO_SPACE = "No space left on device (os error 28)"
PIECE = 256 * 1024
PIECES = 6


def mount(*args):
    subprocess.run(["mount", *args], check=True, capture_output=True)


def piece(k: int) -> bytes:
    return bytes((k * 7 + i) % 251 for i in range(PIECE))


# The page builds the same pieces, sends them all, tries the install, and reports each reply; once
# the test serves "go" at /app/kdx/go it begins again from the start.
DOWNLOAD_JS = """
function piece(k) {
  var s = "";
  for (var i = 0; i < %(piece)d; i++) s += String.fromCharCode((k * 7 + i) %% 251);
  return btoa(s);
}
async function round(tag) {
  await kdx.invoke("velmo_update_begin", {filename: "velmo-kdx.AppImage", total: %(total)d}, tag + "-begin");
  var replies = [];
  for (var k = 0; k < %(pieces)d; k++) {
    replies.push(await kdx.invoke("velmo_update_chunk", {data: piece(k)}, tag + "-chunk"));
  }
  kdx.report(tag + "-chunks", replies);
  await kdx.invoke("velmo_update_install", {}, tag + "-install");
}
(async () => {
  if (window.name) return;
  window.name = "ran";
  await round("full");
  for (;;) {
    var r = await fetch("/app/kdx/go", {cache: "no-store"});
    if ((await r.text()) === "go") break;
    await new Promise(function (ok) { setTimeout(ok, 100); });
  }
  await round("room");
})();
""" % {"piece": PIECE, "pieces": PIECES, "total": PIECE * PIECES}


def test_a_full_temporary_directory_fails_the_chunk_and_keeps_what_was_received(standin, shell):
    tmp = shell.dirs["TMPDIR"]
    # Room for three pieces and a little more: the fourth runs out of space part-way.
    mount("-t", "tmpfs", "-o", "size=%d,mode=0700" % (PIECE * 3 + PIECE // 2), "tmpfs", str(tmp))
    try:
        standin.set_scenario(DOWNLOAD_JS)
        app = shell.start(env={"VELMO_SHARED_SIGNIN": "0"})
        replies = standin.wait_report("full-chunks", 60)
        assert replies[:3] == [{"ok": True, "value": PIECE * n} for n in (1, 2, 3)]
        assert replies[3:] == [{"ok": False, "error": NO_SPACE}] * (PIECES - 3)
        assert standin.wait_report("full-install", 30) == {"ok": False, "error": "incomplete download"}
        installer = tmp / "velmo-update" / "velmo-kdx.AppImage"
        # What was received is in the file as it was sent; the failed piece may have left a part.
        assert installer.read_bytes()[:3 * PIECE] == b"".join(piece(k) for k in range(3))
        assert app.running()

        mount("-o", "remount,size=%d" % (PIECE * (PIECES + 4)), str(tmp))
        standin.set_page("/app/kdx/go", "go")
        replies = standin.wait_report("room-chunks", 60)
        assert replies == [{"ok": True, "value": PIECE * n} for n in range(1, PIECES + 1)]
        assert installer.read_bytes() == b"".join(piece(k) for k in range(PIECES))
        # This build trusts no key, so even a whole download is never started.
        install = standin.wait_report("room-install", 30)
        assert install["ok"] is False and install["error"].startswith("installer failed verification")
        assert kdx.recorded("xdg-open") == [] and app.running()
    finally:
        shell.close()
        subprocess.run(["umount", "-l", str(tmp)], capture_output=True)


@pytest.fixture
def read_only_dir(test_dir):
    d = test_dir / "signin-ro"
    d.mkdir(mode=0o700)
    mount("--bind", str(d), str(d))
    mount("-o", "remount,bind,ro", str(d))
    yield d
    subprocess.run(["umount", "-l", str(d)], capture_output=True)


def test_a_read_only_signin_directory_is_busy_and_touches_nothing(standin, shell, secrets, read_only_dir):
    store_record(secrets)
    env = {"VELMO_SIGNIN_DIR": str(read_only_dir)}
    assert shell.run_headless(SIGNOUT, env=env) == (2, "", BUSY)
    # Looking needs no lock.
    assert shell.run_headless(STATE, env=env) == (0, SIGNED_IN, "")
    app = shell.start(env=env)
    app.wait_stderr("start: own sign-in (busy)", 30)
    assert standin.wait_report_record("loaded", 30)["href"] == kdx.PANEL_URL
    assert log_lines(app) == ["start: own sign-in (busy)"]
    assert stored(secrets) == [RECORD]
    assert standin.requests("/api/auth/logout") == standin.requests("/api/auth/refresh") == []
    assert list(read_only_dir.iterdir()) == []


def test_a_lock_holder_killed_outright_leaves_a_lock_the_next_one_takes_once_stale(standin, shell, secrets):
    store_record(secrets)
    d = signin_dir(shell)
    lock = d / "device.lock"
    # The first sign-out holds the lock across its logout request, which the platform keeps waiting.
    standin.script("/api/auth/logout", kdx.reply(json_body={"ok": True}, delay=30))
    holder = subprocess.Popen([shell.exe, SIGNOUT], env=shell.env(), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=shell.dirs["HOME"])
    try:
        standin.wait_requests("/api/auth/logout", 1, 20)
        assert lock.read_text() == f"{holder.pid}\n"
        holder.kill()
        holder.wait()
    finally:
        if holder.poll() is None:
            holder.kill()
            holder.wait()
    assert lock.exists() and stored(secrets) == [RECORD] and marker(d) is None

    # Fresh, the dead holder's lock still counts.
    assert shell.run_headless(SIGNOUT) == (2, "", BUSY)
    assert stored(secrets) == [RECORD] and marker(d) is None
    # Once older than 20 s it is stale: the next sign-out takes it over and finishes.
    old = time.time() - 21
    os.utime(lock, (old, old))
    assert shell.run_headless(SIGNOUT) == (0, REMOVED, "")
    assert stored(secrets) == []
    assert marker(d) > 0
    assert not lock.exists()


CLOSE_JS = """
if (!window.name) {
  window.name = "ran";
  var calls = [];
  for (var i = 0; i < %d; i++) {
    calls.push(window.__VELMO_IPC__.invoke("velmo_window_ctl", {op: "size", width: 600 + i %% 400, height: 500}));
    calls.push(window.__VELMO_IPC__.invoke("velmo_open_window", {url: "https://other.test/x"}).catch(function () {}));
  }
  kdx.report("sent", calls.length).then(function () {
    window.__VELMO_IPC__.invoke("velmo_window_ctl", {op: "close"});
  });
}
"""


def test_closing_the_main_window_with_tasks_in_flight_ends_the_program_cleanly(standin, shell):
    standin.set_scenario(CLOSE_JS % 300)
    app = shell.start(env={"VELMO_SHARED_SIGNIN": "0"})
    assert standin.wait_report("sent", 30) == 600
    assert app.wait_exit(30) == 0
    assert "CRITICAL" not in app.stderr and "WARNING" not in app.stderr, app.stderr
