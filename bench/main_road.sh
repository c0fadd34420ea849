#!/usr/bin/env bash
# The main road against a bare baseline (bench_baseline_webview), side by side in one test bed,
# both loading the same panel page from the stand-in platform (the round trip of a command is
# bench/round_trip.sh's):
#   - start-up from exec to the page's load event, with no stored sign-in (shared sign-in on, the
#     Secret Service empty) and with a shared sign-in stored (the stand-in answers the refresh and
#     the ticket, then the hand-off address sends the page on), each as the median of the ratios
#     to the bare window started just before it; and the PSS of the whole process tree after the
#     load. Goals: <= 1.00x without a record, <= 1.10x with one, footprint <= bare + 3 MiB.
#
# Each figure is also printed as a line "figure<TAB>name<TAB>measured<TAB>goal<TAB>met|missed",
# which `./dev bench` gathers into its summary.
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
from signin_bed import LOG, VAULT, store_record

SHELL = str(build / "velmo-kdx")
BASELINE = str(build / "bench" / "bench_baseline_webview")
STARTS, FOOTPRINTS = 15, 5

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


secrets = kdx.Secrets()
HANDOFF_LINE = LOG + "start: shared session \u2192 ticket hand-off"
NO_RECORD_LINE = LOG + "start: own sign-in (no-record)"


def shell_env(home, record):
    """`record`: None for the bare window (shared sign-in off); False or True for the shell with
    shared sign-in on and the Secret Service holding no record or one."""
    secrets.clear(**VAULT)
    if record:
        store_record(secrets)
    return dict(os.environ, HOME=str(home), XDG_DATA_HOME=str(home / "data"), XDG_CACHE_HOME=str(home / "cache"),
                LANG="C.UTF-8", VELMO_SHARED_SIGNIN="0" if record is None else "1",
                # The shell's own WebKit defaults, given to both so that only the shell's work differs.
                WEBKIT_DISABLE_DMABUF_RENDERER="1", WEBKIT_DISABLE_COMPOSITING_MODE="1")


def check_road(exe, log, record):
    expected = HANDOFF_LINE if record else NO_RECORD_LINE
    if expected not in log:  # a start that took another road measures nothing of use
        raise SystemExit(f"{exe}: expected the sign-in line {expected!r}, got: {log[-500:]!r}")


def start_up(exe, record=None):
    """Milliseconds from exec to the page's load. `record` as for `shell_env`."""
    with tempfile.TemporaryFile(dir=os.environ.get("TMPDIR")) as err:
        standin.reset()
        standin.set_scenario(LOADED)
        env = shell_env(Path(tempfile.mkdtemp(dir=os.environ.get("TMPDIR"))), record)
        t0 = time.time()
        proc = subprocess.Popen([exe, kdx.PANEL_URL], env=env, stdout=subprocess.DEVNULL, stderr=err)
        try:
            ms = (standin.wait_report("load_at", timeout=60) / 1000.0 - t0) * 1000.0
        finally:
            proc.kill()
            proc.wait()
            kdx.kill_descendants()
        if record is not None:
            err.seek(0)
            check_road(exe, err.read().decode("utf-8", "replace"), record)
    return ms


def footprints(record):
    """PSS in MiB of the bare window's tree and of the shell's, both running at once after their
    loads: the pages they share are then split between them alike, whatever else the machine runs."""
    standin.reset()
    standin.set_scenario(LOADED)
    bare_home, shell_home = (Path(tempfile.mkdtemp(dir=os.environ.get("TMPDIR"))) for _ in range(2))
    bare_env = shell_env(bare_home, None)
    with tempfile.TemporaryFile(dir=os.environ.get("TMPDIR")) as err:
        procs = [subprocess.Popen([BASELINE, kdx.PANEL_URL], env=bare_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL),
                 subprocess.Popen([SHELL, kdx.PANEL_URL], env=shell_env(shell_home, record), stdout=subprocess.DEVNULL, stderr=err)]
        try:
            kdx.wait_until(lambda: len([r for r in standin.reports() if r["key"] == "load_at"]) >= 2, 60, "both loads")
            time.sleep(1.5)  # let the trees settle after the loads
            bare, shell = (tree_pss_kb(p.pid) / 1024.0 for p in procs)
        finally:
            for p in procs:
                p.kill()
                p.wait()
            kdx.kill_descendants()
        err.seek(0)
        check_road(SHELL, err.read().decode("utf-8", "replace"), record)
    return bare, shell


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


STARTS_OF = (("bare", BASELINE, None), ("no record", SHELL, False), ("record", SHELL, True))
starts = {name: [] for name, _, _ in STARTS_OF}
for name, exe, record in STARTS_OF:  # a first round that fills the page cache counts for nothing
    start_up(exe, record)
for _ in range(STARTS):  # interleaved, so drift hits all alike; each shell start is paired with the bare one before it
    for name, exe, record in STARTS_OF:
        starts[name].append(start_up(exe, record))
memory = {record: [footprints(record) for _ in range(FOOTPRINTS)] for record in (False, True)}


def figure(name, measured, goal, met):
    print(f"figure\t{name}\t{measured}\t{goal}\t{'met' if met else 'missed'}")


ok = True

bare = starts["bare"]
print(f"start-up, exec to load, {STARTS} rounds: bare window median {median(bare):.1f} ms")
for name, record, label, goal in (("no record", False, "no stored sign-in", 1.00),
                                  ("record", True, "a shared sign-in stored", 1.10)):
    runs = starts[name]
    ratios = [round(t / bt, 2) for t, bt in zip(runs, bare)]
    ratio = median(ratios)
    print(f"  shell, {label}: median {median(runs):.1f} ms; ratios to the bare start before each {min(ratios):.2f}-{max(ratios):.2f}x")
    figure(f"start-up, {label}", f"{ratio:.2f}x", f"<= {goal:.2f}x", ratio <= goal)
    ok = ok and ratio <= goal
for record, label in ((False, "no stored sign-in"), (True, "a shared sign-in stored")):
    pairs = memory[record]
    extra = round(median([sh - b for b, sh in pairs]), 1)
    print(f"tree PSS after load, {label}, {FOOTPRINTS} pairs side by side: bare median {median([b for b, _ in pairs]):.1f} MiB, "
          f"shell {median([sh for _, sh in pairs]):.1f} MiB")
    figure(f"tree footprint after load, {label}", f"bare {extra:+.1f} MiB", "<= bare + 3 MiB", extra <= 3.0)
    ok = ok and extra <= 3.0
sys.exit(0 if ok else 1)
PY
