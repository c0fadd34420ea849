"""The headless sign-in modes of the real velmo-kdx: their lines, streams and exit codes, and what
the sign-out does to the shared record, the device lock and the sign-out marker."""

import json
import os
import subprocess
import time
from pathlib import Path

import pytest

import kdx

STATE = "--velmo-signin-state"
SIGNOUT = "--velmo-signout"
VAULT = {"service": "org.velmo.desktop.signin", "username": "shared"}
TOKEN = "refresh-0123456789abcdef"
RECORD = json.dumps({"v": 1, "user_id": "user-1", "refresh_token": TOKEN, "updated_at": 5},
                    separators=(",", ":"))

SIGNED_IN = "shared sign-in: signed in\n"
SIGNED_OUT = "shared sign-in: signed out\n"
REMOVED = "shared sign-in: signed out (record removed)\n"
NO_RECORD = "shared sign-in: signed out (no record)\n"
BUSY = "shared sign-in: sign-out failed (busy)\n"
NO_VAULT = "shared sign-in: sign-out failed (no-vault)\n"
NO_BUS = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}


def fnv1a_low32(text: bytes) -> int:
    h = 0x84222325
    for b in text:
        h = ((h ^ b) * 0x1B3) & 0xFFFFFFFF
    return h


@pytest.fixture
def signin_dir(shell) -> Path:
    """The directory the shell derives from the test's HOME and XDG_RUNTIME_DIR."""
    home = str(shell.dirs["HOME"]).encode()
    return shell.dirs["XDG_RUNTIME_DIR"] / ("velmo-signin-%08x" % fnv1a_low32(home))


def marker(d: Path):
    p = d / "signed-out-at"
    return int(p.read_text()) if p.exists() else None


def store_record(secrets, text=RECORD):
    secrets.store(text, label="shared sign-in", **VAULT)


def stored(secrets):
    return [s for _, s in secrets.items(**VAULT)]


# ---- state mode

@pytest.mark.parametrize("record, env, line", [
    (RECORD, None, SIGNED_IN),
    (RECORD, {"VELMO_SHARED_SIGNIN": "0"}, SIGNED_IN),
    (None, None, SIGNED_OUT),
    (json.dumps({"v": 2, "user_id": "user-1", "refresh_token": TOKEN}), None, SIGNED_OUT),
    ("not json", None, SIGNED_OUT),
    (RECORD, NO_BUS, SIGNED_OUT),
], ids=["valid", "switch-off", "none", "version-2", "not-json", "no-secret-service"])
def test_state_mode_prints_the_shared_state(shell, secrets, record, env, line):
    if record is not None:
        store_record(secrets, record)
    code, out, err = shell.run_headless(STATE, env=env)
    assert (code, out, err) == (0, line, "")
    # Looking never changes what is stored, an invalid record included.
    assert stored(secrets) == ([record] if record is not None else [])


@pytest.mark.parametrize("args", [
    (STATE, SIGNOUT), (SIGNOUT, STATE), (SIGNOUT, "https://app.velmo.test/x", STATE, SIGNOUT),
])
def test_state_mode_wins_over_the_signout_flag(shell, secrets, standin, signin_dir, args):
    store_record(secrets)
    code, out, err = shell.run_headless(*args)
    assert (code, out, err) == (0, SIGNED_IN, "")
    assert stored(secrets) == [RECORD]
    assert standin.requests("/api/auth/logout") == []
    assert marker(signin_dir) is None


# ---- sign-out mode

def test_signout_with_a_record_logs_out_everywhere_and_removes_it(shell, secrets, standin, signin_dir):
    store_record(secrets)
    before = int(time.time() * 1000)
    code, out, err = shell.run_headless(SIGNOUT)
    assert (code, out, err) == (0, REMOVED, "")
    assert stored(secrets) == []
    [logout] = standin.requests("/api/auth/logout")
    assert logout.method == "POST"
    assert logout.body == '{"everywhere":true,"refreshToken":"%s"}' % TOKEN
    assert logout.header("Content-Type") == "application/json"
    assert logout.header("User-Agent") == "VelmoDesktop-Signin/0.1.0"
    assert logout.header("Authorization") is None
    assert marker(signin_dir) >= before
    assert not (signin_dir / "device.lock").exists()
    assert signin_dir.stat().st_mode & 0o777 == 0o700


