#!/usr/bin/env bash
# The main road against a bare baseline (bench_baseline_webview), side by side in one test bed,
# both loading the same panel page from the stand-in platform:
#   - round trip of an inline command (velmo_app_ready; the baseline's handler answers at once),
#     10,000 calls timed in batches of 100 (the page's clock is coarsened to 1 ms): mean and p99
#     of the batch means. Goal: the shell within 1.2x of the baseline.
#   - start-up from exec to the page's load event, and the PSS of the whole process tree after
#     load. Goals: time within 1.1x, memory within +10 MB of the baseline.
#
# usage: bench/main_road.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: bench/main_road.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
exec "$root/tests/sandbox/run" -- /usr/bin/python3 - "$root" "$build" <<'PY'
import os, subprocess, sys, tempfile, time
from pathlib import Path

root, build = Path(sys.argv[1]), Path(sys.argv[2])
sys.path.insert(0, str(root / "tests/e2e"))
import kdx

SHELL = str(build / "velmo-kdx")
BASELINE = str(build / "bench" / "bench_baseline_webview")
CALLS, BATCH, STARTS, ROUND_TRIP_RUNS = 10_000, 100, 9, 3

ROUND_TRIP = """
(async () => {
  const ipc = window.__VELMO_IPC__;
  const call = ipc ? () => ipc.invoke("velmo_app_ready", {})
                   : () => window.webkit.messageHandlers.bench.postMessage("{}");
  for (let i = 0; i < 200; i++) await call();  // warm-up
  const means = [];
  for (let b = 0; b < %d; b++) {
    const t0 = performance.now();
    for (let i = 0; i < %d; i++) await call();
    means.push((performance.now() - t0) * 1000 / %d);
  }
  kdx.report("round_trip", means);
})().catch(e => kdx.report("round_trip", {error: String(e)}));
""" % (CALLS // BATCH, BATCH, BATCH)

LOADED = "window.addEventListener('load', () => kdx.report('load_at', Date.now()));"

standin = kdx.StandIn()


def tree_pss_kb(pid):
    total = 0
    for p in [pid, *kdx.descendants(pid)]:
        try:
            for line in open(f"/proc/{p}/smaps_rollup"):
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def run(exe, scenario, measure):
    standin.reset()
    standin.set_scenario(scenario)
    home = Path(tempfile.mkdtemp(dir=os.environ.get("TMPDIR")))
    env = dict(os.environ, HOME=str(home), XDG_DATA_HOME=str(home / "data"), XDG_CACHE_HOME=str(home / "cache"),
               LANG="C.UTF-8", VELMO_SHARED_SIGNIN="0",
               # The shell's own WebKit defaults, given to both so that only the shell's work differs.
               WEBKIT_DISABLE_DMABUF_RENDERER="1", WEBKIT_DISABLE_COMPOSITING_MODE="1")
    t0 = time.time()
    proc = subprocess.Popen([exe, kdx.PANEL_URL], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        return measure(t0, proc)
    finally:
        proc.kill()
        proc.wait()
        kdx.kill_descendants()


def round_trip(exe):
    means = run(exe, ROUND_TRIP, lambda t0, p: standin.wait_report("round_trip", timeout=300))
    if isinstance(means, dict):
        raise SystemExit(f"{exe}: {means['error']}")
    means.sort()
    return sum(means) / len(means), means[min(len(means) - 1, int(len(means) * 0.99))]


def start_up(exe):
    def measure(t0, proc):
        load_at = standin.wait_report("load_at", timeout=60) / 1000.0
        time.sleep(1.0)  # let the tree settle after the load
        return (load_at - t0) * 1000.0, tree_pss_kb(proc.pid) / 1024.0
    return run(exe, LOADED, measure)


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


results = {"baseline": {}, "shell": {}}
trips = {"baseline": [], "shell": []}
for _ in range(ROUND_TRIP_RUNS):  # interleaved, so drift hits both alike; the median run counts
    for name, exe in (("baseline", BASELINE), ("shell", SHELL)):
        trips[name].append(round_trip(exe))
for name in trips:
    results[name]["rt"] = sorted(trips[name])[len(trips[name]) // 2]
starts = {"baseline": [], "shell": []}
for _ in range(STARTS):  # interleaved, so drift hits both alike
    for name, exe in (("baseline", BASELINE), ("shell", SHELL)):
        starts[name].append(start_up(exe))

for name in ("baseline", "shell"):
    mean, p99 = results[name]["rt"]
    ms = median([s[0] for s in starts[name]])
    mb = median([s[1] for s in starts[name]])
    results[name].update(start_ms=ms, pss_mb=mb)
    print(f"{name:8s} round trip mean {mean:7.1f} us  p99 {p99:7.1f} us | start-up {ms:7.1f} ms | PSS {mb:7.1f} MB")

b, s = results["baseline"], results["shell"]
rt_ratio = s["rt"][0] / b["rt"][0]
st_ratio = s["start_ms"] / b["start_ms"]
mem_delta = s["pss_mb"] - b["pss_mb"]
print(f"shell / baseline: round trip {rt_ratio:.2f}x (goal <= 1.2x), start-up {st_ratio:.2f}x (goal <= 1.1x), "
      f"memory {mem_delta:+.1f} MB (goal <= +10 MB)")
ok = rt_ratio <= 1.2 and st_ratio <= 1.1 and mem_delta <= 10
sys.exit(0 if ok else 1)
PY
