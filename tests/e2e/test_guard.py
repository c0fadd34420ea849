"""The launcher guard in the real shell: landings on the platform's launcher go back to the start
address by replacing the history entry, with a bounce limit, and everything else stays."""

import json
from pathlib import Path

import pytest

import kdx

# Generous: under a full parallel test run a web view may take long to start.
WAIT = 30

ORIGIN = "https://" + kdx.PLATFORM_HOST
RECORD_KEY = "velmo.scope.bounce"

# The panel page counts its loads in session storage (shared by every document of the origin in
# the window), reports each load, then goes where NEXT, an expression of the load number n and
# the address, says (null: it stays). Going is an assignment, which adds a history entry.
PANEL_JS = r"""
var n = Number(sessionStorage.getItem("kdx.loads") || 0) + 1;
sessionStorage.setItem("kdx.loads", String(n));
var next = (function (n, href) { return (NEXT); })(n, location.href);
kdx.report("panel", { n: n, href: location.href, history: history.length,
                      record: sessionStorage.getItem("velmo.scope.bounce") })
  .then(function () { if (next) location.href = next; });
"""

# A page the window lands on. The guard runs before any script of the page and writes its record
# before it replaces the document, so a landing that reports no new record was left alone.
LANDING = """<!doctype html><meta charset="utf-8"><title>landing</title><script src="/__kdx.js"></script>
<script>
kdx.report("landing", { href: location.href, top: window.top === window, referrer: document.referrer,
  loads: sessionStorage.getItem("kdx.loads"), record: sessionStorage.getItem("velmo.scope.bounce"),
  guard: window.__QV_SCOPE_GUARD__ === true }).then(function () { NEXT });
</script>"""


def panel(next_js="null"):
    return PANEL_JS.replace("NEXT", next_js)


def landing(then_js=""):
    return LANDING.replace("NEXT", then_js)


def record(text):
    return json.loads(text) if text is not None else None


def panel_loads(standin):
    return [r for r in standin.requests() if r.path.split("?")[0] == "/app/kdx"]


@pytest.mark.parametrize("start, path", [
    (kdx.PANEL_URL, "/"),
    (kdx.PANEL_URL, "/index.html"),
    (kdx.PANEL_URL, "/index.htm"),
    (kdx.PANEL_URL, "/home"),
    # the window goes back to the start address of the run, not to the built-in one
    (ORIGIN + "/app/kdx/deep?x=1", "/"),
])
def test_launcher_landing_goes_back_with_replace(standin, shell, start, path):
    standin.set_scenario(panel(f"n === 1 ? {json.dumps(path)} : null"), path=None)
    shell.start(*([] if start == kdx.PANEL_URL else [start]))
    first = standin.wait_report("panel", WAIT)
    back = standin.wait_report("panel", WAIT)
    assert (first["n"], first["href"], first["history"]) == (1, start, 1)
    assert (back["n"], back["href"]) == (2, start)
    # the assignment added one entry; the guard's replace added none
    assert back["history"] == 2
    assert record(back["record"])["n"] == 1
    start_path = start.removeprefix(ORIGIN)
    assert [r.path for r in standin.requests()] == [start_path, path, start_path]


@pytest.mark.parametrize("target", [
    "/app/kdx/x",
    "/?auth=1",
    "/home?ticket=x",
    "/?next=%2Fapp%2Fkdx",
    "/Index.html",
    "/home/",
    "/app/kdx2",  # another panel, reached from this one
])
def test_landings_that_stay(standin, shell, target):
    standin.set_page(target.split("?")[0], landing())
    standin.set_scenario(panel(f"n === 1 ? {json.dumps(target)} : null"))
    shell.start()
    assert standin.wait_report("panel", WAIT)["n"] == 1
    landed = standin.wait_report("landing", WAIT)
    assert landed["href"] == ORIGIN + target
    assert landed["guard"] is True
    assert landed["record"] is None


@pytest.mark.parametrize("hop, sent_back", [
    # a panel reached from the launcher's entry page was chosen by the launcher
    (ORIGIN + "/?auth=1", True),
    # the same address reached from another origin's root is that origin's business
    ("https://other.test/", False),
    ("https://x.velmo.test/", False),
])
def test_referrer_from_the_launcher_sends_back(standin, shell, hop, sent_back):
    other = ORIGIN + "/app/other/"
    standin.set_page("/", landing(f"location.href = {json.dumps(other)};"))
    standin.set_page("/app/other/", landing())
    standin.set_scenario(panel(f"n === 1 ? {json.dumps(hop)} : null"))
    shell.start()
    assert standin.wait_report("panel", WAIT)["n"] == 1
    hop_page = standin.wait_report("landing", WAIT)
    assert hop_page["href"] == hop
    if sent_back:
        back = standin.wait_report("panel", WAIT)
        assert (back["n"], back["href"]) == (2, kdx.PANEL_URL)
        [request] = standin.requests("/app/other/")
        assert request.header("Referer") == hop
    else:
        landed = standin.wait_report("landing", WAIT)
        assert landed["href"] == other
        assert landed["referrer"] == hop
        assert landed["record"] is None


