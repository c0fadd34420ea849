"""Sixteen processes against one sign-in directory and one Secret Service for a fixed number of
rounds: twelve run the headless modes (state, sign-out everywhere), four are shells whose pages
publish a session again and again through the sign-in jobs. Throughout, the marker only grows and
is one whole line whenever it holds a value, the store holds at most one record and only whole ones; each process
ends every round with one of its specified answers; afterwards no lock file is left."""

import json
import re
import subprocess
import threading
import time

import kdx
from signin_bed import VAULT

HEADLESS = 12
SHELLS = 4
ROUNDS = 8
STATE_LINES = {"shared sign-in: signed in\n", "shared sign-in: signed out\n"}
SIGNOUT_ANSWERS = {(0, "shared sign-in: signed out (record removed)\n", ""),
                   (0, "shared sign-in: signed out (no record)\n", ""),
                   (2, "", "shared sign-in: sign-out failed (busy)\n")}
MARKER_LINE = re.compile(r"^-?[0-9]+\n\Z")

SHARE_JS = """
(async () => {
  for (var r = Number(window.name || 0); r < %d; r++) {
    window.name = String(r + 1);
    await kdx.invoke("velmo_signin_share", {ticket: "ticket-of-the-page-%%04d".replace("%%04d", String(1000 + r))}, "share");
  }
  // The loop's own count: a page replaced by the sign-out watch may still hand its window a late
  // name, so window.name read here can lag behind the rounds this document finished.
  kdx.report("shared", r);
})();
""" % ROUNDS


class Watcher(threading.Thread):
    """Samples the marker file and the stored records until stopped; keeps what broke a rule."""

    def __init__(self, d):
        super().__init__(daemon=True)
        self.d, self.stop, self.broken, self.samples = d, threading.Event(), [], 0
        self.secrets = kdx.Secrets()

    def run(self):
        last = None
        while not self.stop.is_set():
            p = self.d / "signed-out-at"
            try:
                text = p.read_text()
            except FileNotFoundError:
                text = None
            if text is not None:
                # The writer renames a whole new file over the marker: never an emptied one.
                if not MARKER_LINE.match(text):
                    self.broken.append(("marker not one whole line", text))
                elif last is not None and int(text) < last:
                    self.broken.append(("marker went down", last, int(text)))
                else:
                    last = int(text)
            stored = [s for _, s in self.secrets.items(**VAULT)]
            if len(stored) > 1:
                self.broken.append(("more than one record", stored))
            for s in stored:
                try:
                    r = json.loads(s)
                    if r.get("v") != 1 or not r.get("user_id") or len(r.get("refresh_token", "")) < 16:
                        self.broken.append(("record not whole", s))
                except ValueError:
                    self.broken.append(("record not JSON", s))
            self.samples += 1
            time.sleep(0.02)


def test_sixteen_processes_share_one_signin_directory(standin, shell, test_dir):
    d = test_dir / "signin"
    env = {"VELMO_SIGNIN_DIR": str(d)}
    watcher = Watcher(d)
    watcher.start()
    outcomes, errors = [], []

    def headless(w):
        try:
            for r in range(ROUNDS):
                if (w + r) % 2:
                    outcomes.append(("signout", shell.run_headless("--velmo-signout", env=env, timeout=120)))
                else:
                    outcomes.append(("state", shell.run_headless("--velmo-signin-state", env=env, timeout=120)))
        except Exception as e:  # reported below, with the rest
            errors.append(repr(e))

    standin.set_scenario(SHARE_JS)
    apps = [shell.start(env=env) for _ in range(SHELLS)]
    workers = [threading.Thread(target=headless, args=(w,)) for w in range(HEADLESS)]
    for t in workers:
        t.start()
    for t in workers:
        t.join()
    # A sign-out by a headless run reloads every shell's page (the sign-out watch), which may take
    # the report of a share in flight with it; each page goes on from its next round.
    for _ in range(SHELLS):
        assert standin.wait_report("shared", 120) == ROUNDS
    shares = [r["value"] for r in standin.reports() if r["key"] == "share"]
    reloads = sum(1 for r in standin.reports() if r["key"] == "loaded") - SHELLS
    watcher.stop.set()
    watcher.join()

    assert errors == []
    assert len(outcomes) == HEADLESS * ROUNDS
    for kind, got in outcomes:
        if kind == "state":
            assert got[0] == 0 and got[1] in STATE_LINES and got[2] == "", got
        else:
            assert got in SIGNOUT_ANSWERS, got
    for s in shares:
        assert s in ({"ok": True, "value": True}, {"ok": False, "error": "busy"}), s
    assert any(s["ok"] for s in shares)
    assert watcher.broken == [] and watcher.samples > 0
    assert all(a.running() for a in apps)
    # A share whose page was reloaded under it may still be finishing; once done, no lock is left.
    kdx.wait_until(lambda: not (d / "device.lock").exists(), 30, "the last lock released")
    assert MARKER_LINE.match((d / "signed-out-at").read_text())
    busy = sum(1 for k, g in outcomes if k == "signout" and g[0] == 2)
    print(f"load: {len(outcomes)} headless runs ({busy} busy sign-outs), {len(shares)} shares "
          f"({sum(1 for s in shares if not s['ok'])} busy), {reloads} reloads by the sign-out watch, "
          f"{watcher.samples} samples, nothing broken")
