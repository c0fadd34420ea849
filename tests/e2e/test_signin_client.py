"""The sign-in HTTPS client in the real shell: its library is loaded only when a request goes out,
and the two requests of the start-up hand-off travel over one connection."""

import kdx
from signin_bed import store_record

HANDOFF_LINE = "start: shared session \u2192 ticket hand-off"


def mapped_libraries(pid):
    with open(f"/proc/{pid}/maps") as f:
        return {line.split()[-1].rsplit("/", 1)[-1] for line in f if "/" in line}


def loads_curl(pid):
    return any(name.startswith("libcurl") for name in mapped_libraries(pid))


def test_the_client_library_is_loaded_only_while_a_request_needs_it(standin, shell, secrets):
    app = shell.start()
    assert standin.wait_report_record("loaded", 40)["href"] == kdx.PANEL_URL
    assert not loads_curl(app.pid)
    app.kill()

    # The refresh reply is held back, so the hand-off is seen with its request in flight.
    store_record(secrets)
    standin.script("/api/auth/refresh", kdx.reply(json_body={"token": "access-from-refresh-1", "refreshToken": "refresh-rotated-1"},
                                                  delay=2.0))
    app = shell.start()
    standin.wait_requests("/api/auth/refresh")
    assert loads_curl(app.pid)
    assert standin.wait_report_record("loaded", 40)["href"].startswith(kdx.PANEL_URL)
    app.wait_stderr(HANDOFF_LINE)
    # Once no client is left, neither is the library, nor what it brought along.
    assert not loads_curl(app.pid)
    assert not {"libldap-2.5.so.0", "libssh2.so.1", "librtmp.so.1"} & mapped_libraries(app.pid)


def test_both_handoff_requests_share_one_connection(standin, shell, secrets):
    store_record(secrets)
    app = shell.start()
    assert standin.wait_report_record("loaded", 40)["href"].startswith(kdx.PANEL_URL)
    refresh = standin.requests("/api/auth/refresh")
    ticket = standin.requests("/api/sso/ticket")
    assert len(refresh) == 1 and len(ticket) == 1
    assert refresh[0].peer == ticket[0].peer != ""
