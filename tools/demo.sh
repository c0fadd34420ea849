#!/usr/bin/env bash
# Shows the shell on the stand-in platform and saves a screenshot of it: starts velmo-kdx on a
# friendly demo panel page, waits until its window is mapped and the page has drawn, takes the
# picture and stops the shell. Runs inside the test bed (./dev demo does that).
#
# usage: tools/demo.sh BUILD_EXE OUTPUT_PNG
set -uo pipefail

WAIT_S=30

die() {
  echo "demo: $*" >&2
  exit 1
}

[ $# -eq 2 ] || die "usage: tools/demo.sh BUILD_EXE OUTPUT_PNG"
exe=$1
out=$2
[ -x "$exe" ] || die "$exe is not an executable; build it first (./dev build)"
[ -n "${KDX_STANDIN_CONTROL:-}" ] && [ -n "${DISPLAY:-}" ] ||
  die "not inside the test bed; run: tests/sandbox/run -- tools/demo.sh $exe $out"
mkdir -p "$(dirname "$out")" || die "cannot make the directory of $out"

control() { curl -sS --fail-with-body -m $((WAIT_S + 5)) "$@"; }

# The demo page: what the shell gives the page, drawn large enough to read on the screenshot.
read -r -d '' scenario <<'JS'
document.title = "Velmo kdx";
document.body.innerHTML = "";
document.body.style.cssText = "margin:0;font:28px DejaVu Sans,sans-serif;color:#1d2433;" +
  "background:linear-gradient(135deg,#e8f0ff,#fdf6ec);height:100vh;display:flex;" +
  "align-items:center;justify-content:center";
var card = document.createElement("div");
card.style.cssText = "background:#fff;border-radius:24px;padding:48px 64px;" +
  "box-shadow:0 12px 40px rgba(0,0,0,.12);min-width:720px";
card.innerHTML = "<h1 style='margin:0 0 8px;font-size:56px'>Scientific Computing</h1>" +
  "<p style='margin:0 0 32px;color:#5b6477'>Velmo kdx desktop shell &mdash; stand-in panel</p>";
function row(label, value) {
  var p = document.createElement("p");
  p.style.margin = "12px 0";
  p.innerHTML = "<b>" + label + ":</b> <span></span>";
  p.querySelector("span").textContent = value;
  card.appendChild(p);
  return p.querySelector("span");
}
row("Desktop shell", window.__VELMO_DESKTOP__ ? "yes" : "no");
row("Start address", String(window.__QV_PANEL_URL));
row("Boot language", window.__QV_BOOT_LANG === undefined ? "(none)" : JSON.stringify(window.__QV_BOOT_LANG));
var speech = row("Native speech", "asking the shell\u2026");
document.body.appendChild(card);
kdx.invoke("tts_available", {}).then(function (r) {
  speech.textContent = r.ok ? (r.value ? "available (spd-say)" : "not available") : r.error;
  requestAnimationFrame(function () {
    requestAnimationFrame(function () { kdx.report("demo_drawn", true); });
  });
});
JS

body=$(/usr/bin/python3 -c 'import json,sys; print(json.dumps({"path": None, "js": sys.stdin.read()}))' <<<"$scenario")
control -X POST -H 'Content-Type: application/json' -d '{}' "$KDX_STANDIN_CONTROL/reset" >/dev/null ||
  die "the stand-in platform does not answer at $KDX_STANDIN_CONTROL"
control -X POST -H 'Content-Type: application/json' -d "$body" "$KDX_STANDIN_CONTROL/scenario" >/dev/null ||
  die "the stand-in platform refused the demo page"

log=$(mktemp "${TMPDIR:-/tmp}/kdx-demo.XXXXXX")
LANG=C.UTF-8 "$exe" >"$log" 2>&1 &
pid=$!
stop() {
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}
fail() {
  stop
  echo "demo: $*" >&2
  echo "---- velmo-kdx output" >&2
  tail -n 30 "$log" >&2
  rm -f "$log"
  exit 1
}

if ! timeout "$WAIT_S" xdotool search --sync --onlyvisible --pid "$pid" >/dev/null 2>&1; then
  kill -0 "$pid" 2>/dev/null || fail "velmo-kdx ended without opening a window"
  fail "velmo-kdx opened no window within ${WAIT_S}s"
fi
control "$KDX_STANDIN_CONTROL/wait_report?key=loaded&timeout=$WAIT_S" >/dev/null ||
  fail "the panel page did not load within ${WAIT_S}s"
control "$KDX_STANDIN_CONTROL/wait_report?key=demo_drawn&timeout=$WAIT_S" >/dev/null ||
  fail "the panel page did not finish drawing within ${WAIT_S}s"
import -window root "png:$out" || fail "cannot take the screenshot"
stop
rm -f "$log"
echo "demo: screenshot saved to $out"
