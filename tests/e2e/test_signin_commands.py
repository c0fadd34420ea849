"""The five sign-in commands called by the panel page in the real shell: the state of the shared
record in the real Secret Service, publishing the page's session through the stand-in platform,
sign-out everywhere, and forget-here wiping this app's browser session; their refusals."""

import json
import time

import pytest

import kdx
from signin_bed import (RECORD, TOKEN, hold_lock, log_lines, marker, signin_dir, store_record, stored,
                        stored_record)

OFF = {"VELMO_SHARED_SIGNIN": "0"}
NO_BUS = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}
# A start-up hand-off that fails without touching the record, so that a test's record stays as
# stored until its commands run.
REFRESH_FAILS = kdx.reply(500)
PAGE_ACCESS = "access-of-the-page-1"
PAGE_TICKET = "ticket-of-the-page-0001"
SESSION = {"user": {"id": "user-7"}, "token": "access-of-the-session", "refreshToken": "refresh-session-page-1"}
SIGNIN_COMMANDS = ("velmo_signin_state", "velmo_signin_mint", "velmo_signin_share", "velmo_signin_forget",
                   "velmo_signin_forget_here")
ARGS = {"velmo_signin_mint": {"access": PAGE_ACCESS}, "velmo_signin_share": {"ticket": PAGE_TICKET}}


def at_once(*steps):
    """Scenario script: every (key, command, args) called at once, each reported under its key;
    once per window, so that a reload by the sign-out watch calls nothing again."""
    body = "".join(f"kdx.invoke({json.dumps(c)}, {json.dumps(a)}, {json.dumps(k)});" for k, c, a in steps)
    return f"if (!window.name) {{ window.name = 'ran'; {body} }}"


def start(standin, shell, scenario, env=None, *args):
    standin.set_scenario(scenario)
    app = shell.start(*args, env=env)
    app.wait_window()
    return app


def secrets_in_log(app):
    return [s for s in (TOKEN, PAGE_ACCESS, PAGE_TICKET, SESSION["token"], SESSION["refreshToken"])
            if s in app.stderr]


@pytest.mark.parametrize("record, env, signed_in", [
    (RECORD, None, True),
    (None, None, False),
    ("not json", None, False),
    (RECORD, NO_BUS, False),
    (RECORD, OFF, False),
], ids=["record", "none", "invalid", "store-fails", "switch-off"])
def test_state_tells_whether_a_shared_record_exists(standin, shell, secrets, record, env, signed_in):
    if record:
        store_record(secrets, record)
    standin.script("/api/auth/refresh", REFRESH_FAILS)
    start(standin, shell, at_once(("state", "velmo_signin_state", {})), env)
    assert standin.wait_report("state") == {"ok": True, "value": {"signed_in": signed_in}}


@pytest.mark.parametrize("command, args, topic, minted_with", [
    ("velmo_signin_mint", {"access": PAGE_ACCESS}, "mint", PAGE_ACCESS),
    # Only blankness is judged: the platform decides about the space.
    ("velmo_signin_mint", {"access": " " + PAGE_ACCESS}, "mint", " " + PAGE_ACCESS),
    ("velmo_signin_share", {"ticket": PAGE_TICKET}, "adopt", None),
], ids=["mint", "mint-leading-space", "share"])
def test_publishing_the_page_session_writes_the_shared_record(standin, shell, secrets, command, args, topic,
                                                               minted_with):
    store_record(secrets)
    standin.script("/api/auth/refresh", REFRESH_FAILS)
    standin.script("/api/sso/ticket", kdx.reply(json_body={"ticket": PAGE_TICKET}))
    standin.script("/api/sso/client-session", kdx.reply(json_body=SESSION))
    before = int(time.time() * 1000)
    app = start(standin, shell, at_once(("r", command, args)))
    assert standin.wait_report("r", 20) == {"ok": True, "value": True}

    tickets = standin.requests("/api/sso/ticket")
    if minted_with is None:
        assert tickets == []
    else:
        [ticket] = tickets
        assert ticket.header("Authorization") == "Bearer " + minted_with
        assert ticket.body == '{"panel":"pexa-desktop"}'
    [session] = standin.requests("/api/sso/client-session")
    assert session.body == '{"ticket":"%s"}' % PAGE_TICKET
    record = stored_record(secrets)
    assert (record["v"], record["user_id"], record["refresh_token"]) == (1, "user-7", SESSION["refreshToken"])
    assert record["updated_at"] >= before
    assert log_lines(app)[-1] == f"{topic}: shared record written"
    assert secrets_in_log(app) == []
    assert not (signin_dir(shell) / "device.lock").exists()


