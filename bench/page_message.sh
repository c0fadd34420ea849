#!/usr/bin/env bash
# A page message the bridge must refuse unread: a frame of another site posts a keyless 200 MB
# text to the shell's message handler. Measured in the UI process around the post: the main
# thread's CPU time and the rise of the peak resident memory, for the shell and, in the same bed,
# for a bare WebKitGTK handler that drops the message (bench_baseline_webview): what the engine
# itself spends to hand the message over. Goal: well under a second of work, and no more memory
# than the engine's own copies.
#
# usage: bench/page_message.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: bench/page_message.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
exec "$root/tests/sandbox/run" -- /usr/bin/python3 - "$root" "$build" <<'PY'
import sys, tempfile
from pathlib import Path

root, build = Path(sys.argv[1]), Path(sys.argv[2])
sys.path.insert(0, str(root / "tests/e2e"))
import kdx

SIZE = 200_000_000
RUNS = 3
standin = kdx.StandIn()
standin.reset()
standin.set_scenario("""
  var f = document.createElement('iframe');
  f.src = 'https://other.test/app/frame';
  document.body.appendChild(f);
""")
# The text is made first; the bench takes its readings in the pause before the post.
standin.set_scenario("""
  var huge = 'x'.repeat(%d);
  kdx.report('made', huge.length);
  setTimeout(function () {
    var handlers = window.webkit.messageHandlers;
    (handlers.__fw_ipc || handlers.bench).postMessage(huge).then(
      function () { kdx.report('answer', 'accepted'); },
      function (e) { kdx.report('answer', String(e && e.message || e)); });
  }, 1500);
""" % SIZE, path="/app/frame")


def main_thread_ns(pid):
    return int(open(f"/proc/{pid}/task/{pid}/schedstat").read().split()[0])


def status_kb(pid, field):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise SystemExit(f"no {field} for {pid}")


def run(n, exe):
    shell = kdx.Shell(Path(tempfile.mkdtemp(prefix="page-message-%d-" % n)), kdx.Display(), exe=exe)
    app = shell.start(kdx.PANEL_URL, env={"VELMO_SHARED_SIGNIN": "0", "WEBKIT_DISABLE_DMABUF_RENDERER": "1", "WEBKIT_DISABLE_COMPOSITING_MODE": "1"})
    pid = app.proc.pid
    try:
        standin.wait_report("made", 60)
        open(f"/proc/{pid}/clear_refs", "w").write("5")  # the peak starts again from the current size
        rss0, cpu0 = status_kb(pid, "VmRSS"), main_thread_ns(pid)
        answer = standin.wait_report("answer", 120)
        peak, cpu1 = status_kb(pid, "VmHWM"), main_thread_ns(pid)
    finally:
        app.kill()
    return answer, (cpu1 - cpu0) / 1e6, (peak - rss0) / 1024


EXES = {"bare": str(build / "bench" / "bench_baseline_webview"), "shell": str(build / "velmo-kdx")}
results = {name: [] for name in EXES}
for n in range(RUNS):  # interleaved, so drift hits both alike; the median run counts
    for name, exe in EXES.items():
        standin.clear_reports()
        results[name].append(run(n, exe))
        answer, ms, mb = results[name][-1]
        print("%-5s run %d: answer %r, UI main thread %.0f ms, UI peak memory +%.0f MiB" % (name, n + 1, answer, ms, mb))
median = {name: (sorted(r[1] for r in rs)[RUNS // 2], sorted(r[2] for r in rs)[RUNS // 2]) for name, rs in results.items()}
(bare_ms, bare_mb), (ms, mb) = median["bare"], median["shell"]
print("keyless %d MB frame message: UI main thread %.0f ms (bare %.0f ms; goal < 1000 ms), "
      "peak memory +%.0f MiB (bare +%.0f MiB; goal <= bare)" % (SIZE // 1_000_000, ms, bare_ms, mb, bare_mb))
refused = all(r[0] != "accepted" for r in results["shell"])
sys.exit(0 if refused and ms < 1000 and mb <= bare_mb * 1.05 else 1)
PY
