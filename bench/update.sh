#!/usr/bin/env bash
# Self-update throughput: a 256 MiB installer sent by the page in base64 chunks of 1 MiB, end to
# end through the shell to the file on disk, side by side in one test bed with the transport alone
# (a bare WebKitGTK handler that takes the same messages, reads their argument text and drops it), as a ratio of
# their rates in the same run. Goal: end to end >= 0.95x transport.
#
# usage: bench/update.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: bench/update.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
exec "$root/tests/sandbox/run" -- /usr/bin/python3 - "$root" "$build" <<'PY'
import json, sys, subprocess, tempfile, time
from pathlib import Path

root, build = Path(sys.argv[1]), Path(sys.argv[2])
sys.path.insert(0, str(root / "tests/e2e"))
import kdx

CHUNKS = 256
CHUNK = 1 << 20
RUNS = 3
TOTAL = CHUNKS * CHUNK
# One random 1 MiB chunk, made before the clock starts and sent CHUNKS times.
MAKE_CHUNK = """
function benchChunk() {
  const bytes = new Uint8Array(%d);
  for (let i = 0; i < bytes.length; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
  let bin = "";
  for (let i = 0; i < bytes.length; i += 8192) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  return btoa(bin);
}
""" % CHUNK

shell_page = MAKE_CHUNK + """
(async () => {
  const ipc = window.__VELMO_IPC__;
  const data = benchChunk();
  await ipc.listen("velmo://update-progress", () => {});
  await ipc.invoke("velmo_update_begin", {filename: "bench.AppImage", total: %d});
  const t0 = performance.now();
  for (let i = 0; i < %d; i++) await ipc.invoke("velmo_update_chunk", {data});
  kdx.report("bench", {ms: performance.now() - t0});
})().catch(e => kdx.report("bench", {error: String(e)}));
""" % (TOTAL, CHUNKS)

# The message the page API posts for a call this long, and the same wait for its answer: the
# arguments' JSON text beside the key and the command, and a promise chained once more.
transport_page = "<!doctype html><meta charset=utf-8><script>" + MAKE_CHUNK + """
(async () => {
  const handler = window.webkit.messageHandlers.bench;
  const post = handler.postMessage.bind(handler);
  const invoke = (command, args) =>
    post({key: "0123456789abcdef0123456789abcdef", command, args: JSON.stringify(args)}).then(undefined, e => { throw e; });
  const data = benchChunk();
  const t0 = performance.now();
  for (let i = 0; i < %d; i++) await invoke("velmo_update_chunk", {data});
  post({done: performance.now() - t0});
})();
</script>""" % CHUNKS

work = Path(tempfile.mkdtemp(prefix="update-bench-"))
mb = TOTAL / 1e6
page = work / "transport.html"
page.write_text(transport_page)
standin = kdx.StandIn()
standin.reset()
standin.set_scenario(shell_page)


def transport_seconds():
    out = subprocess.run([str(build / "bench/bench_update_transport"), str(page)], capture_output=True, text=True,
                         timeout=600)
    lines = [l for l in out.stdout.splitlines() if l.startswith("transport_ms=")]
    if not lines:
        sys.exit("transport run failed: " + out.stdout + out.stderr)
    return float(lines[0].split("=")[1]) / 1000


def end_to_end_seconds(n):
    shell = kdx.Shell(work / ("shell-%d" % n), kdx.Display(), exe=str(build / "velmo-kdx"))
    app = shell.start()
    try:
        result = standin.wait_report("bench", timeout=600)
    finally:
        app.kill()
    if "ms" not in result:
        sys.exit("end-to-end run failed: %s" % result)
    installer = shell.dirs["TMPDIR"] / "velmo-update" / "bench.AppImage"
    written = installer.stat().st_size
    installer.unlink()
    if written != TOTAL:
        sys.exit("end-to-end run wrote %d bytes, not %d" % (written, TOTAL))
    return result["ms"] / 1000


# Interleaved runs, best of each: other work on the machine slows single runs, never speeds them.
transport, e2e = [], []
for n in range(RUNS):
    transport.append(transport_seconds())
    e2e.append(end_to_end_seconds(n))
transport_s, e2e_s = min(transport), min(e2e)
ratio = transport_s / e2e_s
GOAL = 0.95
print("installer: %d MiB in %d base64 chunks of 1 MiB, best of %d runs each" % (TOTAL >> 20, CHUNKS, RUNS))
print("transport alone: %.1f MB/s of installer bytes (%s s)" % (mb / transport_s, " ".join("%.2f" % t for t in transport)))
print("end to end:      %.1f MB/s of installer bytes (%s s)" % (mb / e2e_s, " ".join("%.2f" % t for t in e2e)))
print("transfer end to end / transport: %.2fx (goal >= %.2fx): %s" % (ratio, GOAL, "met" if ratio >= GOAL else "NOT met"))
print("figure\tinstaller transfer, %d MiB in 1 MiB chunks\t%.2fx\t>= %.2fx\t%s"
      % (TOTAL >> 20, ratio, GOAL, "met" if ratio >= GOAL else "missed"))
sys.exit(0 if ratio >= GOAL else 1)
PY
