"""Native speech in the real shell: the page's speech commands reaching the test bed's recording
spd-say, and the panel's postMessage speech protocol answered by the injected bridge."""

import collections
import json
import shutil
from pathlib import Path

import pytest

import kdx

# Generous: under a full parallel test run a web view may take long to start.
WAIT = 30

# Helpers of every scenario below. The bridge's message listener is registered at document start,
# before any of the page's, so for one message event the bridge has acted before the page's own
# listener runs; a command the page calls from there is answered after the bridge's.
PRELUDE = r"""
var ipc = window.__VELMO_IPC__;
function call(command, args) {
  return ipc.invoke(command, args || {}).then(
    function (value) { return { ok: true, value: value }; },
    function (error) { return { ok: false, error: String(error) }; });
}
// Posts a ping to this window; resolves with whether a pong came. The page's own tts_available
// call goes out after the bridge's probe, so its answer, and the marker posted then, come after
// any pong the probe's answer led to.
function pingSelf() {
  return new Promise(function (resolve) {
    var pong = false;
    function on(e) {
      var type = e.data && e.data.type;
      if (type === "velmo.tts.pong") pong = true;
      if (type === "velmo.tts.ping") {
        call("tts_available").then(function () { window.postMessage({ type: "kdx.marker" }, "*"); });
      }
      if (type === "kdx.marker") { removeEventListener("message", on); resolve(pong); }
    }
    addEventListener("message", on);
    window.postMessage({ type: "velmo.tts.ping" }, "*");
  });
}
// Resolves once every message posted to this window before the call has been dispatched.
function afterMessages() {
  return new Promise(function (resolve) {
    function on(e) {
      if (e.data && e.data.type === "kdx.flushed") { removeEventListener("message", on); resolve(); }
    }
    addEventListener("message", on);
    window.postMessage({ type: "kdx.flushed" }, "*");
  });
}
// Waits until the test lets the page go on (it serves "go" at /__phase).
function phase() {
  return fetch("/__phase", { cache: "no-store" }).then(function (r) { return r.text(); }).then(function (t) {
    return t.trim() === "go" ? null : new Promise(function (ok) { setTimeout(ok, 50); }).then(phase);
  });
}
"""


def scenario(body):
    """A panel scenario: PRELUDE, then `body` inside an async function; its failures reported."""
    return PRELUDE + "(async function () {\n" + body + "\n})().catch(function (e) { kdx.report('scenario_error', String(e && e.stack || e)); });"


def start_panel(standin, shell, body, env=None, path="/app/kdx"):
    standin.set_scenario(scenario(body), path=path)
    app = shell.start(env=env)
    return app


def speech_runs():
    """The recorded spd-say runs split into cancels and speaking runs."""
    runs = kdx.recorded("spd-say")
    return [r for r in runs if r == ["-C"]], [r for r in runs if r != ["-C"]]


def wait_spoken(count):
    return kdx.wait_until(lambda: speech_runs()[1] if len(speech_runs()[1]) >= count else None,
                          what=f"{count} speaking run(s) of spd-say (so far {kdx.recorded('spd-say')})")


SIN = "\u0633"
SPEAK_CASES = [
    # (tts_speak arguments, the arguments of the speaking run)
    ({"text": "salam", "lang": "fa-IR", "rate": 1.5}, ["-r", "50", "-l", "fa", "--", "salam"]),
    ({"text": "hello"}, ["-r", "0", "--", "hello"]),
    ({"text": "hi", "lang": "en_US", "rate": 0.75}, ["-r", "-25", "-l", "en", "--", "hi"]),
    ({"text": "de", "lang": "de", "rate": 3}, ["-r", "100", "-l", "de", "--", "de"]),
    ({"text": "empty lang", "lang": "", "rate": 0}, ["-r", "-90", "-l", "", "--", "empty lang"]),
    ({"text": "nulls", "lang": None, "rate": None}, ["-r", "0", "--", "nulls"]),
    # a text that looks like options is spoken, not read as options
    ({"text": "-C"}, ["-r", "0", "--", "-C"]),
    ({"text": "--rate=100 -l xx"}, ["-r", "0", "--", "--rate=100 -l xx"]),
    ({"text": "  padded  "}, ["-r", "0", "--", "  padded  "]),
    ({"text": "a" * 500}, ["-r", "0", "--", "a" * 400]),
    ({"text": SIN * 400}, ["-r", "0", "--", SIN * 400]),
    ({"text": SIN * 401 + "x"}, ["-r", "0", "--", SIN * 400]),
]