def test_three_bounces_then_the_window_stays(standin, shell):
    standin.set_page("/", landing())
    standin.set_scenario(panel('"/"'))
    shell.start()
    loads = [standin.wait_report("panel", WAIT) for _ in range(4)]
    assert [p["n"] for p in loads] == [1, 2, 3, 4]
    assert [record(p["record"]) and record(p["record"])["n"] for p in loads] == [None, 1, 2, 3]
    landed = standin.wait_report("landing", WAIT)
    # the fourth landing is left where it is, its record as the third bounce wrote it
    assert (landed["href"], landed["loads"]) == (ORIGIN + "/", "4")
    assert landed["record"] == loads[3]["record"]
    assert len(panel_loads(standin)) == 4


def test_a_record_that_cannot_be_read_counts_in_the_address(standin, shell):
    # A record that is no JSON fails like refused storage: the count goes into "qvb".
    standin.set_page("/", landing())
    standin.set_scenario(panel(r"""
        n === 1 ? (sessionStorage.setItem("velmo.scope.bounce", "{not json"), "/")
      : n === 2 ? "/?qvb=1"
      : n === 3 ? "/?qvb=2" : null"""))
    shell.start()
    hrefs = [standin.wait_report("panel", WAIT)["href"] for _ in range(3)]
    assert hrefs == [kdx.PANEL_URL, kdx.PANEL_URL + "&qvb=1", kdx.PANEL_URL + "&qvb=2"]
    landed = standin.wait_report("landing", WAIT)
    assert landed["href"] == ORIGIN + "/?qvb=2"
    # the landing reported after its guard ran, and no fourth panel load was asked for
    assert len(panel_loads(standin)) == 3


def test_an_origin_without_storage_counts_in_the_address(standin, shell):
    # A sandboxed document has an opaque origin, whose session storage throws on access.
    standin.set_page("/", landing(), headers={"Content-Security-Policy": "sandbox allow-scripts"})
    standin.set_scenario(panel('n === 1 ? "/" : n === 2 ? "/?qvb=1" : n === 3 ? "/?qvb=2" : null'))
    shell.start()
    hrefs = [standin.wait_report("panel", WAIT)["href"] for _ in range(3)]
    assert hrefs == [kdx.PANEL_URL, kdx.PANEL_URL + "&qvb=1", kdx.PANEL_URL + "&qvb=2"]


def test_a_frame_runs_no_guard(standin, shell):
    standin.set_page("/", landing())
    standin.set_scenario(panel(r"""(function () {
        var frame = document.createElement("iframe");
        frame.src = "/";
        document.body.appendChild(frame);
        return null; })()"""))
    shell.start()
    assert standin.wait_report("panel", WAIT)["n"] == 1
    landed = standin.wait_report("landing", WAIT)
    assert (landed["href"], landed["top"]) == (ORIGIN + "/", False)
    assert landed["record"] is None
    assert len(panel_loads(standin)) == 1


@pytest.mark.parametrize("start", [
    ORIGIN + "/app/browser?u=https%3A%2F%2Fx.velmo.test%2F",  # the browser panel opens anything
    ORIGIN + "/welcome",  # no panel in the start address
])
def test_start_addresses_that_disable_the_guard(standin, shell, start):
    standin.set_page("/", landing())
    standin.set_page("/welcome", landing('location.href = "/";'))
    standin.set_scenario(panel('n === 1 ? "/" : null'), path=None)
    shell.start(start)
    landed = [standin.wait_report("landing", WAIT) for _ in range(2 if start.endswith("/welcome") else 1)][-1]
    assert landed["href"] == ORIGIN + "/"
    assert landed["record"] is None


def test_empty_panel_address_disables_the_guard(standin, shell):
    # The same document, moved to the launcher's address without loading, runs the script again:
    # with no start address it stays, with one it goes back.
    source = (Path(__file__).resolve().parents[2] / "scripts" / "bridge.js").read_text()
    source = source.replace("@PLATFORM_DOMAIN@", kdx.PLATFORM_DOMAIN)
    standin.set_scenario(panel(f"""n === 1 ? (function () {{
        history.replaceState(null, "", "/");
        var again = function () {{ delete window.__QV_SCOPE_GUARD__; (0, eval)({json.dumps(source)}); }};
        window.__QV_PANEL_URL = "";
        again();
        kdx.report("empty", {{ href: location.href, record: sessionStorage.getItem("velmo.scope.bounce") }})
          .then(function () {{ window.__QV_PANEL_URL = {json.dumps(kdx.PANEL_URL)}; again(); }});
        return null; }})() : null"""))
    shell.start()
    assert standin.wait_report("panel", WAIT)["n"] == 1
    assert standin.wait_report("empty", WAIT) == {"href": ORIGIN + "/", "record": None}
    back = standin.wait_report("panel", WAIT)
    assert (back["n"], back["href"], record(back["record"])["n"]) == (2, kdx.PANEL_URL, 1)
