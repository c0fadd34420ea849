"""Load from the page on the real shell: a thousand task commands in flight at once, and an
installer of 4 GiB sent through the update commands in chunks."""

import hashlib

import kdx

CONCURRENT = 1000
TASKS_JS = """
(async () => {
  var api = window.__VELMO_IPC__;
  var calls = [];
  for (var i = 0; i < %d; i++) {
    calls.push(i %% 2
      ? api.invoke("velmo_open_window", {url: "https://other.test/app/" + i})
      : api.invoke("velmo_window_ctl", {op: "size", width: 500 + i %% 700, height: 400 + i %% 300}));
  }
  var settled = await Promise.allSettled(calls);
  var tally = {};
  settled.forEach(function (s) {
    var k = s.status + ":" + JSON.stringify(s.status === "fulfilled" ? s.value : String(s.reason));
    tally[k] = (tally[k] || 0) + 1;
  });
  kdx.report("tally", tally);
  kdx.invoke("velmo_window_ctl", {op: "size", width: 900, height: 700}, "after");
})();
""" % CONCURRENT


def test_a_thousand_task_commands_at_once_are_each_answered(standin, shell):
    standin.set_scenario(TASKS_JS)
    app = shell.start(env={"VELMO_SHARED_SIGNIN": "0"})
    tally = standin.wait_report("tally", 120)
    assert tally == {"fulfilled:null": CONCURRENT // 2, 'rejected:"velmo_open_window: foreign host refused"': CONCURRENT // 2}
    assert standin.wait_report("after", 30) == {"ok": True, "value": None}
    assert app.running()


CHUNK = 4 << 20
CHUNKS = 1024  # 4 GiB
KINDS = 4


def chunk(k: int) -> bytes:
    # Four different chunks, so that a chunk written twice or skipped changes the file.
    return bytes([k]) * 16 + bytes((k * 31 + i) % 256 for i in range(4096)) * ((CHUNK - 16) // 4096) + bytes(
        (CHUNK - 16) % 4096)


UPDATE_JS = """
function chunk(k) {
  var head = String.fromCharCode(k).repeat(16);
  var block = "";
  for (var i = 0; i < 4096; i++) block += String.fromCharCode((k * 31 + i) %% 256);
  var body = block.repeat(Math.floor((%(chunk)d - 16) / 4096)) + "\\0".repeat((%(chunk)d - 16) %% 4096);
  return btoa(head + body);
}
(async () => {
  var api = window.__VELMO_IPC__;
  var data = [];
  for (var k = 0; k < %(kinds)d; k++) data.push(chunk(k));
  await kdx.invoke("velmo_update_begin", {filename: "velmo-kdx-big.AppImage", total: %(total)d}, "begin");
  var received = 0, last = null;
  api.listen("velmo://update-progress", function (e) { last = e.payload || e; });
  for (var n = 0; n < %(chunks)d; n++) received = await api.invoke("velmo_update_chunk", {data: data[n %% %(kinds)d]});
  kdx.report("received", received);
  await new Promise(function (ok) { setTimeout(ok, 200); });
  kdx.report("last-progress", last);
})().catch(function (e) { kdx.report("failed", String(e)); });
""" % {"chunk": CHUNK, "chunks": CHUNKS, "kinds": KINDS, "total": CHUNK * CHUNKS}


def test_an_installer_of_4_gib_arrives_whole(standin, shell):
    standin.set_scenario(UPDATE_JS)
    app = shell.start(env={"VELMO_SHARED_SIGNIN": "0"})
    installer = shell.dirs["TMPDIR"] / "velmo-update" / "velmo-kdx-big.AppImage"
    try:
        assert standin.wait_report("begin", 60)["ok"] is True
        total = CHUNK * CHUNKS
        assert standin.wait_report("received", 1200) == total
        assert standin.wait_report("last-progress", 30) == {"received": total, "total": total, "percent": 100}
        assert installer.stat().st_size == total
        want, got = hashlib.sha256(), hashlib.sha256()
        pieces = [chunk(k) for k in range(KINDS)]
        for n in range(CHUNKS):
            want.update(pieces[n % KINDS])
        with installer.open("rb") as f:
            while block := f.read(16 << 20):
                got.update(block)
        assert got.hexdigest() == want.hexdigest()
        assert app.running()
    finally:
        installer.unlink(missing_ok=True)