def test_speak_and_stop_run_spd_say_with_their_arguments(standin, shell):
    calls = [{"command": "tts_speak", "args": a} for a, _ in SPEAK_CASES]
    calls += [{"command": "tts_stop", "args": {}}, {"command": "tts_available", "args": {}}]
    start_panel(standin, shell, f"""
        var replies = [];
        for (const c of {json.dumps(calls)}) replies.push(await call(c.command, c.args));
        kdx.report("replies", replies);
    """)
    replies = standin.wait_report("replies", WAIT)
    assert replies == [{"ok": True, "value": None}] * (len(SPEAK_CASES) + 1) + [{"ok": True, "value": True}]
    spoken = wait_spoken(len(SPEAK_CASES))
    # speaking runs are not waited for, so they may be recorded in any order
    assert collections.Counter(map(tuple, spoken)) == collections.Counter(tuple(e) for _, e in SPEAK_CASES)
    # each speak cancelled first, and so did the stop
    cancels, _ = speech_runs()
    assert len(cancels) == len(SPEAK_CASES) + 1


def test_blank_text_starts_no_process(standin, shell):
    start_panel(standin, shell, r"""
        var blank = await call("tts_speak", { text: " \t\n\u3000\u2029 " });
        var empty = await call("tts_speak", { text: "", lang: "fa-IR" });
        // the stop's cancel is waited for: once it answered, every run before it has begun
        var stop = await call("tts_stop");
        kdx.report("replies", [blank, empty, stop]);
    """)
    assert standin.wait_report("replies", WAIT) == [{"ok": True, "value": None}] * 3
    assert kdx.recorded("spd-say") == [["-C"]]


def test_a_nul_in_what_would_be_passed_is_an_error_and_starts_nothing(standin, shell):
    # A NUL cannot cross into a process argument; passing the part before it would say something
    # else than the page asked. A NUL in what is never passed (after the language's first "-",
    # after the 400th character) changes nothing.
    text_error = {"ok": False, "error": "tts_speak: text holds a NUL character"}
    lang_error = {"ok": False, "error": "tts_speak: lang holds a NUL character"}
    cases = [
        ({"text": "hello\u0000world"}, text_error),
        ({"text": "\u0000"}, text_error),
        ({"text": " \u0000 "}, text_error),
        ({"text": "hi", "lang": "f\u0000a-IR"}, lang_error),
        ({"text": "hi", "lang": "\u0000"}, lang_error),
        ({"text": "hi\u0000", "lang": "f\u0000a"}, text_error),
    ]
    passed = [
        ({"text": "hi", "lang": "fa-I\u0000R"}, ["-r", "0", "-l", "fa", "--", "hi"]),
        ({"text": "a" * 400 + "\u0000"}, ["-r", "0", "--", "a" * 400]),
    ]
    start_panel(standin, shell, f"""
        var replies = [];
        for (const args of {json.dumps([a for a, _ in cases])}) replies.push(await call("tts_speak", args));
        await call("tts_stop");
        kdx.report("refused", replies);
        replies = [];
        for (const args of {json.dumps([a for a, _ in passed])}) replies.push(await call("tts_speak", args));
        kdx.report("passed", replies);
    """)
    assert standin.wait_report("refused", WAIT) == [e for _, e in cases]
    # Nothing ran for the refused calls, not even the cancel: only the stop's.
    assert kdx.recorded("spd-say") == [["-C"]]
    assert standin.wait_report("passed", WAIT) == [{"ok": True, "value": None}] * len(passed)
    assert sorted(wait_spoken(len(passed))) == sorted(e for _, e in passed)


