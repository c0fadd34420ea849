"""The Secret Service going away while the real shell runs, and coming back. The shell and its
headless modes talk to a session bus of this test's own with a Secret Service started here, on a
bus that starts no services by itself, so that once it is stopped it stays away."""

import json
import os
import signal
import subprocess
import time
from pathlib import Path

import pytest

import kdx
from signin_bed import log_lines, marker, signin_dir

SIGNED_IN = "shared sign-in: signed in\n"
SIGNED_OUT = "shared sign-in: signed out\n"
NO_VAULT = "shared sign-in: sign-out failed (no-vault)\n"
KEYRING_PASSWORD = b"kdx-fault-vault"
PAGE_TICKET = "ticket-of-the-page-0001"
SESSION = {"user": {"id": "user-7"}, "token": "access-of-the-session", "refreshToken": "refresh-session-page-1"}

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

# Each step waits until the test serves "go" at its path, then reports its replies.
SCENARIO = """
async function step(name) {
  for (;;) {
    var r = await fetch("/app/kdx/" + name, {cache: "no-store"});
    if ((await r.text()) === "go") return;
    await new Promise(function (ok) { setTimeout(ok, 100); });
  }
}
(async () => {
  if (window.name) return;
  window.name = "ran";
  await kdx.invoke("velmo_signin_share", {ticket: %(ticket)s}, "share");
  await step("gone");
  await kdx.invoke("velmo_signin_state", {}, "state-gone");
  await kdx.invoke("velmo_signin_share", {ticket: %(ticket)s}, "share-gone");
  await step("back");
  await kdx.invoke("velmo_signin_state", {}, "state-back");
})();
""" % {"ticket": json.dumps(PAGE_TICKET)}


class PrivateVault:
    def __init__(self, shell, where: Path):
        self.shell = shell
        self.socket = where / "bus"
        config = where / "bus.conf"
        config.write_text(BUS_CONFIG % self.socket)
        self.address = f"unix:path={self.socket}"
        self.bus = subprocess.Popen(["dbus-daemon", "--config-file", str(config), "--nofork", "--nopidfile"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        kdx.wait_until(self.socket.exists, what="the private session bus")
        self.keyring = None

    def env(self) -> dict:
        return self.shell.env({"DBUS_SESSION_BUS_ADDRESS": self.address})

    def start(self) -> None:
        self.keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"],
                                        env=self.env(), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.keyring.stdin.write(KEYRING_PASSWORD)
        self.keyring.stdin.close()
        kdx.wait_until(self.serving, what="the private Secret Service")

    def serving(self) -> bool:
        r = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                            "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.ReadAlias", "string:default"],
                           env=self.env(), capture_output=True, text=True)
        return "/org/freedesktop/secrets/collection/" in r.stdout

    def stop(self) -> None:
        self.keyring.kill()
        self.keyring.wait()
        assert not self.serving()

    def close(self) -> None:
        for p in (self.keyring, self.bus):
            if p and p.poll() is None:
                p.kill()
                p.wait()


@pytest.fixture
def vault(shell, test_dir):
    v = PrivateVault(shell, test_dir)
    v.start()
    yield v
    shell.close()
    v.close()


def headless(shell, vault, *args):
    r = subprocess.run([shell.exe, *args], env=vault.env(), stdin=subprocess.DEVNULL, capture_output=True,
                       text=True, timeout=60, cwd=shell.dirs["HOME"])
    return r.returncode, r.stdout, r.stderr


def test_a_secret_service_that_goes_away_gives_no_vault_and_keeps_the_record(standin, shell, vault):
    standin.script("/api/sso/client-session", kdx.reply(json_body=SESSION))
    standin.set_scenario(SCENARIO)
    app = shell.start(env={"DBUS_SESSION_BUS_ADDRESS": vault.address})
    assert standin.wait_report("share", 30) == {"ok": True, "value": True}
    assert headless(shell, vault, "--velmo-signin-state") == (0, SIGNED_IN, "")

    vault.stop()
    standin.set_page("/app/kdx/gone", "go")
    assert standin.wait_report("state-gone", 30) == {"ok": True, "value": {"signed_in": False}}
    assert standin.wait_report("share-gone", 30) == {"ok": False, "error": "no-vault"}
    assert headless(shell, vault, "--velmo-signin-state") == (0, SIGNED_OUT, "")
    assert headless(shell, vault, "--velmo-signout") == (2, "", NO_VAULT)
    assert marker(signin_dir(shell)) is None
    assert not (signin_dir(shell) / "device.lock").exists()
    assert app.running()

    # Back again, it still holds the record the page shared before it went away.
    vault.start()
    standin.set_page("/app/kdx/back", "go")
    assert standin.wait_report("state-back", 30) == {"ok": True, "value": {"signed_in": True}}
    assert headless(shell, vault, "--velmo-signin-state") == (0, SIGNED_IN, "")
    assert app.running()


MID_JOB = """
(async () => {
  if (window.name) return;
  window.name = "ran";
  await kdx.invoke("velmo_signin_share", {ticket: %(ticket)s}, "share");
  await step("again");
  await kdx.invoke("velmo_signin_share", {ticket: %(ticket)s}, "share-mid");
})();
""" % {"ticket": json.dumps(PAGE_TICKET)}


def test_a_secret_service_that_goes_away_during_a_job_gives_no_vault_and_frees_the_lock(standin, shell, vault):
    standin.script("/api/sso/client-session", [kdx.reply(json_body=SESSION),
                                               kdx.reply(json_body={**SESSION, "refreshToken": "refresh-session-page-2"},
                                                         delay=3)])
    standin.set_scenario(SCENARIO.split("(async () =>")[0] + MID_JOB)
    app = shell.start(env={"DBUS_SESSION_BUS_ADDRESS": vault.address})
    assert standin.wait_report("share", 30) == {"ok": True, "value": True}
    standin.set_page("/app/kdx/again", "go")
    # The second share holds the lock and waits for the platform while the store goes away.
    standin.wait_requests("/api/sso/client-session", 2, 30)
    assert (signin_dir(shell) / "device.lock").exists()
    vault.stop()
    assert standin.wait_report("share-mid", 30) == {"ok": False, "error": "no-vault"}
    assert "adopt: no-vault" in log_lines(app)
    assert not (signin_dir(shell) / "device.lock").exists()
    vault.start()
    assert headless(shell, vault, "--velmo-signin-state") == (0, SIGNED_IN, "")
    assert app.running()