def test_signout_without_a_record_still_raises_the_marker(shell, secrets, standin, signin_dir):
    signin_dir.mkdir(mode=0o700)
    far_ahead = int(time.time() * 1000) + 10 ** 9  # a sibling's clock ran ahead
    (signin_dir / "signed-out-at").write_text(f"{far_ahead}\n")
    code, out, err = shell.run_headless(SIGNOUT, env={"VELMO_SHARED_SIGNIN": "0"})
    assert (code, out, err) == (0, NO_RECORD, "")
    assert standin.requests("/api/auth/logout") == []
    assert (signin_dir / "signed-out-at").read_text() == f"{far_ahead + 1}\n"
    assert not (signin_dir / "device.lock").exists()


def test_signout_deletes_an_invalid_record(shell, secrets, standin, signin_dir):
    store_record(secrets, '{"v":1,"user_id":"a b"}')
    code, out, _ = shell.run_headless(SIGNOUT)
    assert (code, out) == (0, NO_RECORD)
    assert stored(secrets) == []
    assert standin.requests("/api/auth/logout") == []


@pytest.mark.parametrize("failure", [kdx.reply(drop=True), kdx.reply(500), kdx.reply(401)],
                         ids=["unreachable", "500", "401"])
def test_signout_succeeds_when_the_platform_fails(shell, secrets, standin, signin_dir, failure):
    store_record(secrets)
    standin.script("/api/auth/logout", failure)
    code, out, err = shell.run_headless(SIGNOUT)
    assert (code, out, err) == (0, REMOVED, "")
    assert stored(secrets) == []
    assert marker(signin_dir) > 0


def test_signout_uses_the_signin_dir_override(shell, secrets, test_dir):
    override = test_dir / "custom" / "dir"
    code, out, _ = shell.run_headless(SIGNOUT, env={"VELMO_SIGNIN_DIR": str(override)})
    assert (code, out) == (0, NO_RECORD)
    assert marker(override) > 0


