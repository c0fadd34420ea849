"""The start-up hand-off in the real shell: the shared session refreshed at the stand-in platform,
the rotated token stored in the real Secret Service, and the main window's first load; each way
the hand-off can fail, with what it leaves in the store."""

import os
import time
import urllib.parse

import pytest

import kdx
from signin_bed import RECORD, TOKEN, hold_lock, log_lines, signin_dir, store_record, stored, stored_record

ACCESS = "access-from-refresh-1"
ROTATED = "refresh-rotated-handoff-1"
# Every byte that must be percent-encoded in a query, and more than the 16 bytes a ticket needs.
TICKET = "tick+et/with=&?chars% 1"
REFRESHED = kdx.reply(json_body={"token": ACCESS, "refreshToken": ROTATED})
HANDOFF_LINE = "start: shared session \u2192 ticket hand-off"


def encoded(text):
    return urllib.parse.quote(text, safe="-._~")


def first_load(standin):
    """The main window's first page report: its address and page globals."""
    return standin.wait_report_record("loaded", 30)


@pytest.mark.parametrize("args, next_path", [
    ((), kdx.PANEL_PATH),
    (("https://app.velmo.test/app/kdx/deep?x=1&y=a%20b",), "/app/kdx/deep?x=1&y=a%20b"),
], ids=["panel-address", "own-start-address"])
def test_a_shared_session_is_handed_to_the_page(standin, shell, secrets, args, next_path):
    store_record(secrets)
    standin.script("/api/auth/refresh", REFRESHED)
    standin.script("/api/sso/ticket", kdx.reply(json_body={"ticket": TICKET}))
    before = int(time.time() * 1000)
    app = shell.start(*args)
    start_url = args[0] if args else kdx.PANEL_URL

    loaded = first_load(standin)
    # The platform signed the page in and sent it on to the next path; the page global keeps the
    # start address, not the hand-off address.
    assert loaded["href"] == start_url
    assert loaded["value"]["panel_url"] == start_url
    [session] = standin.requests("/api/sso/session")
    assert session.path == f"/api/sso/session?ticket={encoded(TICKET)}&next={encoded(next_path)}"
    [page] = [r for r in standin.requests() if r.path.startswith("/app/")][:1]
    assert session.time < page.time, "the hand-off address is the window's first load"

    [refresh] = standin.requests("/api/auth/refresh")
    assert refresh.body == '{"refreshToken":"%s"}' % TOKEN
    assert refresh.header("Authorization") is None
    [ticket] = standin.requests("/api/sso/ticket")
    assert ticket.header("Authorization") == "Bearer " + ACCESS
    assert refresh.time < ticket.time

    record = stored_record(secrets)
    assert {k: record[k] for k in ("v", "user_id", "refresh_token")} == {"v": 1, "user_id": "user-1",
                                                                        "refresh_token": ROTATED}
    assert record["updated_at"] >= before
    assert log_lines(app) == [HANDOFF_LINE]
    for secret in (TOKEN, ROTATED, ACCESS, TICKET, encoded(TICKET)):
        assert secret not in app.stderr
    assert not (signin_dir(shell) / "device.lock").exists()


def processes_named(pid, name):
    out = []
    for p in kdx.descendants(pid):
        try:
            if name in open(f"/proc/{p}/cmdline", "rb").read().decode("utf-8", "replace"):
                out.append(p)
        except OSError:
            pass
    return out


def test_the_engine_starts_while_the_hand_off_waits_and_the_window_after_it(standin, shell, secrets):
    store_record(secrets)
    # A slow platform keeps the hand-off inside its refresh for a while.
    standin.script("/api/auth/refresh", kdx.reply(json_body={"token": ACCESS, "refreshToken": ROTATED}, delay=3.0))
    standin.script("/api/sso/ticket", kdx.reply(json_body={"ticket": TICKET}))
    app = shell.start()
    standin.wait_requests("/api/auth/refresh", 1, 20)
    kdx.wait_until(lambda: processes_named(app.pid, "WebKitNetworkProcess"), 2.0,
                   "WebKit's network process while the hand-off waits")
    assert app.windows() == [], "no window exists during the hand-off"
    assert standin.requests("/api/sso/ticket") == []

    loaded = first_load(standin)
    assert loaded["href"] == kdx.PANEL_URL
    [session] = standin.requests("/api/sso/session")
    [page] = [r for r in standin.requests() if r.path.startswith("/app/")][:1]
    assert session.time < page.time, "the hand-off address is still the window's first load"
    assert log_lines(app) == [HANDOFF_LINE]
    assert stored_record(secrets)["refresh_token"] == ROTATED


@pytest.mark.parametrize("value", ["0", " 0 ", "0\n"], ids=["zero", "blanks", "line-feed"])
def test_switched_off_the_start_touches_nothing(standin, shell, secrets, value):
    store_record(secrets)
    app = shell.start(env={"VELMO_SHARED_SIGNIN": value})
    assert first_load(standin)["href"] == kdx.PANEL_URL
    assert log_lines(app) == ["start: off"]
    assert standin.requests("/api/auth/refresh") == []
    assert stored(secrets) == [RECORD]
    assert not signin_dir(shell).exists()