@pytest.mark.parametrize("args, key", [
    ({"text": "hi", "rate": "1"}, "rate"),
    ({"text": "hi", "rate": True}, "rate"),
    ({"lang": "fa"}, "text"),
    ({"text": None}, "text"),
    ({"text": 5}, "text"),
    ({"text": "hi", "lang": 5}, "lang"),
])
def test_argument_errors_run_nothing(standin, shell, args, key):
    start_panel(standin, shell, f"""
        var reply = await call("tts_speak", {json.dumps(args)});
        await call("tts_stop");
        kdx.report("reply", reply);
    """)
    reply = standin.wait_report("reply", WAIT)
    assert reply["ok"] is False
    assert reply["error"].startswith(f"invalid args `{key}` for command `tts_speak`: "), reply
    assert kdx.recorded("spd-say") == [["-C"]]


def test_without_spd_say_there_is_no_speech(standin, shell):
    start_panel(standin, shell, r"""
        var replies = [await call("tts_available"), await call("tts_speak", { text: "hi" }),
                       await call("tts_speak", { text: "   " }), await call("tts_stop")];
        replies.push({ pong: await pingSelf() });
        kdx.report("replies", replies);
    """, env=kdx.without_speech())
    assert standin.wait_report("replies", WAIT) == [
        {"ok": True, "value": False},
        {"ok": False, "error": "no tts backend"},
        {"ok": False, "error": "no tts backend"},
        {"ok": True, "value": None},
        {"pong": False},
    ]
    assert kdx.recorded("spd-say") == []


def test_availability_is_probed_once_while_speak_probes_every_time(standin, shell, test_dir):
    # spd-say appears on the search path only after the first availability answer
    late = test_dir / "late-bin"
    late.mkdir()
    standin.set_page("/__phase", "wait")
    start_panel(standin, shell, r"""
        var before = await call("tts_available");
        kdx.report("before", before);
        await phase();
        kdx.report("after", [await call("tts_available"), await call("tts_speak", { text: "now" }),
                             await call("tts_available")]);
    """, env={"PATH": f"{late}:{kdx.without_speech()['PATH']}"})
    assert standin.wait_report("before", WAIT) == {"ok": True, "value": False}
    shutil.copy(shutil.which("spd-say"), late / "spd-say")
    standin.set_page("/__phase", "go")
    assert standin.wait_report("after", WAIT) == [
        {"ok": True, "value": False},
        {"ok": True, "value": None},
        {"ok": True, "value": False},
    ]
    assert wait_spoken(1) == [["-r", "0", "--", "now"]]


# ---- the panel's postMessage protocol, through the injected bridge

def test_ping_is_answered_with_pong_when_speech_is_available(standin, shell):
    start_panel(standin, shell, r"""
        kdx.report("pong", await pingSelf());
    """)
    assert standin.wait_report("pong", WAIT) is True


BRIDGE_SPEAK_CASES = [
    # (message members besides the type, the arguments of the speaking run)
    ({"text": "  salam  "}, ["-r", "0", "-l", "fa", "--", "salam"]),
    ({"text": "hi", "lang": "en-US", "rate": 2}, ["-r", "100", "-l", "en", "--", "hi"]),
    ({"text": "fast", "lang": "", "rate": 2.5}, ["-r", "0", "-l", "", "--", "fast"]),
    ({"text": "-l", "rate": 0.5}, ["-r", "-50", "-l", "fa", "--", "-l"]),
    ({"text": "b" * 398 + "\U0001F600\U0001F600"}, ["-r", "0", "-l", "fa", "--", "b" * 398 + "\U0001F600"]),
    ({"text": "c" * 399 + "\U0001F600"}, ["-r", "0", "-l", "fa", "--", "c" * 399]),
]


