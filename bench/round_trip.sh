#!/usr/bin/env bash
# The inline command round trip against a bare baseline, side by side in one test bed, both on
# the same panel page from the stand-in platform: velmo_app_ready through the shell's bridge,
# against bench_baseline_webview, whose handler answers null at once.
#   - 10,000 calls timed in batches of 100 (the page's clock is coarsened to 1 ms): the mean of
#     the batch means, as a ratio to the baseline's in the same run. Goal: <= 1.05x.
#   - the shell's UI process memory (RSS) after 10,000 and after 100,000 calls. Goal: flat.
#
# usage: bench/round_trip.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: bench/round_trip.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
exec "$root/tests/sandbox/run" -- /usr/bin/python3 - "$root" "$build" <<'PY'
import os, subprocess, sys, tempfile, time
from pathlib import Path

root, build = Path(sys.argv[1]), Path(sys.argv[2])
sys.path.insert(0, str(root / "tests/e2e"))
import kdx

SHELL = str(build / "velmo-kdx")
BASELINE = str(build / "bench" / "bench_baseline_webview")
CALLS, BATCH, MANY, RUNS = 10_000, 100, 100_000, 5
GOAL = 1.05

# After the timed calls the page waits for the bench to read the memory, then goes on to MANY.
PAGE = """
(async () => {
  const ipc = window.__VELMO_IPC__;
  const call = ipc ? () => ipc.invoke("velmo_app_ready", {})
                   : () => window.webkit.messageHandlers.bench.postMessage("{}");
  for (let i = 0; i < 200; i++) await call();  // warm-up
  const means = [];
  for (let b = 0; b < %(batches)d; b++) {
    const t0 = performance.now();
    for (let i = 0; i < %(batch)d; i++) await call();
    means.push((performance.now() - t0) * 1000 / %(batch)d);
  }
  await kdx.report("round_trip", means);
  if (!%(many)s) return;
  await new Promise(r => setTimeout(r, 1500));
  for (let i = %(calls)d; i < %(total)d; i++) await call();
  kdx.report("many", true);
})().catch(e => kdx.report("round_trip", {error: String(e)}));
"""

standin = kdx.StandIn()


def rss_mib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0.0


def run(exe, many):
    standin.reset()
    standin.set_scenario(PAGE % {"batches": CALLS // BATCH, "batch": BATCH, "calls": CALLS, "total": MANY,
                                 "many": "true" if many else "false"})
    home = Path(tempfile.mkdtemp(dir=os.environ.get("TMPDIR")))
    env = dict(os.environ, HOME=str(home), XDG_DATA_HOME=str(home / "data"), XDG_CACHE_HOME=str(home / "cache"),
               LANG="C.UTF-8", VELMO_SHARED_SIGNIN="0",
               # The shell's own WebKit defaults, given to both so that only the shell's work differs.
               WEBKIT_DISABLE_DMABUF_RENDERER="1", WEBKIT_DISABLE_COMPOSITING_MODE="1")
    proc = subprocess.Popen([exe, kdx.PANEL_URL], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        means = standin.wait_report("round_trip", timeout=300)
        if isinstance(means, dict):
            raise SystemExit(f"{exe}: {means['error']}")
        rss = [rss_mib(proc.pid)]
        if many:
            standin.wait_report("many", timeout=900)
            rss.append(rss_mib(proc.pid))
        return sum(means) / len(means), rss
    finally:
        proc.kill()
        proc.wait()
        kdx.kill_descendants()


trips = {"baseline": [], "shell": []}
for _ in range(RUNS):  # interleaved, so drift hits both alike; the median run counts
    trips["baseline"].append(run(BASELINE, False)[0])
    trips["shell"].append(run(SHELL, False)[0])
b = sorted(trips["baseline"])[RUNS // 2]
s = sorted(trips["shell"])[RUNS // 2]
ratio = s / b
_, (rss_10k, rss_100k) = run(SHELL, True)
print("round trip, %d inline calls: shell %.1f us, baseline %.1f us (runs: shell %s; baseline %s)"
      % (CALLS, s, b, " ".join("%.0f" % t for t in trips["shell"]), " ".join("%.0f" % t for t in trips["baseline"])))
print("round trip shell / baseline: %.2fx (goal <= %.2fx): %s" % (ratio, GOAL, "met" if ratio <= GOAL else "NOT met"))
flat = rss_100k <= rss_10k * 1.05
print("UI process RSS: %.0f MiB after %d calls, %.0f MiB after %d (goal: flat): %s"
      % (rss_10k, CALLS, rss_100k, MANY, "met" if flat else "NOT met"))
# The lines `./dev bench` gathers into its summary.
print("figure\tinline round trip, %d calls\t%.2fx\t<= %.2fx\t%s" % (CALLS, ratio, GOAL, "met" if ratio <= GOAL else "missed"))
print("figure\tUI process memory, %d and %d calls\t%.0f / %.0f MiB\tflat\t%s"
      % (CALLS, MANY, rss_10k, rss_100k, "met" if flat else "missed"))
sys.exit(0 if ratio <= GOAL and flat else 1)
PY
