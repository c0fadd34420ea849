"""A page is judged by the document that sent its call: while the shell itself loads an address in
the main window (the sign-out watch's reload, forget-here's reload), the document still showing
there is the old one, and a foreign page there stays foreign until the new document commits."""

import json

import pytest

import kdx
from signin_bed import RECORD, hold_lock, signin_dir, store_record, stored

RUN_URL = kdx.PANEL_URL + "&run=1"
FOREIGN_PATH = "/app/foreign"
# Long enough for the foreign page to call many times while the shell's load is on its way. The
# test waits for the load, not for this time.
RELOAD_DELAY = 4
# The shell's load gets this page once the delay is over; its own call shows that the document
# that came with the load is judged as the panel.
RELOADED = """<!doctype html><html><head><script src="/__kdx.js"></script></head><body>
<script>kdx.invoke("velmo_signin_state", {}, "after");</script></body></html>"""
FOREIGN_TICKET = "ticket-of-the-foreign-page"
TICKET_AFTER_STATE = "ticket-sent-once-state-answered"
TICKET_AFTER_GEO = "ticket-sent-once-location-granted"

# Once the shell has begun its load, the old document can reach no server (the engine stops its
# loads), so the foreign page cannot report; it keeps calling, and what its calls did shows on
# the stand-in and in the record: a share with a ticket of its own for each answer it got.
FOREIGN = """
kdx.report("foreign", location.host);
var api = window.__VELMO_IPC__;
function share(ticket) { return api.invoke("velmo_signin_share", {ticket: ticket}).catch(function () {}); }
function geo() {
  navigator.geolocation.getCurrentPosition(function () { share("%s"); },
    function (e) { if (e.code !== e.PERMISSION_DENIED) share("%s"); }, {timeout: 5000});
}
setInterval(function () {
  api.invoke("velmo_signin_state", {}).then(function () { share("%s"); }, function () {});
  share("%s");
  api.invoke("velmo_signin_mint", {access: "access-of-the-foreign-page"}).catch(function () {});
  api.invoke("velmo_signin_forget", {}).catch(function () {});
  geo();
}, 50);
""" % (TICKET_AFTER_GEO, TICKET_AFTER_GEO, TICKET_AFTER_STATE, FOREIGN_TICKET)


def sibling_signs_out(shell):
    assert shell.run_headless("--velmo-signout")[0] == 0


# What makes the shell load an address in the main window while the foreign page is there:
#   panel_step     what the panel page does on its first load before it leaves for the foreign page
#   before         runs before the shell starts; its value goes to `after_foreign`
#   after_foreign  runs once the foreign page is shown, and makes the shell load
TRIGGERS = {
    "signout-watch": ("", lambda shell: None, lambda shell, held: sibling_signs_out(shell)),
    # Forget-here waits for the device lock that a sibling holds until the foreign page is shown.
    "forget-here": ("kdx.invoke('velmo_signin_forget_here', {}, 'forget_here');",
                    lambda shell: hold_lock(signin_dir(shell)), lambda shell, held: held.unlink()),
}
FOREIGN_HOSTS = {
    "other-site": kdx.FOREIGN_HOST,  # outside the access table
    "platform-subdomain": "x." + kdx.PLATFORM_DOMAIN,  # admitted by the access table, not the own page
}


@pytest.mark.parametrize("trigger", TRIGGERS.keys())
@pytest.mark.parametrize("where", FOREIGN_HOSTS.keys())
def test_a_foreign_page_stays_foreign_while_the_shell_loads_the_panel(standin, shell, secrets, trigger, where):
    panel_step, before, after_foreign = TRIGGERS[trigger]
    host = FOREIGN_HOSTS[where]
    standin.set_scenario(f"if (location.search.indexOf('run=1') >= 0) {{ {panel_step} "
                         f"location.replace({json.dumps(kdx.url(FOREIGN_PATH, host=host))}); }}")
    standin.set_scenario(FOREIGN, path=FOREIGN_PATH)
    held = before(shell)
    app = shell.start(RUN_URL)
    app.wait_window()
    assert standin.wait_report("foreign", 20) == host
    # The shell's load of the panel is answered late, so that the foreign document lives on.
    standin.script("/app/kdx", kdx.reply(body=RELOADED, delay=RELOAD_DELAY,
                                         headers={"Content-Type": "text/html; charset=utf-8"}))
    after_foreign(shell, held)
    standin.wait_requests("/app/kdx", 2, timeout=20)
    # A sibling signs in meanwhile: nothing the foreign page does may touch its record.
    store_record(secrets)

    def platform_calls():
        return {p: [r.body for r in standin.requests(p)] for p in ("/api/sso/ticket", "/api/sso/client-session",
                                                                   "/api/auth/logout")}
    # Until the new document is there, or one of the foreign page's calls got through.
    kdx.wait_until(lambda: any(r["key"] == "after" for r in standin.reports()) or stored(secrets) != [RECORD]
                   or any(platform_calls().values()), 20, "the shell's load to end")
    assert platform_calls() == {"/api/sso/ticket": [], "/api/sso/client-session": [], "/api/auth/logout": []}
    assert stored(secrets) == [RECORD]
    # The document that came with the shell's load is the panel, and is judged so.
    after = standin.wait_report_record("after", 20)
    assert (after["host"], after["value"]) == (kdx.PLATFORM_HOST, {"ok": True, "value": {"signed_in": True}})
    assert app.running()


def test_the_panel_stays_itself_through_its_own_navigations(standin, shell):
    # Same-document moves (a new history entry, a fragment) and a round trip over a foreign page
    # back to the panel: the panel's document is admitted at every step, the foreign one never.
    standin.set_scenario("""
      (async () => {
        if (location.search.indexOf("back=1") >= 0) {
          await kdx.invoke("velmo_app_ready", {}, "back");
          return;
        }
        history.pushState(null, "", "/app/kdx/moved?standalone=1");
        location.hash = "#somewhere";
        await kdx.invoke("velmo_app_ready", {}, "moved");
        location.href = "https://other.test/app/away";
      })();
    """)
    standin.set_scenario("""
      kdx.invoke("velmo_signin_state", {}, "away").then(function () {
        location.href = "https://app.velmo.test/app/kdx?back=1";
      });
    """, path="/app/away")
    app = shell.start()
    app.wait_window()
    moved = standin.wait_report_record("moved", 20)
    assert (moved["href"], moved["value"]) == (
        kdx.url("/app/kdx/moved?standalone=1#somewhere"), {"ok": True, "value": None})
    assert standin.wait_report("away", 20) == {"ok": False, "error": "Command velmo_signin_state not allowed by ACL"}
    assert standin.wait_report("back", 20) == {"ok": True, "value": None}