# (command, its argument, replies scripted per path, a sibling holds the lock, the answer)
PUBLISH_FAILURES = {
    # A blank credential is answered before the lock: not "busy" although a sibling holds it.
    "blank-access": ("velmo_signin_mint", {"access": "   "}, {}, True, "bad-token"),
    "blank-ticket": ("velmo_signin_share", {"ticket": "\t\u3000\n"}, {}, True, "bad-ticket"),
    "locked": ("velmo_signin_mint", {"access": PAGE_ACCESS}, {}, True, "busy"),
    "ticket-403": ("velmo_signin_mint", {"access": PAGE_ACCESS}, {"/api/sso/ticket": kdx.reply(403)}, False, "refused"),
    "session-401": ("velmo_signin_share", {"ticket": PAGE_TICKET},
                    {"/api/sso/client-session": kdx.reply(401)}, False, "refused"),
    "ticket-500": ("velmo_signin_mint", {"access": PAGE_ACCESS}, {"/api/sso/ticket": kdx.reply(500)}, False,
                   "unavailable"),
    "session-unreachable": ("velmo_signin_share", {"ticket": PAGE_TICKET},
                            {"/api/sso/client-session": kdx.reply(drop=True)}, False, "unavailable"),
    # A page's token never reaches the request as a header of its own.
    "header-in-access": ("velmo_signin_mint", {"access": PAGE_ACCESS + "\r\nX-Injected: 1"}, {}, False, "unavailable"),
    "ticket-not-json": ("velmo_signin_mint", {"access": PAGE_ACCESS}, {"/api/sso/ticket": kdx.reply(body="<html>")},
                        False, "bad-reply"),
    "empty-user-id": ("velmo_signin_share", {"ticket": PAGE_TICKET},
                      {"/api/sso/client-session": kdx.reply(json_body={**SESSION, "user": {"id": ""}})}, False,
                      "bad-reply"),
    "short-refresh-token": ("velmo_signin_share", {"ticket": PAGE_TICKET},
                            {"/api/sso/client-session": kdx.reply(json_body={**SESSION, "refreshToken": "r" * 15})},
                            False, "no-vault"),
}


@pytest.mark.parametrize("command, args, replies, locked, word", PUBLISH_FAILURES.values(),
                         ids=PUBLISH_FAILURES.keys())
def test_a_failed_publish_keeps_the_stored_record(standin, shell, secrets, command, args, replies, locked, word):
    store_record(secrets)
    standin.script("/api/auth/refresh", REFRESH_FAILS)
    for path, r in replies.items():
        standin.script(path, r)
    lock = hold_lock(signin_dir(shell)) if locked else None
    app = start(standin, shell, at_once(("r", command, args)))
    assert standin.wait_report("r", 20) == {"ok": False, "error": word}
    topic = "mint" if command == "velmo_signin_mint" else "adopt"
    assert log_lines(app)[-1] == f"{topic}: {word}"
    assert stored(secrets) == [RECORD]
    assert not [r for r in standin.requests() if r.header("X-Injected") is not None]
    if word.startswith("bad-t") or "\r" in args.get("access", ""):
        assert standin.requests("/api/sso/ticket") == standin.requests("/api/sso/client-session") == []
    if lock:
        assert lock.read_text().strip().isdigit()
    else:
        assert not (signin_dir(shell) / "device.lock").exists()
    assert secrets_in_log(app) == []


@pytest.mark.parametrize("record, removed, line", [
    (RECORD, True, "forget: record removed"),
    (None, False, "forget: no record"),
], ids=["record", "none"])
def test_forget_signs_out_everywhere_and_raises_the_marker(standin, shell, secrets, record, removed, line):
    if record:
        store_record(secrets)
    standin.script("/api/auth/refresh", REFRESH_FAILS)
    before = int(time.time() * 1000)
    app = start(standin, shell, at_once(("r", "velmo_signin_forget", {})))
    assert standin.wait_report("r", 20) == {"ok": True, "value": removed}
    assert line in log_lines(app)
    assert stored(secrets) == []
    assert len(standin.requests("/api/auth/logout")) == (1 if removed else 0)
    assert marker(signin_dir(shell)) >= before


# The page marks its storage and a cookie on the first load, then calls forget-here; every load
# reports what it finds.
FORGET_HERE = """
kdx.report("seen", {storage: localStorage.getItem("kdx-mark"), cookie: document.cookie});
if (!window.name) {
  window.name = "ran";
  localStorage.setItem("kdx-mark", "1");
  document.cookie = "kdx_mark=1; Path=/; Secure";
  kdx.invoke("velmo_signin_forget_here", {}, "r");
}
"""
RUN_URL = kdx.PANEL_URL + "&run=1"


