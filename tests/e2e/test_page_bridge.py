"""The framework's page bridge in the real shell: only the injected API's keyed messages run
anything, sub-frames get no API, and page events reach the listeners that pages registered."""

import json

import pytest

import kdx

# Handler messages that did not come from the injected API: each runs nothing.
FORGED = """
  var h = window.webkit.messageHandlers.__fw_ipc;
  var open = {command: 'velmo_open_app_window', args: JSON.stringify({url: 'https://app.velmo.test/app/kdx?forged=1'})};
  var forms = [
    ['nokey', open],
    ['badkey', Object.assign({key: '00000000000000000000000000000000'}, open)],
    ['numberkey', Object.assign({key: 7}, open)],
    ['text', JSON.stringify({command: open.command, args: JSON.parse(open.args)})],
    ['notjson', 'velmo_app_ready'],
    ['notext', 42],
  ];
  forms.reduce(function (done, f) {
    return done.then(function () {
      return h.postMessage(f[1]).then(function (v) { return kdx.report(f[0], {ok: true, value: v}); },
                                       function (e) { return kdx.report(f[0], {ok: false, error: String(e && e.message || e)}); });
    });
  }, Promise.resolve());
"""


FORGED_ERRORS = {
    "nokey": "invalid invoke key",
    "badkey": "invalid invoke key",
    "numberkey": "invalid invoke key",
    "text": "invalid invoke key",
    "notjson": "invalid invoke key",
    "notext": "invalid invoke message",
}


def test_messages_without_the_key_run_nothing(standin, shell):
    standin.set_scenario(FORGED)
    app = shell.start()
    app.wait_window()
    for form, error in FORGED_ERRORS.items():
        assert standin.wait_report(form) == {"ok": False, "error": error}, form
    # No second instance was started by the forged calls.
    with pytest.raises(AssertionError):
        standin.wait_requests("/app/kdx?forged=1", timeout=3)


# A frame of another site posts 200 MB to the handler in three forms. The shell refuses each
# without reading it, and the page's own calls are answered right after.
HUGE = 200_000_000
HUGE_FRAME = """
  var h = window.webkit.messageHandlers.__fw_ipc;
  var huge = 'x'.repeat(%d);
  var forms = [['text', huge], ['args', {command: 'velmo_app_ready', args: huge}], ['key', {key: huge, command: 'velmo_app_ready'}]];
  forms.reduce(function (done, f) {
    return done.then(function () {
      return h.postMessage(f[1]).then(function (v) { return kdx.report(f[0], {ok: true}); },
                                       function (e) { return kdx.report(f[0], {ok: false, error: String(e && e.message || e)}); });
    });
  }, Promise.resolve()).then(function () { huge = null; forms = null; parent.postMessage('refused', '*'); });
""" % HUGE


def test_a_huge_message_from_a_foreign_frame_is_refused_unread(standin, shell):
    standin.set_scenario("""
      window.addEventListener('message', function (e) {
        if (e.data === 'refused') kdx.invoke('velmo_app_ready', {}, 'after');
      });
      var f = document.createElement('iframe');
      f.src = 'https://other.test/app/frame';
      document.body.appendChild(f);
    """)
    standin.set_scenario(HUGE_FRAME, path="/app/frame")
    app = shell.start()
    app.wait_window()
    assert standin.wait_report("text", 60) == {"ok": False, "error": "invoke message too large"}
    assert standin.wait_report("args", 60) == {"ok": False, "error": "invalid invoke key"}
    assert standin.wait_report("key", 60) == {"ok": False, "error": "invalid invoke key"}
    assert standin.wait_report("after", 60) == {"ok": True, "value": None}
    assert app.running()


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


def test_a_call_longer_than_the_limit_is_refused_and_one_below_it_runs(standin, shell):
    # The limit counts the command name and the argument text: {"pad":"…"} is the padding and 10.
    limit, name = 64 << 20, "velmo_app_ready"
    standin.set_scenario("""
      kdx.invoke('%(name)s', {pad: 'x'.repeat(%(below)d)}, 'below')
        .then(function () { return kdx.invoke('%(name)s', {pad: 'x'.repeat(%(above)d)}, 'above'); });
    """ % {"name": name, "below": limit - len(name) - 10, "above": limit - len(name) - 9})
    app = shell.start()
    app.wait_window()
    assert standin.wait_report("below", 60) == {"ok": True, "value": None}
    assert standin.wait_report("above", 60) == {"ok": False, "error": "invoke message too large"}
