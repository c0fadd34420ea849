"""Drag and drop in the real shell, driven with the mouse through the X server: the page's own
HTML5 drag and drop works in the main window and in windows the page opens."""

import json
import time

import pytest

import kdx

DND_PATH = "/app/dnd"
DND_URL = kdx.url(DND_PATH)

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


def drag(window: kdx.Window, start, end, steps: int = 12) -> None:
    """Presses the left button at `start`, moves in steps to `end` and releases it there (page
    coordinates inside the window's client area)."""
    g = window.geometry()
    (x0, y0), (x1, y1) = [(g.x + int(x), g.y + int(y)) for x, y in (start, end)]
    kdx.xdotool("mousemove", "--sync", str(x0), str(y0))
    kdx.xdotool("mousedown", "1")
    for i in range(1, steps + 1):
        kdx.xdotool("mousemove", "--sync", str(x0 + (x1 - x0) * i // steps), str(y0 + (y1 - y0) * i // steps))
        time.sleep(0.05)  # pacing of the pointer, as a hand moves it; nothing is asserted on time
    kdx.xdotool("mouseup", "1")


@pytest.mark.parametrize("where", ["main", "opened"])
def test_the_pages_own_drag_and_drop_works(standin, shell, where):
    if where == "main":
        standin.set_scenario(DND_PAGE, path=DND_PATH)
        app = shell.start(DND_URL)
        window = app.wait_window()
    else:
        standin.set_scenario(f"kdx.invoke('velmo_open_window', {json.dumps({'url': DND_URL, 'title': 'dnd'})}, 'open');")
        standin.set_scenario(DND_PAGE, path=DND_PATH)
        app = shell.start()
        assert standin.wait_report("open", 20) == {"ok": True, "value": None}
        window = app.wait_window(title="dnd")
    places = standin.wait_report("ready", 20)
    window.activate()
    window.wait(kdx.Window.active, what="active")
    drag(window, places["src"], places["dst"])
    assert standin.wait_report("started", 10) is True
    assert standin.wait_report("dropped", 10) == "moved"