def test_speak_messages_reach_spd_say_with_the_bridge_defaults(standin, shell):
    messages = [dict(m, type="velmo.tts.speak") for m, _ in BRIDGE_SPEAK_CASES]
    messages.insert(0, {"type": "velmo.tts.speak", "text": "   "})  # blank: dropped by the bridge
    start_panel(standin, shell, f"""
        kdx.report("pong", await pingSelf());
        for (const m of {json.dumps(messages)}) window.postMessage(m, "*");
        window.postMessage({{ type: "velmo.tts.stop" }}, "*");
    """)
    assert standin.wait_report("pong", WAIT) is True
    spoken = wait_spoken(len(BRIDGE_SPEAK_CASES))
    assert collections.Counter(map(tuple, spoken)) == collections.Counter(tuple(e) for _, e in BRIDGE_SPEAK_CASES)
    kdx.wait_until(lambda: len(speech_runs()[0]) == len(BRIDGE_SPEAK_CASES) + 1,
                   what="a cancel for every speak and for the stop")


def test_bridge_installed_twice_answers_once(standin, shell):
    source = (Path(__file__).resolve().parents[2] / "scripts" / "bridge.js").read_text()
    source = source.replace("@PLATFORM_DOMAIN@", kdx.PLATFORM_DOMAIN)
    start_panel(standin, shell, f"""
        (0, eval)({json.dumps(source)});
        kdx.report("pong", await pingSelf());
        window.postMessage({{ type: "velmo.tts.speak", text: "once" }}, "*");
        await afterMessages();
        // every tts_speak the message led to has waited for its cancel before this answer
        await call("tts_available");
        kdx.report("done", true);
    """)
    assert standin.wait_report("pong", WAIT) is True
    assert standin.wait_report("done", WAIT) is True
    assert speech_runs()[0] == [["-C"]]
    assert wait_spoken(1) == [["-r", "0", "-l", "fa", "--", "once"]]


# The frame pings its parent, which the bridge serves, then asks the parent for a marker. The
# parent's probe has answered before the frames exist, so a pong, if any, is posted while the
# ping is being dispatched: before the marker request is even looked at.
FRAME_PAGE = """<!doctype html><meta charset="utf-8"><script src="/__kdx.js"></script><script>
var pong = false;
addEventListener("message", function (e) {
  var type = e.data && e.data.type;
  if (type === "velmo.tts.pong") pong = true;
  if (type === "kdx.marker") kdx.report("frame", { origin: location.origin, pong: pong });
});
parent.postMessage({ type: "velmo.tts.ping" }, "*");
parent.postMessage({ type: "kdx.marker-request" }, "*");
</script>"""


@pytest.mark.parametrize("host, answered", [
    (kdx.PLATFORM_HOST, True),
    ("x.velmo.test", True),
    ("a.b.velmo.test", True),
    (kdx.FOREIGN_HOST, False),
])
def test_pings_from_frames_are_answered_for_trusted_origins_only(standin, shell, host, answered):
    standin.set_page("/frame", FRAME_PAGE, host=host)
    start_panel(standin, shell, f"""
        addEventListener("message", function (e) {{
          if (e.data && e.data.type === "kdx.marker-request") e.source.postMessage({{ type: "kdx.marker" }}, "*");
        }});
        kdx.report("pong", await pingSelf());
        var frame = document.createElement("iframe");
        frame.src = {json.dumps(kdx.url("/frame", host=host))};
        document.body.appendChild(frame);
    """)
    assert standin.wait_report("pong", WAIT) is True
    assert standin.wait_report("frame", WAIT) == {"origin": f"https://{host}", "pong": answered}


def test_window_without_commands_gets_no_pong(standin, shell):
    # A window opened without a label is labelled velmo-game, which the access table grants
    # nothing: the bridge's probe is refused there.
    standin.set_scenario(scenario(r"""
        kdx.report("game", { available: await call("tts_available"), pong: await pingSelf() });
    """), path="/app/game")
    start_panel(standin, shell, f"""
        kdx.report("opened", await call("velmo_open_window", {{ url: {json.dumps(kdx.url("/app/game"))} }}));
    """)
    assert standin.wait_report("opened", WAIT) == {"ok": True, "value": None}
    game = standin.wait_report("game", WAIT)
    assert game["pong"] is False
    assert game["available"] == {"ok": False, "error": "Command tts_available not allowed by ACL"}
    assert kdx.recorded("spd-say") == []