@pytest.mark.parametrize("record, env, removed", [
    (RECORD, None, True),
    (None, None, False),
    (RECORD, OFF, False),
], ids=["record", "none", "switch-off"])
def test_forget_here_clears_this_apps_data_and_loads_the_panel(standin, shell, secrets, record, env, removed):
    if record:
        store_record(secrets)
    standin.script("/api/auth/refresh", REFRESH_FAILS)
    app = start(standin, shell, FORGET_HERE, env, RUN_URL)
    assert standin.wait_report_record("loaded", 20)["href"] == RUN_URL
    assert standin.wait_report("seen") == {"storage": None, "cookie": ""}
    assert standin.wait_report("r", 20) == {"ok": True, "value": removed}
    # The reload goes to the built-in panel address, not to the start address, and the page
    # finds neither its storage nor its cookie.
    assert standin.wait_report_record("loaded", 20)["href"] == kdx.PANEL_URL
    assert standin.wait_report("seen") == {"storage": None, "cookie": ""}
    [reload] = standin.requests(kdx.PANEL_PATH)
    assert "kdx_mark" not in (reload.header("Cookie") or "")
    assert "forget: this app clears its cookies now" in log_lines(app)
    if env == OFF:
        assert stored(secrets) == [RECORD]
        assert standin.requests("/api/auth/logout") == []
    else:
        assert stored(secrets) == []


@pytest.mark.parametrize("where", ["other-host", "other-label"])
def test_every_signin_command_refuses_a_page_that_is_not_the_own_page(standin, shell, secrets, where):
    store_record(secrets)
    standin.script("/api/auth/refresh", REFRESH_FAILS)
    calls = at_once(*((c, c, ARGS.get(c, {})) for c in SIGNIN_COMMANDS))
    if where == "other-host":
        standin.set_scenario("location.replace('https://x.velmo.test/app/other');")
        standin.set_scenario(calls, path="/app/other")
    else:
        standin.set_scenario(f"""
          if (new URLSearchParams(location.search).get("w")) {{ {calls} }}
          else kdx.invoke("velmo_open_window", {{url: location.href + "&w=1", label: "private-x"}}, "open");
        """)
    app = shell.start()
    app.wait_window()
    if where == "other-label":
        assert standin.wait_report("open") == {"ok": True, "value": None}
    for command in SIGNIN_COMMANDS:
        assert standin.wait_report(command, 20) == {"ok": False, "error": "no"}, command
    assert stored(secrets) == [RECORD]
    for path in ("/api/sso/ticket", "/api/sso/client-session", "/api/auth/logout"):
        assert standin.requests(path) == [], path
    assert marker(signin_dir(shell)) is None
    assert not [l for l in log_lines(app) if not l.startswith("start:")]


def test_switched_off_the_commands_touch_nothing(standin, shell, secrets):
    store_record(secrets)
    app = start(standin, shell, at_once(("mint", "velmo_signin_mint", ARGS["velmo_signin_mint"]),
                                        ("share", "velmo_signin_share", ARGS["velmo_signin_share"]),
                                        ("forget", "velmo_signin_forget", {})), OFF)
    for key in ("mint", "share", "forget"):
        assert standin.wait_report(key) == {"ok": True, "value": False}, key
    assert [r.path for r in standin.requests() if r.path.startswith("/api/")] == []
    assert stored(secrets) == [RECORD]
    assert log_lines(app) == ["start: off"]
    assert not signin_dir(shell).exists()


def test_signin_commands_at_once_are_each_answered_one_after_the_other(standin, shell, secrets):
    standin.script("/api/auth/refresh", REFRESH_FAILS)
    # Slow replies keep every job long in the lock, so that the others have to wait for it.
    standin.script("/api/sso/ticket", [kdx.reply(json_body={"ticket": f"ticket-of-job-{i:010d}"}, delay=0.3)
                                       for i in range(6)])
    steps = [(f"m{i}", "velmo_signin_mint", {"access": f"access-{i}"}) for i in range(6)]
    steps.append(("state", "velmo_signin_state", {}))
    app = start(standin, shell, at_once(*steps))
    for key, _, _ in steps[:-1]:
        assert standin.wait_report(key, 30) == {"ok": True, "value": True}, key
    assert standin.wait_report("state")["ok"] is True
    keys = [r["key"] for r in standin.reports() if r["key"] not in ("loaded", "seen")]
    assert sorted(keys) == sorted(k for k, _, _ in steps), "each call answered exactly once"
    # Under the lock each job makes its two requests before the next job makes any.
    sso = [r for r in standin.requests() if r.path in ("/api/sso/ticket", "/api/sso/client-session")]
    assert [r.path for r in sso] == ["/api/sso/ticket", "/api/sso/client-session"] * 6
    tickets = [r.json()["ticket"] for r in sso[1::2]]
    assert sorted(tickets) == [f"ticket-of-job-{i:010d}" for i in range(6)]
    assert log_lines(app).count("mint: shared record written") == 6
