"""The framework's page bridge in the real shell: only the injected API's keyed messages run
anything, sub-frames get no API, and page events reach the listeners that pages registered."""

import json

import pytest

import kdx

# A handler message that did not come from the injected API: it runs nothing.
FORGED = """
  var h = window.webkit.messageHandlers.__fw_ipc;
  function forge(key, text) {
    return h.postMessage(text).then(function (v) { return kdx.report(key, {ok: true, value: v}); },
                                    function (e) { return kdx.report(key, {ok: false, error: String(e && e.message || e)}); });
  }
  forge('nokey', JSON.stringify({command: 'velmo_open_app_window', args: {url: 'https://app.velmo.test/app/kdx?forged=1'}}))
  .then(function () { return forge('badkey', JSON.stringify({command: 'velmo_open_app_window',
                        args: {url: 'https://app.velmo.test/app/kdx?forged=1'}, key: '00000000000000000000000000000000'})); })
  .then(function () { return forge('notjson', 'velmo_app_ready'); })
  .then(function () { return forge('notext', 42); });
"""


def test_messages_without_the_key_run_nothing(standin, shell):
    standin.set_scenario(FORGED)
    app = shell.start()
    app.wait_window()
    assert standin.wait_report("nokey") == {"ok": False, "error": "invalid invoke key"}
    assert standin.wait_report("badkey") == {"ok": False, "error": "invalid invoke key"}
    assert standin.wait_report("notjson") == {"ok": False, "error": "invalid invoke message"}
    assert standin.wait_report("notext") == {"ok": False, "error": "invalid invoke message"}
    # No second instance was started by the forged calls.
    with pytest.raises(AssertionError):
        standin.wait_requests("/app/kdx?forged=1", timeout=3)


def test_the_api_is_fixed_and_keeps_its_key_from_page_patches(standin, shell):
    standin.set_scenario("""
      var api = window.__VELMO_IPC__;
      var seen = [];
      try { window.__VELMO_IPC__ = null; } catch (e) {}
      var same = window.__VELMO_IPC__ === api && Object.isFrozen(api);
      var hidden = Object.keys(window).indexOf('__VELMO_IPC__') < 0;
      // A page that hooks serialisation sees every object the API serialises; none holds the key.
      Object.prototype.toJSON = function () { seen.push(Object.keys(this).join(',')); return this; };
      var pending = api.invoke('velmo_app_ready', {a: {b: 1}});
      delete Object.prototype.toJSON;
      pending.then(function (v) {
        kdx.report('same', same);
        kdx.report('keys', hidden);
        kdx.report('ready', {value: v, leaked: seen.some(function (t) { return t.indexOf('key') >= 0; }), hooked: seen.length > 0});
      });
    """)
    app = shell.start()
    app.wait_window()
    assert standin.wait_report("same") is True
    assert standin.wait_report("keys") is True
    assert standin.wait_report("ready") == {"value": None, "leaked": False, "hooked": True}


def test_sub_frames_get_no_api(standin, shell):
    standin.set_scenario("""
      var f = document.createElement('iframe');
      f.src = '/app/frame';
      document.body.appendChild(f);
    """)
    standin.set_scenario("kdx.report('frame', {api: !!window.__VELMO_IPC__, top: window.top === window});",
                         path="/app/frame")
    app = shell.start()
    app.wait_window()
    assert standin.wait_report("frame") == {"api": False, "top": False}


def test_page_events_reach_listeners_until_unlisten(standin, shell):
    standin.set_scenario("""
      var api = window.__VELMO_IPC__;
      var got = [];
      api.listen('kdx://ping', function (e) { got.push(e.payload); }).then(function (id) {
        return api.invoke('plugin:event|emit', {event: 'kdx://ping', payload: {n: 1, t: "\\u0631\\"\\n"}})
          .then(function () { return api.invoke('plugin:event|emit', {event: 'kdx://other', payload: 2}); })
          .then(function () { return api.invoke('plugin:event|emit_to', {target: 'main', event: 'kdx://ping', payload: 3}); })
          .then(function () { return api.invoke('plugin:event|emit_to', {target: 'nobody', event: 'kdx://ping', payload: 4}); })
          .then(function () { return new Promise(function (r) { setTimeout(r, 300); }); })
          .then(function () { return api.unlisten('kdx://ping', id); })
          .then(function () { return api.invoke('plugin:event|emit', {event: 'kdx://ping', payload: 5}); })
          .then(function () { return new Promise(function (r) { setTimeout(r, 300); }); })
          .then(function () { kdx.report('events', {id: typeof id, got: got}); });
      }, function (e) { kdx.report('events', {error: String(e)}); });
    """)
    app = shell.start()
    app.wait_window()
    assert standin.wait_report("events") == {"id": "number", "got": [{"n": 1, "t": "\u0631\"\n"}, 3]}


def test_listen_argument_errors(standin, shell):
    standin.set_scenario("""
      kdx.invoke('plugin:event|listen', {event: 'kdx://x'}, 'nohandler')
        .then(function () { return kdx.invoke('plugin:event|listen', {event: 7, handler: 1}, 'badevent'); });
    """)
    app = shell.start()
    app.wait_window()
    assert standin.wait_report("nohandler") == {
        "ok": False, "error": "invalid args `handler` for command `plugin:event|listen`: missing required key handler"}
    assert standin.wait_report("badevent") == {
        "ok": False, "error": "invalid args `event` for command `plugin:event|listen`: invalid type: integer `7`, expected a string"}


def test_web_views_keep_their_storage_under_the_identifier(standin, shell):
    standin.set_scenario("localStorage.setItem('kdx', 'kept'); kdx.report('stored', localStorage.getItem('kdx'));")
    app = shell.start()
    app.wait_window()
    assert standin.wait_report("stored") == "kept"
    data = shell.dirs["XDG_DATA_HOME"] / "io.velmo.desktop.kdx"
    kdx.wait_until(lambda: data.is_dir() and any(data.rglob("*")), what="the data directory filled")
    app.kill(15)
    standin.set_scenario("kdx.report('again', localStorage.getItem('kdx'));")
    again = shell.start()
    again.wait_window()
    assert standin.wait_report("again") == "kept"
