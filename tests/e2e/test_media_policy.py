"""Permission requests of the main window's web view: location and media capture granted only
while the window is on the start address's host, everything else denied, never a prompt."""

import json

import pytest

import kdx

# Reports how each request ended: "denied" for the web platform's permission refusal, "granted"
# otherwise (a granted location request then fails only for want of a location service here).
# Media capture takes the same grant path, but this machine has no capture device, and WebKit
# refuses such a request before it asks for permission, so it is not probed here.
PROBE = """
  function geo() {
    return new Promise(function (done) {
      navigator.geolocation.getCurrentPosition(function () { done('granted'); },
        function (e) { done(e.code === e.PERMISSION_DENIED ? 'denied' : 'granted'); }, {timeout: 5000});
    });
  }
  geo().then(function (g) {
    return Promise.resolve(Notification.requestPermission()).then(function (n) {
      kdx.report('permissions', {geo: g, notify: n});
    });
  });
"""


def test_granted_on_the_start_host_and_notifications_denied(standin, shell):
    standin.set_scenario(PROBE)
    app = shell.start()
    app.wait_window()
    assert standin.wait_report("permissions", timeout=20) == {
        "geo": "granted", "notify": "denied"}


@pytest.mark.parametrize("target", [
    "https://x.velmo.test/app/other",      # a sibling host of the platform
    "https://meet.velmo.test/app/other",
])
def test_denied_once_the_window_is_on_another_host(standin, shell, target):
    standin.set_scenario(f"location.replace({json.dumps(target)});")
    standin.set_scenario(PROBE, path="/app/other")
    app = shell.start()
    app.wait_window()
    assert standin.wait_report("permissions", timeout=20) == {
        "geo": "denied", "notify": "denied"}


@pytest.mark.parametrize("start, target", [
    ("https://app.velmo.test:8443/app/kdx?port=1", "https://app.velmo.test/app/other"),
    ("https://app.velmo.test/app/kdx?port=1", "https://app.velmo.test:8443/app/other"),
], ids=["start-on-8443", "page-on-8443"])
def test_only_the_host_counts_not_the_port(standin, shell, start, target):
    # The page and the start address are on the same host but are two origins.
    standin.set_scenario(f"location.replace({json.dumps(target)});")
    standin.set_scenario(PROBE + "kdx.report('where', location.origin);", path="/app/other")
    app = shell.start(start)
    app.wait_window()
    assert standin.wait_report("permissions", timeout=20)["geo"] == "granted"
    assert standin.wait_report("where") == target.rsplit("/app/", 1)[0]
