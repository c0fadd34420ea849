"""The command access check in the real shell: which windows and page origins may call which
command, seen through the replies that stand-in pages get, and a page event reaching a granted page."""

import base64
import json

import kdx

NOT_ALLOWED = "Command {} not allowed by ACL"
NOT_FOUND = "Command {} not found"

SHELL_COMMANDS = [
    "velmo_app_ready", "velmo_gate_open", "velmo_gate_show", "velmo_open_app_window", "velmo_open_window",
    "velmo_signin_forget", "velmo_signin_forget_here", "velmo_signin_mint", "velmo_signin_share",
    "velmo_signin_state", "velmo_update_begin", "velmo_update_chunk", "velmo_update_install",
    "velmo_window_ctl", "tts_available", "tts_speak", "tts_stop", "pexa_devtools", "pexa_private_window",
    "pexa_set_options",
]
# Framework commands that the table admits (one or more of each namespace) and one it does not.
FRAMEWORK_COMMANDS = [
    "plugin:event|listen", "plugin:event|emit", "plugin:app|version", "plugin:app|name",
    "plugin:window|title", "plugin:window|inner_size", "plugin:window|internal_toggle_maximize",
    "plugin:webview|get_all_webviews", "plugin:path|join", "plugin:menu|new", "plugin:tray|new",
    "plugin:image|new", "plugin:resources|close", "plugin:window|set_size",
]

GAME_PATH = "/app/kdx/game"


def invoke_all(commands, args=None) -> str:
    """Page script: calls each command in turn, reporting each reply under the command's name."""
    return f"""
(async () => {{
  for (const c of {json.dumps(commands)}) await kdx.invoke(c, {json.dumps(args or {})}, c);
  kdx.report("done", true);
}})();
"""


def test_a_window_outside_the_label_patterns_may_call_nothing(standin, shell):
    # velmo_open_window gives a window without a label of its own the label "velmo-game".
    standin.set_scenario(f"kdx.invoke('velmo_open_window', {{url: {json.dumps(kdx.url(GAME_PATH))}}}, 'open');")
    standin.set_scenario(invoke_all(SHELL_COMMANDS + FRAMEWORK_COMMANDS), path=GAME_PATH)
    shell.start()
    assert standin.wait_report("open", timeout=30)["ok"] is True
    for command in SHELL_COMMANDS + FRAMEWORK_COMMANDS:
        record = standin.wait_report_record(command, timeout=30)
        assert record["href"] == kdx.url(GAME_PATH)
        assert record["value"] == {"ok": False, "error": NOT_ALLOWED.format(command)}, command
    assert standin.wait_report("done") is True
    # Nothing ran: the refused window command left the game window in place, and no speech ran.
    assert kdx.recorded("spd-say") == []


def test_the_panel_page_in_main_is_admitted_but_only_to_the_table(standin, shell):
    # The three pexa_ commands pass the check and nobody handles them; a framework command that is
    # not in the table, or a name in other letter case, is refused before anything handles it.
    pexa = ["pexa_devtools", "pexa_private_window", "pexa_set_options"]
    refused = ["plugin:window|set_size", "plugin:window|close", "Velmo_window_ctl", "VELMO_APP_READY",
               "plugin:Window|title", "tts_speak "]
    queries = ["plugin:window|title", "plugin:window|is_maximized", "plugin:window|get_all_windows",
               "plugin:window|is_decorated", "plugin:app|name", "plugin:app|version", "plugin:app|identifier"]
    standin.set_scenario(invoke_all(pexa + refused + queries))
    app = shell.start()
    window = app.wait_window()
    kdx.wait_until(window.maximized, what="the main window maximised")
    for command in pexa:
        assert standin.wait_report(command, timeout=30) == {"ok": False, "error": NOT_FOUND.format(command)}
    for command in refused:
        assert standin.wait_report(command) == {"ok": False, "error": NOT_ALLOWED.format(command)}
    # The admitted queries that the framework answers, checked against the X server's view.
    answers = {c: standin.wait_report(c) for c in queries}
    assert answers == {
        "plugin:window|title": {"ok": True, "value": window.title()},
        "plugin:window|is_maximized": {"ok": True, "value": True},
        "plugin:window|get_all_windows": {"ok": True, "value": ["main"]},
        "plugin:window|is_decorated": {"ok": True, "value": True},
        "plugin:app|name": {"ok": True, "value": "Velmo-kdx"},
        "plugin:app|version": {"ok": True, "value": "1.0.0"},
        "plugin:app|identifier": {"ok": True, "value": "io.velmo.desktop.kdx"},
    }
    assert standin.wait_report("done") is True
    assert app.running()