def test_signout_while_a_sibling_holds_the_lock_is_busy(shell, secrets, standin, signin_dir):
    store_record(secrets)
    signin_dir.mkdir(mode=0o700)
    lock = signin_dir / "device.lock"
    # A live sibling: it made the lock file and keeps it for longer than the 3 s wait.
    holder = subprocess.Popen(["/usr/bin/python3", "-c",
                               "import os,sys,time\n"
                               "fd=os.open(sys.argv[1],os.O_WRONLY|os.O_CREAT|os.O_EXCL,0o666)\n"
                               "os.write(fd,b'%d\\n'%os.getpid()); print('held',flush=True); time.sleep(30)",
                               str(lock)], stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "held\n"
        start = time.monotonic()
        code, out, err = shell.run_headless(SIGNOUT)
        waited = time.monotonic() - start
    finally:
        holder.kill()
        holder.wait()
    assert (code, out, err) == (2, "", BUSY)
    assert waited >= 3
    assert stored(secrets) == [RECORD]
    assert standin.requests("/api/auth/logout") == []
    assert marker(signin_dir) is None
    assert lock.read_text() == f"{holder.pid}\n"


# ---- a sign-in directory that another local user made first

OTHER_UID = 65534
FORGED = "9000000000000\n"


def foreign_signin_dir(shell, plant: str) -> Path:
    """With no XDG_RUNTIME_DIR the directory's name in the shared TMPDIR is one that anyone can
    compute; uid 65534 makes it first and leaves what `plant` says in it."""
    tmp = shell.dirs["TMPDIR"]
    tmp.chmod(0o1777)
    d = tmp / ("velmo-signin-%08x" % fnv1a_low32(str(shell.dirs["HOME"]).encode()))
    d.mkdir(mode=0o755)
    if plant == "open to all":
        d.chmod(0o777)
    files = {"forged marker": ["signed-out-at"], "future-dated lock": ["device.lock"],
             "open to all": ["signed-out-at", "device.lock"]}[plant]
    for name in files:
        f = d / name
        f.write_text(FORGED if name == "signed-out-at" else "1\n")
        if name == "device.lock":
            os.utime(f, (time.time() + 3600, time.time() + 3600))
        os.chown(f, OTHER_UID, OTHER_UID)
    os.chown(d, OTHER_UID, OTHER_UID)
    return d


def contents(d: Path) -> dict:
    return {p.name: (p.read_text(), p.stat().st_mtime_ns) for p in d.iterdir()}


@pytest.mark.parametrize("plant", ["forged marker", "future-dated lock", "open to all"])
def test_a_signin_dir_another_user_made_first_is_left_alone(shell, secrets, standin, plant):
    store_record(secrets)
    d = foreign_signin_dir(shell, plant)
    before, mode = contents(d), d.stat().st_mode
    no_runtime_dir = {"XDG_RUNTIME_DIR": None}
    why = f"[velmo-signin] sign-in directory {d} not used: owned by another user\n"

    code, out, err = shell.run_headless(SIGNOUT, env=no_runtime_dir)
    # Refused like a lock that cannot be taken, said why, and the record stays for this user.
    assert (code, out, err) == (2, "", why + BUSY)
    assert stored(secrets) == [RECORD]
    assert standin.requests("/api/auth/logout") == []
    assert (contents(d), d.stat().st_mode, d.stat().st_uid) == (before, mode, OTHER_UID)
    assert shell.run_headless(STATE, env=no_runtime_dir) == (0, SIGNED_IN, "")


# ---- a holder that is slow but in time

def slow_reply(body: dict) -> dict:
    """In time, but only just: the status line after 7 s, the body over about 6 s more."""
    text = json.dumps(body, separators=(",", ":"))
    return kdx.reply(json_body=body, delay=7, slow=6 / len(text))


def test_a_live_holder_past_the_stale_age_keeps_the_lock(shell, secrets, standin, signin_dir):
    # A's start-up hand-off holds the lock across two slow requests, about 26 s in all, longer
    # than the 20 s after which a lock file counts as left behind by a dead holder.
    store_record(secrets)
    rotated = "refresh-rotated-by-the-holder"
    standin.script("/api/auth/refresh", slow_reply({"token": "access-of-the-holder", "refreshToken": rotated}))
    standin.script("/api/sso/ticket", slow_reply({"ticket": "ticket-of-the-holder-0001"}))
    standin.script("/api/auth/logout", [slow_reply({"ok": True})] * 2)
    lock = signin_dir / "device.lock"
    a = shell.start()
    kdx.wait_until(lock.exists, 30, "A holding the lock")
    taken = time.monotonic()

    def signout():
        return subprocess.Popen([shell.exe, SIGNOUT], env=shell.env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    # B asks once A's lock file would be stale by its age alone.
    time.sleep(max(0.0, taken + 21 - time.monotonic()))
    b = signout()
    a.wait_stderr("[velmo-signin] start: shared session \u2192 ticket hand-off\n", 60)
    # C asks as soon as A has let go.
    c = signout()
    answers = [(p.wait(60), *p.communicate()) for p in (b, c)]
    # One holder at a time: B waited for A and then timed out, or came after it; C never ran
    # beside B, so the record was removed once, with the token A stored.
    assert answers in ([(2, "", BUSY), (0, REMOVED, "")], [(0, REMOVED, ""), (0, NO_RECORD, "")]), answers
    [logout] = standin.requests("/api/auth/logout")
    assert logout.json()["refreshToken"] == rotated
    assert stored(secrets) == []
    assert not lock.exists()


def test_signout_without_a_secret_service_is_no_vault(shell, standin, signin_dir):
    code, out, err = shell.run_headless(SIGNOUT, env=NO_BUS)
    assert (code, out, err) == (2, "", NO_VAULT)
    assert marker(signin_dir) is None
    assert not (signin_dir / "device.lock").exists()


# ---- the line cannot be written

def _run_with_stdout(shell, args, stdout):
    return subprocess.run([shell.exe, *args], env=shell.env(), stdin=subprocess.DEVNULL, stdout=stdout,
                          stderr=subprocess.PIPE, timeout=60, cwd=shell.dirs["HOME"])


@pytest.mark.parametrize("args", [(STATE,), (SIGNOUT,)])
def test_a_line_that_cannot_be_written_exits_101(shell, secrets, args):
    # Standard output closed outright.
    closed = subprocess.run([shell.exe, *args], env=shell.env(), stdin=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, timeout=60, cwd=shell.dirs["HOME"],
                            preexec_fn=lambda: os.close(1))
    assert closed.returncode == 101
    # A pipe whose reader has gone: a failed write, not a death by SIGPIPE.
    r, w = os.pipe()
    os.close(r)
    try:
        broken = _run_with_stdout(shell, args, w)
    finally:
        os.close(w)
    assert broken.returncode == 101
