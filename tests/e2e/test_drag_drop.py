"""Drag and drop in the real shell, driven with the mouse through the X server: the page's own
HTML5 drag and drop works in the main window and in windows the page opens."""

import json
import subprocess
import time

import pytest

import kdx

DND_PATH = "/app/dnd"
DND_URL = kdx.url(DND_PATH)
FILE_PAGE_SIGN = "/__the-dropped-file-is-the-page"

# A draggable box and a drop zone; the page reports where they are, and what a drop brought.
DND_PAGE = """
document.body.insertAdjacentHTML("beforeend",
  '<div id="src" draggable="true" style="position:fixed;left:40px;top:40px;width:120px;height:120px;background:#c33"></div>' +
  '<div id="dst" style="position:fixed;left:420px;top:40px;width:240px;height:240px;background:#33c"></div>');
var src = document.getElementById("src"), dst = document.getElementById("dst");
src.addEventListener("dragstart", function (e) { e.dataTransfer.setData("text/plain", "moved"); kdx.report("started", true); });
dst.addEventListener("dragover", function (e) { e.preventDefault(); });
dst.addEventListener("drop", function (e) { e.preventDefault(); kdx.report("dropped", e.dataTransfer.getData("text/plain")); });
function centre(el) { var r = el.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; }
kdx.report("ready", {src: centre(src), dst: centre(dst)});
"""


def dnd_window(standin, shell, where: str, page: str) -> kdx.Window:
    """The window showing `page` at DND_URL: the main window, or one that the panel opens."""
    standin.set_scenario(page, path=DND_PATH)
    if where == "main":
        return shell.start(DND_URL).wait_window()
    standin.set_scenario(f"kdx.invoke('velmo_open_window', {json.dumps({'url': DND_URL, 'title': 'dnd'})}, 'open');")
    app = shell.start()
    assert standin.wait_report("open", 20) == {"ok": True, "value": None}
    return app.wait_window(title="dnd")


@pytest.mark.parametrize("where", ["main", "opened"])
def test_the_pages_own_drag_and_drop_works(standin, shell, where):
    window = dnd_window(standin, shell, where, DND_PAGE)
    places = standin.wait_report("ready", 20)
    window.activate()
    window.wait(kdx.Window.active, what="active")
    drag_between(window, places["src"], window, places["dst"], steps=12)
    assert standin.wait_report("started", 10) is True
    assert standin.wait_report("dropped", 10) == "moved"


# A window of another program that offers one file for dragging, as a file manager does.
FILE_SOURCE = r"""
import sys
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk
uri, title = sys.argv[1], sys.argv[2]
w = Gtk.Window(title=title)
w.set_default_size(160, 160)
w.set_keep_above(True)
w.move(1700, 860)
box = Gtk.EventBox()
box.add(Gtk.Label(label="file"))
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)], Gdk.DragAction.COPY)
box.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_uris([uri]))
w.add(box)
w.connect("destroy", Gtk.main_quit)
w.show_all()
Gtk.main()
"""

# The page takes dropped files in its drop zone only; every report carries the document's own token.
FILE_PAGE = """
document.body.insertAdjacentHTML("beforeend",
  '<div id="dst" style="position:fixed;left:420px;top:40px;width:240px;height:240px;background:#33c"></div>');
var dst = document.getElementById("dst"), token = String(Math.random());
dst.addEventListener("dragover", function (e) { e.preventDefault(); });
dst.addEventListener("drop", function (e) {
  e.preventDefault();
  kdx.report("dropped", {types: Array.from(e.dataTransfer.types), token: token});
});
var over = false;
window.addEventListener("dragover", function () { if (!over) { over = true; kdx.report("over", token); } });
var r = dst.getBoundingClientRect();
kdx.report("ready", {dst: [r.left + r.width / 2, r.top + r.height / 2], outside: [200, 420], token: token});
"""


def file_source(display, test_dir, html: str) -> kdx.Window:
    path = test_dir / "dropped.html"
    path.write_text(html)
    title = "kdx file source"
    proc = subprocess.Popen(["/usr/bin/python3", "-c", FILE_SOURCE, path.as_uri(), title],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=kdx._x_env())
    display.helpers.append(proc)
    found = kdx.wait_until(lambda: kdx._x_search("--onlyvisible", "--name", f"^{title}$"),
                           what="the file source window")
    return kdx.Window(int(found[0]))


def centre_of(window: kdx.Window):
    g = window.geometry()
    return g.width // 2, g.height // 2


def drag_between(source: kdx.Window, start, target: kdx.Window, end, steps: int = 16, before_release=None) -> None:
    """Drags from `start` in `source` to `end` in `target`. `before_release` waits until the
    target has seen the drag: the source drops only where a target has answered it, and under
    load that answer can come after the pointer has arrived."""
    gs, gt = source.geometry(), target.geometry()
    x0, y0 = gs.x + int(start[0]), gs.y + int(start[1])
    x1, y1 = gt.x + int(end[0]), gt.y + int(end[1])
    kdx.xdotool("mousemove", "--sync", str(x0), str(y0))
    kdx.xdotool("mousedown", "1")
    for i in range(1, steps + 1):
        kdx.xdotool("mousemove", "--sync", str(x0 + (x1 - x0) * i // steps), str(y0 + (y1 - y0) * i // steps))
        time.sleep(0.05)  # pacing of the pointer, as a hand moves it; nothing is asserted on time
    if before_release:
        before_release()
        # A little more motion over the target, so that its answer to the latest position is in.
        for dx in (1, 0):
            kdx.xdotool("mousemove", "--sync", str(x1 + dx), str(y1))
            time.sleep(0.1)
    kdx.xdotool("mouseup", "1")


def file_became_the_page(standin, timeout: float) -> bool:
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if standin.requests(FILE_PAGE_SIGN):
            return True
        time.sleep(0.1)
    return False


@pytest.mark.parametrize("where", ["main", "opened"])
def test_a_dropped_file_replaces_the_page_only_in_the_main_window(standin, shell, display, test_dir, where):
    # The main window keeps the engine's default: a file dropped where the page takes none opens
    # in place of the page. Opened windows have the framework's handling: the page stays, and its
    # own drop zone still takes files.
    window = dnd_window(standin, shell, where, FILE_PAGE)
    places = standin.wait_report("ready", 20)
    # The file, once it is the page, asks the stand-in for an address that nothing else asks for.
    replaced = f'<!doctype html><img src="https://{kdx.PLATFORM_HOST}{FILE_PAGE_SIGN}">'
    source = file_source(display, test_dir, replaced)

    seen = []
    drag_between(source, centre_of(source), window, places["outside"],
                 before_release=lambda: seen.append(standin.wait_report("over", 20)))
    assert seen == [places["token"]]  # the file did come over the page
    if where == "main":
        # A drop that the source gave up on under load (it saw no answer in time) leaves the page
        # as it was; the user would drag again, and so does the test, twice at most.
        for _ in range(2):
            if file_became_the_page(standin, 8):
                return
            drag_between(source, centre_of(source), window, places["outside"], before_release=lambda: time.sleep(0.5))
        standin.wait_requests(FILE_PAGE_SIGN, 1, 20)
        return
    drag_between(source, centre_of(source), window, places["dst"])
    # The same document took it: the first drop did not replace it.
    assert standin.wait_report("dropped", 20)["token"] == places["token"]
    assert standin.requests(FILE_PAGE_SIGN) == []
