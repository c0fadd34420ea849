"""The start-up hand-off of the real shell against a stand-in platform that misbehaves: it closes
the connection in the middle of a body, answers byte by byte, sends broken or oversized JSON, or
redirects to plain http or to another host. Each ends in the hand-off's status word, with the
main window on the start address, the stored record whole and no secret sent where it must not go."""

import json

import pytest

import kdx
from signin_bed import RECORD, TOKEN, log_lines, signin_dir, store_record, stored, stored_record

ACCESS = "access-from-refresh-1"
ROTATED = "refresh-rotated-fault-0001"
REFRESHED = {"token": ACCESS, "refreshToken": ROTATED}
REFRESHED_TEXT = json.dumps(REFRESHED, separators=(",", ":"))
REFRESH = "/api/auth/refresh"
HANDOFF_LINE = "start: shared session \u2192 ticket hand-off"


def first_load(standin):
    return standin.wait_report_record("loaded", 40)


# (refresh reply, status word, whether the rotated token ends up stored)
FAULTS = {
    "closed-mid-body": (kdx.reply(json_body=REFRESHED, close_after=len(REFRESHED_TEXT) // 2), "offline", False),
    "closed-before-any-reply": (kdx.reply(drop=True), "offline", False),
    # 90 bytes at 0.25 s each: the body outlasts its own time-out.
    "byte-by-byte-too-slow": (kdx.reply(json_body=REFRESHED, slow=0.25), "offline", False),
    "byte-by-byte-in-time": (kdx.reply(json_body=REFRESHED, slow=0.01), None, True),
    "truncated-json": (kdx.reply(body=REFRESHED_TEXT[:-1]), "offline", False),
    "json-then-garbage": (kdx.reply(body=REFRESHED_TEXT + "]"), "offline", False),
    "invalid-utf8": (kdx.reply(body=b'{"token":"a\xff","refreshToken":"' + ROTATED.encode() + b'"}'), "offline", False),
    "nested-a-million-deep": (kdx.reply(body="[" * 1_000_000 + "]" * 1_000_000), "offline", False),
    "token-of-32-mib": (kdx.reply(json_body={"token": ACCESS, "refreshToken": "r" * (32 << 20)}), "no-vault", False),
    "members-of-16-mib": (kdx.reply(body='{"token":"%s","refreshToken":"%s","pad":"%s"}'
                                    % (ACCESS, ROTATED, "p" * (16 << 20))), None, True),
}


@pytest.mark.parametrize("refresh, word, rotated", FAULTS.values(), ids=FAULTS.keys())
def test_a_misbehaving_platform_ends_in_the_status_word(standin, shell, secrets, refresh, word, rotated):
    store_record(secrets)
    standin.script(REFRESH, refresh)
    app = shell.start()
    if word is None:
        assert first_load(standin)["href"].startswith(kdx.PANEL_URL)
        assert log_lines(app) == [HANDOFF_LINE]
    else:
        assert first_load(standin)["href"] == kdx.PANEL_URL
        assert log_lines(app) == [f"start: own sign-in ({word})"]
        assert standin.requests("/api/sso/ticket") == []
    # Nothing lost: the record is the old one or the rotated one, whole either way.
    if rotated:
        assert stored_record(secrets)["refresh_token"] == ROTATED
    else:
        assert stored(secrets) == [RECORD]
    assert not (signin_dir(shell) / "device.lock").exists()
    assert app.running()


@pytest.mark.parametrize("status", [302, 307, 308])
@pytest.mark.parametrize("target", [
    "http://app.velmo.test" + REFRESH,
    "https://other.test" + REFRESH,
    "https://x.velmo.test" + REFRESH,
], ids=["plain-http", "other-host", "platform-sub-domain"])
def test_a_redirect_off_the_platform_origin_is_not_followed(standin, shell, secrets, status, target):
    store_record(secrets)
    standin.script(REFRESH, kdx.reply(status, redirect=target))
    app = shell.start()
    assert first_load(standin)["href"] == kdx.PANEL_URL
    assert log_lines(app) == ["start: own sign-in (offline)"]
    # The refresh token went to the platform's own origin and nowhere else.
    carrying = [r for r in standin.requests() if TOKEN in r.body]
    assert [(r.scheme, r.host, r.path) for r in carrying] == [("https", kdx.PLATFORM_HOST, REFRESH)]
    assert stored(secrets) == [RECORD]


def locations(*targets, status=307):
    return kdx.reply(status, headers=[("Location", t) for t in targets])


FOREIGN_REFRESH = "https://" + kdx.FOREIGN_HOST + REFRESH
OWN_REFRESH = "https://" + kdx.PLATFORM_HOST + REFRESH
# (refresh replies, whether the hand-off happens): every hop is judged before it is taken.
REDIRECTS = {
    "two-locations-foreign-first": ([locations(FOREIGN_REFRESH, OWN_REFRESH)], False),
    "two-locations-foreign-last": ([locations(OWN_REFRESH, FOREIGN_REFRESH)], False),
    "userinfo": ([locations("https://" + kdx.FOREIGN_HOST + "@" + kdx.PLATFORM_HOST + REFRESH)], False),
    "loop": ([locations("refresh", status=308)] * 40, False),
    "relative": ([locations("refresh?moved=1")], True),
}


@pytest.mark.parametrize("replies, handed_off", REDIRECTS.values(), ids=REDIRECTS.keys())
def test_the_refresh_token_follows_only_redirects_within_the_platform_origin(standin, shell, secrets, replies, handed_off):
    store_record(secrets)
    standin.script(REFRESH, replies)
    app = shell.start()
    load = first_load(standin)
    carrying = [r for r in standin.requests() if TOKEN in r.body]
    assert {(r.scheme, r.host, r.path.split("?")[0]) for r in carrying} == {("https", kdx.PLATFORM_HOST, REFRESH)}
    assert len(carrying) <= 11
    if handed_off:
        assert load["href"].startswith(kdx.PANEL_URL)
        assert log_lines(app) == [HANDOFF_LINE]
    else:
        assert load["href"] == kdx.PANEL_URL
        assert log_lines(app) == ["start: own sign-in (offline)"]
        # No reply of another host, nor of a hop not taken, rewrote the record.
        assert stored(secrets) == [RECORD]
        assert standin.requests("/api/sso/ticket") == []


LOGOUT = "/api/auth/logout"
REMOVED = "shared sign-in: signed out (record removed)\n"
LOGOUT_FAULTS = {
    "closed-mid-body": kdx.reply(json_body={"ok": True, "pad": "x" * 4096}, close_after=100),
    "byte-by-byte": kdx.reply(json_body={"ok": True}, slow=1),
    "not-json": kdx.reply(body="{ok"),
    "body-of-64-mib": kdx.reply(body="[" + "0," * (32 << 20) + "0]"),
    "redirect-to-other-host": kdx.reply(307, redirect="https://other.test" + LOGOUT),
    "redirect-to-plain-http": kdx.reply(308, redirect="http://app.velmo.test" + LOGOUT),
    "two-locations-foreign-first": locations("https://other.test" + LOGOUT, "https://app.velmo.test" + LOGOUT),
    "two-locations-foreign-last": locations("https://app.velmo.test" + LOGOUT, "https://other.test" + LOGOUT),
}


@pytest.mark.parametrize("logout", LOGOUT_FAULTS.values(), ids=LOGOUT_FAULTS.keys())
def test_signout_everywhere_finishes_whatever_the_logout_reply(standin, shell, secrets, logout):
    store_record(secrets)
    standin.script(LOGOUT, logout)
    assert shell.run_headless("--velmo-signout") == (0, REMOVED, "")
    assert stored(secrets) == []
    d = signin_dir(shell)
    assert int((d / "signed-out-at").read_text()) > 0
    assert not (d / "device.lock").exists()
    carrying = [r for r in standin.requests() if TOKEN in r.body]
    assert [(r.scheme, r.host, r.path) for r in carrying] == [("https", kdx.PLATFORM_HOST, LOGOUT)]
