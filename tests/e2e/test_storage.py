"""The web views' storage across runs in the real shell: a persistent cookie and a localStorage item
come back at the next start with the same HOME, with the shared sign-in switch on and off; after
forget-here, or a sign-out elsewhere seen by the watch, neither comes back."""

import stat
import time

import pytest

import kdx
from signin_bed import signin_dir

OFF = {"VELMO_SHARED_SIGNIN": "0"}
COOKIE = "kdx_keep=1"

# Every load reports what it finds. The first load of a run that marks ("close", "forget",
# "watch") sets a localStorage item and a cookie that lasts a day, then does what its address asks;
# "close" and "check" close the window as the user would, and so does any later load (the reload
# after a clear).
# Each report is awaited before the window closes, so that the close cannot cut it off.
SCENARIO = """
(async () => {
  const then = new URLSearchParams(location.search).get("then");
  await kdx.report("seen", {storage: localStorage.getItem("kdx-keep"), cookie: document.cookie});
  if (!window.name) {
    window.name = "ran";
    if (then !== "check") {
      localStorage.setItem("kdx-keep", "1");
      document.cookie = "kdx_keep=1; Path=/; Max-Age=86400; Secure; SameSite=Lax";
      await kdx.report("marked", document.cookie);
    }
    if (then === "forget") kdx.invoke("velmo_signin_forget_here", {}, "forget");
    if (then === "close" || then === "check") kdx.invoke("velmo_window_ctl", {op: "close"}, "close");
  } else {
    kdx.invoke("velmo_window_ctl", {op: "close"}, "close");
  }
})();
"""


def run_url(then: str) -> str:
    return kdx.PANEL_URL + "&then=" + then


def signed_out_elsewhere(shell) -> None:
    d = signin_dir(shell)
    d.mkdir(mode=0o700, parents=True, exist_ok=True)
    (d / "signed-out-at").write_text(f"{int(time.time() * 1000) + 60_000}\n")


@pytest.mark.parametrize("env", [None, OFF], ids=["switch-on", "switch-off"])
@pytest.mark.parametrize("then, kept", [
    ("close", True),
    ("forget", False),
    ("watch", False),
])
def test_cookies_and_storage_last_until_this_app_is_signed_out(standin, shell, env, then, kept):
    if then == "watch" and env == OFF:
        pytest.skip("the sign-out watch runs only with shared sign-in on")
    data = shell.dirs["XDG_DATA_HOME"] / "io.velmo.desktop.kdx"
    if then == "close":
        data.mkdir(mode=0o755)  # as an earlier run left it, open to other users
    standin.set_scenario(SCENARIO)
    first = shell.start(run_url(then), env=env)
    assert standin.wait_report("seen", 20) == {"storage": None, "cookie": ""}
    assert standin.wait_report("marked", 20) == COOKIE
    if then == "forget":
        assert standin.wait_report("forget", 20)["ok"] is True
    if then == "watch":
        signed_out_elsewhere(shell)
    if then != "close":
        # The reload after the clear finds neither.
        assert standin.wait_report("seen", 20) == {"storage": None, "cookie": ""}
    assert first.wait_exit(20) == 0, first.stderr
    # The sessions kept there are the user's alone.
    assert stat.S_IMODE(data.stat().st_mode) == 0o700

    standin.clear_requests()
    second = shell.start(run_url("check"), env=env)
    want = {"storage": "1", "cookie": COOKIE} if kept else {"storage": None, "cookie": ""}
    assert standin.wait_report("seen", 20) == want
    [load] = standin.wait_requests(kdx.PANEL_PATH + "&then=check", 1, 20)
    assert (COOKIE in (load.header("Cookie") or "")) is kept
    assert second.wait_exit(20) == 0, second.stderr
