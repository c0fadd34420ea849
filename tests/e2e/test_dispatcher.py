"""The page commands of the main road through the real shell and the page bridge: gate and
readiness on the own page and their refusals, the second instance, names nobody handles, and
argument errors."""

import json

import pytest

import kdx

GATE_REFUSED = "gate: not the application's own page"
READY_REFUSED = "ready: not the application's own page"


def invoke_all(calls):
    """Scenario script: the calls one after the other, each reported under its own key."""
    steps = "".join(f".then(function () {{ return kdx.invoke({json.dumps(c)}, {json.dumps(a)}, {json.dumps(k)}); }})"
                    for k, c, a in calls)
    return f"Promise.resolve(){steps};"


def test_gate_and_readiness_on_the_own_page_answer_null(standin, shell):
    standin.set_scenario(invoke_all([
        ("ready", "velmo_app_ready", {}),
        ("open", "velmo_gate_open", {}),
        ("show", "velmo_gate_show", {"ignored": 1}),
    ]))
    app = shell.start()
    win = app.wait_window()
    for key in ("ready", "open", "show"):
        assert standin.wait_report(key) == {"ok": True, "value": None}, key
    assert win.mapped() and win.maximized()


@pytest.mark.parametrize("target, gate_error, ready_error", [
    # Another host of the platform passes the access check and fails the own-page check.
    ("https://x.velmo.test/app/other", GATE_REFUSED, READY_REFUSED),
    ("https://meet.velmo.test/app/other", GATE_REFUSED, READY_REFUSED),
    # Plain http is not one of the platform's secure origins: refused before any handler.
    ("http://app.velmo.test/app/other", "Command velmo_gate_open not allowed by ACL",
     "Command velmo_app_ready not allowed by ACL"),
])
def test_gate_and_readiness_refuse_other_pages_of_the_main_window(standin, shell, target, gate_error, ready_error):
    standin.set_scenario(f"location.replace({json.dumps(target)});")
    standin.set_scenario(invoke_all([("open", "velmo_gate_open", {}), ("ready", "velmo_app_ready", {})]),
                         path="/app/other")
    app = shell.start()
    app.wait_window()
    assert standin.wait_report("open") == {"ok": False, "error": gate_error}
    assert standin.wait_report("ready") == {"ok": False, "error": ready_error}


def test_open_app_window_starts_a_second_instance_on_the_normalised_address(standin, shell):
    standin.set_scenario("""
      if (location.search.indexOf('second=1') < 0)
        kdx.invoke('velmo_open_app_window', {url: 'HTTPS://App.Velmo.TEST:443/app/kdx/../kdx?second=1'}, 'open');
    """)
    app = shell.start()
    app.wait_window()
    first = standin.wait_report_record("loaded")
    assert standin.wait_report("open") == {"ok": True, "value": None}
    second = standin.wait_report_record("loaded", timeout=30)
    assert second["value"]["href"] == "https://app.velmo.test/app/kdx?second=1"
    # The child's start address is what it was given: the normalised form, not the page's text.
    assert second["value"]["panel_url"] == "https://app.velmo.test/app/kdx?second=1"
    assert first["value"]["href"] == kdx.PANEL_URL

    def instances():
        pids = {w.pid() for w in kdx.Display.windows_of(app.pid)}
        for child in kdx.descendants(app.pid):
            pids |= {w.pid() for w in kdx.Display.windows_of(child)}
        return pids if len(pids) == 2 else None
    pids = kdx.wait_until(instances, what="two instances with a window each")
    assert app.pid in pids
    assert app.running()


@pytest.mark.parametrize("args, error", [
    ({"url": "not an address"}, "bad address"),
    ({"url": ""}, "bad address"),
    ({"url": "http://app.velmo.test/app/kdx"}, "foreign host refused"),
    ({"url": "https://other.test/app/kdx"}, "foreign host refused"),
    ({"url": "https://meet.velmo.test/app/kdx"}, "foreign host refused"),
    ({}, "invalid args `url` for command `velmo_open_app_window`: missing required key url"),
    ({"url": None}, "invalid args `url` for command `velmo_open_app_window`: invalid type: null, expected a string"),
    ({"url": 5}, "invalid args `url` for command `velmo_open_app_window`: invalid type: integer `5`, expected a string"),
])
def test_open_app_window_refusals_start_nothing(standin, shell, args, error):
    standin.set_scenario(f"kdx.invoke('velmo_open_app_window', {json.dumps(args)}, 'open');")
    app = shell.start()
    app.wait_window()
    assert standin.wait_report("open") == {"ok": False, "error": error}
    assert not any(b"velmo-kdx" in open(f"/proc/{p}/cmdline", "rb").read() for p in kdx.descendants(app.pid)
                   if kdx.Path(f"/proc/{p}/cmdline").exists())


@pytest.mark.parametrize("name, error", [
    # Granted by the access table, handled by nobody.
    ("pexa_devtools", "Command pexa_devtools not found"),
    ("pexa_private_window", "Command pexa_private_window not found"),
    ("plugin:event|nothing", "Command plugin:event|nothing not allowed by ACL"),
    # Names that differ from a command in any byte are no command at all.
    ("VELMO_APP_READY", "Command VELMO_APP_READY not allowed by ACL"),
    ("velmo_app_ready ", "Command velmo_app_ready  not allowed by ACL"),
    ("velmo_app_read", "Command velmo_app_read not allowed by ACL"),
])
def test_names_nobody_handles(standin, shell, name, error):
    standin.set_scenario(f"kdx.invoke({json.dumps(name)}, {{}}, 'call');")
    app = shell.start()
    app.wait_window()
    assert standin.wait_report("call") == {"ok": False, "error": error}