@pytest.mark.parametrize("value", [None, "", "1", "no", "00"], ids=["absent", "empty", "one", "no", "00"])
def test_switched_on_without_a_record_the_page_signs_in_itself(standin, shell, secrets, value):
    app = shell.start(env={"VELMO_SHARED_SIGNIN": value})
    assert first_load(standin)["href"] == kdx.PANEL_URL
    assert log_lines(app) == ["start: own sign-in (no-record)"]
    assert standin.requests("/api/auth/refresh") == []
    # The lock was taken in the directory and let go again.
    assert signin_dir(shell).is_dir()
    assert not (signin_dir(shell) / "device.lock").exists()


# (replies scripted per path, status word, what the store holds afterwards, ticket asked for)
FAILURES = {
    "refresh-401": ({"/api/auth/refresh": kdx.reply(401)}, "refused", "deleted", False),
    "refresh-500": ({"/api/auth/refresh": kdx.reply(500)}, "offline", "unchanged", False),
    "unreachable": ({"/api/auth/refresh": kdx.reply(drop=True)}, "offline", "unchanged", False),
    "no-refresh-token": ({"/api/auth/refresh": kdx.reply(json_body={"token": ACCESS})},
                         "offline", "unchanged", False),
    "number-token": ({"/api/auth/refresh": kdx.reply(json_body={"token": 7, "refreshToken": ROTATED})},
                     "offline", "unchanged", False),
    "not-json": ({"/api/auth/refresh": kdx.reply(body="{token")}, "offline", "unchanged", False),
    "short-rotated-token": ({"/api/auth/refresh": kdx.reply(json_body={"token": ACCESS, "refreshToken": "r" * 15})},
                            "no-vault", "unchanged", False),
    "ticket-403": ({"/api/auth/refresh": REFRESHED, "/api/sso/ticket": kdx.reply(403)},
                   "refused", "deleted", True),
    "ticket-500": ({"/api/auth/refresh": REFRESHED, "/api/sso/ticket": kdx.reply(500)},
                   "offline", "rotated", True),
    "ticket-timeout": ({"/api/auth/refresh": REFRESHED, "/api/sso/ticket": kdx.reply(json_body={"ticket": TICKET}, delay=10)},
                       "offline", "rotated", True),
}


@pytest.mark.parametrize("replies, word, store, ticket_asked", FAILURES.values(), ids=FAILURES.keys())
def test_a_failed_hand_off_opens_the_start_address(standin, shell, secrets, replies, word, store, ticket_asked):
    store_record(secrets)
    for path, r in replies.items():
        standin.script(path, r)
    app = shell.start()
    assert first_load(standin)["href"] == kdx.PANEL_URL
    assert log_lines(app) == [f"start: own sign-in ({word})"]
    assert standin.requests("/api/sso/session") == []
    assert bool(standin.requests("/api/sso/ticket")) == ticket_asked
    expected = {"deleted": [], "unchanged": [RECORD]}
    if store == "rotated":
        assert stored_record(secrets)["refresh_token"] == ROTATED
    else:
        assert stored(secrets) == expected[store]
    assert not (signin_dir(shell) / "device.lock").exists()
    assert TOKEN not in app.stderr and ACCESS not in app.stderr


def test_a_sibling_holding_the_lock_gives_busy_without_reading_the_store(standin, shell, secrets):
    store_record(secrets)
    lock = hold_lock(signin_dir(shell))
    app = shell.start()
    app.wait_stderr("start: own sign-in (busy)", 20)
    assert first_load(standin)["href"] == kdx.PANEL_URL
    assert log_lines(app) == ["start: own sign-in (busy)"]
    assert standin.requests("/api/auth/refresh") == []
    assert stored(secrets) == [RECORD]
    # The sibling's lock is its own to release.
    assert lock.read_text() == f"{os.getpid()}\n"


def test_two_shells_starting_at_once_never_refresh_the_same_token(standin, shell, secrets):
    store_record(secrets)
    # A slow ticket keeps the first hand-off in the lock while the second one waits for it.
    standin.script("/api/sso/ticket", [kdx.reply(json_body={"ticket": TICKET}, delay=1.0)] * 2)
    apps = [shell.start(), shell.start()]
    for app in apps:
        app.wait_stderr(HANDOFF_LINE, 30)
    first, second = standin.requests("/api/auth/refresh")
    assert first.json() == {"refreshToken": TOKEN}
    # The second refresh is made with the token the first one stored: the lock covered the first
    # hand-off's refresh, store write and ticket request.
    [ticket_of_first, _] = standin.requests("/api/sso/ticket")
    assert ticket_of_first.time < second.time
    rotated_by_first = second.json()["refreshToken"]
    assert rotated_by_first != TOKEN and rotated_by_first.startswith("refresh-rotated-")
    assert stored_record(secrets)["refresh_token"] not in (TOKEN, rotated_by_first)