def test_origins_of_the_main_window(standin, shell):
    # The main page walks through pages on other hosts; each calls pexa_devtools, which a granted
    # page finds unhandled and a refused page never reaches.
    hops = [
        (kdx.url("/app/kdx/deep?q=1#f", host="a.b." + kdx.PLATFORM_DOMAIN), True),
        (kdx.url("/app/kdx/meet", host=kdx.SECOND_ORIGIN_HOST), True),
        (kdx.url("/app/kdx/domain", host=kdx.PLATFORM_DOMAIN), False),
        (kdx.url("/app/kdx/foreign", host=kdx.FOREIGN_HOST), False),
    ]
    standin.set_scenario(f"location.href = {json.dumps(hops[0][0])};")
    for i, (address, _) in enumerate(hops):
        after = f"location.href = {json.dumps(hops[i + 1][0])};" if i + 1 < len(hops) else ""
        path = address.split("://", 1)[1].split("/", 1)[1].split("?", 1)[0]
        standin.set_scenario(f"kdx.invoke('pexa_devtools', {{}}, 'hop').then(() => {{ {after} }});",
                             path="/" + path)
    shell.start()
    for address, admitted in hops:
        record = standin.wait_report_record("hop", timeout=30)
        assert record["href"] == address
        expected = NOT_FOUND if admitted else NOT_ALLOWED
        assert record["value"] == {"ok": False, "error": expected.format("pexa_devtools")}, address


def test_a_page_event_of_the_shell_reaches_a_granted_listener(standin, shell):
    # The progress event of the self-update is emitted by the shell after every chunk. The main
    # window's panel page may listen; the game window may not even register a listener.
    data = b"#!/bin/sh\n"
    standin.set_scenario(f"""
(async () => {{
  await kdx.listen("velmo://update-progress", "progress");
  await kdx.invoke("velmo_open_window", {{url: {json.dumps(kdx.url(GAME_PATH))}}}, "open");
  await kdx.invoke("velmo_update_begin", {{filename: "Velmo-2.AppImage", total: {len(data)}}}, "begin");
  await kdx.invoke("velmo_update_chunk", {{data: {json.dumps(base64.b64encode(data).decode())}}}, "chunk");
}})();
""")
    standin.set_scenario(
        "kdx.invoke('plugin:event|listen', {event: 'velmo://update-progress', handler: 1}, 'game_listen');",
        path=GAME_PATH)
    shell.start()
    assert standin.wait_report("game_listen", timeout=30) == {
        "ok": False, "error": NOT_ALLOWED.format("plugin:event|listen")}
    assert standin.wait_report("chunk", timeout=30) == {"ok": True, "value": len(data)}
    event = standin.wait_report_record("progress")
    assert event["href"] == kdx.PANEL_URL
    assert event["value"]["payload"] == {"received": len(data), "total": len(data), "percent": 100}
    # Only the granted page heard it.
    assert [r["href"] for r in standin.reports() if r["key"] == "progress"] == [kdx.PANEL_URL]


def test_window_geometry_queries_agree_with_the_x_server(standin, shell):
    # The page keeps asking; once the window manager has settled the window, an answer must
    # match what the X server says of the window and its frame.
    standin.set_scenario("""
(function ask() {
  var api = window.__VELMO_IPC__;
  var names = ["inner_size", "outer_size", "inner_position", "outer_position", "scale_factor",
               "is_fullscreen", "is_minimized", "is_visible", "is_resizable", "is_focused"];
  Promise.all(names.map(function (n) { return api.invoke("plugin:window|" + n, {}); })).then(function (v) {
    var out = {};
    names.forEach(function (n, i) { out[n] = v[i]; });
    return kdx.report("geometry", out);
  }).then(function () { setTimeout(ask, 100); });
})();
""")
    app = shell.start()
    window = app.wait_window()
    window.wait(kdx.Window.maximized, what="maximised")
    extents = kdx.wait_until(window.frame_extents, what="frame extents")

    def settled():
        g = window.geometry()
        left, right, top, bottom = extents
        want = {
            "inner_size": {"width": g.width, "height": g.height},
            "outer_size": {"width": g.width + left + right, "height": g.height + top + bottom},
            "inner_position": {"x": g.x, "y": g.y},
            "outer_position": {"x": g.x - left, "y": g.y - top},
            "scale_factor": 1, "is_fullscreen": False, "is_minimized": False, "is_visible": True,
            "is_resizable": True, "is_focused": window.active(),
        }
        latest = [r["value"] for r in standin.reports() if r["key"] == "geometry"][-1:]
        return latest and latest[0] == want and want

    assert kdx.wait_until(settled, what="the page's geometry answers to match the X server")
