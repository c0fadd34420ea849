"""The application context in the real shell: the embedded window icon on every window the shell
builds, read back through the X server."""

import json
import subprocess
from pathlib import Path

import kdx

ICON_RGBA = Path(__file__).resolve().parents[2] / "icons" / "32x32.rgba"


def net_wm_icon(window: kdx.Window) -> list[int] | None:
    """_NET_WM_ICON as numbers: width, height, then one ARGB value a pixel, for each image."""
    r = subprocess.run(["xprop", "-id", str(window.id), "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"],
                       capture_output=True, text=True)
    line = r.stdout.strip()
    if r.returncode != 0 or "=" not in line or "not found" in line:
        return None
    return [int(v, 0) for v in line.split("=", 1)[1].replace("\n", ",").split(",") if v.strip()]


def icon_images(values: list[int]) -> dict[tuple[int, int], list[int]]:
    images, at = {}, 0
    while at + 2 <= len(values):
        w, h = values[at], values[at + 1]
        images[(w, h)] = values[at + 2:at + 2 + w * h]
        at += 2 + w * h
    return images


def expected_argb() -> list[int]:
    raw = ICON_RGBA.read_bytes()
    return [(raw[i + 3] << 24) | (raw[i] << 16) | (raw[i + 1] << 8) | raw[i + 2] for i in range(0, len(raw), 4)]


def test_every_window_the_shell_builds_carries_the_embedded_icon(standin, shell):
    game = kdx.url("/app/kdx/game")
    standin.set_scenario(f"kdx.invoke('velmo_open_window', {{url: {json.dumps(game)}, title: 'Game'}}, 'open');")
    app = shell.start()
    main = app.wait_window()
    assert standin.wait_report("open", timeout=30)["ok"] is True
    opened = kdx.wait_until(lambda: [w for w in app.windows() if w != main], what="the opened window")[0]
    want = expected_argb()
    for window in (main, opened):
        values = kdx.wait_until(lambda: net_wm_icon(window), what=f"_NET_WM_ICON of {window}")
        images = icon_images(values)
        assert (32, 32) in images, sorted(images)
        got = images[(32, 32)]
        # Fully transparent pixels carry no colour worth comparing.
        assert [p if p >> 24 else 0 for p in got] == [p if p >> 24 else 0 for p in want]
