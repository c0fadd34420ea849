"""Self-update in the real shell: the panel page sends a signed installer in base64 chunks, watches
the progress events, and asks for the install; the shell verifies it, starts it and exits.

The shell under test is a build that trusts the update tests' own signing key ($KDX_UPDATE_KEYS).
"""

import base64
import json
import os
import subprocess
from pathlib import Path

import pytest

import kdx

PROGRESS = "velmo://update-progress"


def keys_dir() -> Path:
    return Path(kdx.bed_env("KDX_UPDATE_KEYS"))


def sign(data: bytes, where: Path, key: Path | None = None) -> str:
    """The .minisig text of `data`, signed with the tests' key (or `key`)."""
    where.mkdir(parents=True, exist_ok=True)
    staged = where / "staged"
    staged.write_bytes(data)
    subprocess.run(["minisign", "-S", "-s", str(key or keys_dir() / "update.key"), "-m", str(staged),
                    "-x", str(where / "staged.minisig"), "-t", "velmo test installer"],
                   check=True, capture_output=True)
    return (where / "staged.minisig").read_text()


def chunks_of(data: bytes, sizes: list[int]) -> list[str]:
    out, at = [], 0
    for n in sizes:
        out.append(base64.b64encode(data[at:at + n]).decode())
        at += n
    return out


def download_script(filename: str, total, signature, chunks: list[str], install: bool = True) -> str:
    """Page script: listen for progress, begin, send every chunk, then install."""
    begin = {"filename": filename, "total": total, "signature": signature}
    return f"""
(async () => {{
  await kdx.listen({json.dumps(PROGRESS)}, "progress");
  await kdx.invoke("velmo_update_begin", {json.dumps(begin)}, "begin");
  for (const data of {json.dumps(chunks)}) await kdx.invoke("velmo_update_chunk", {{data}}, "chunk");
  {'await kdx.invoke("velmo_update_install", {}, "install");' if install else ''}
}})();
"""


def recording_installer(marker: Path) -> bytes:
    """An installer that records that it ran, and with which arguments."""
    return f"#!/bin/sh\necho \"ran:$*\" > '{marker}'\n".encode()


def progress_payload(standin) -> dict:
    """The payload of the next progress event the page's listener saw."""
    event = standin.wait_report("progress")
    assert event["event"] == PROGRESS
    return event["payload"]


def update_folder(shell) -> Path:
    return shell.dirs["TMPDIR"] / "velmo-update"


def set_apart(received: Path) -> Path:
    """The installer that install started or opened: the received file under a second name of
    its own in a fresh private folder beside it."""
    found = list(received.parent.glob(f"verified-*/{received.name}"))
    assert len(found) == 1, found
    started = found[0]
    assert started.parent.stat().st_mode & 0o777 == 0o700
    assert not started.is_symlink()
    return started


def test_signed_appimage_is_verified_started_and_the_shell_exits(standin, shell, test_dir):
    marker = test_dir / "installer-ran"
    installer = recording_installer(marker)
    sizes = [10, len(installer) - 20, 10]
    standin.set_scenario(download_script("Velmo-2.0.AppImage", len(installer), sign(installer, test_dir / "sig"),
                                         chunks_of(installer, sizes)))
    app = shell.start()
    path = update_folder(shell) / "Velmo-2.0.AppImage"

    assert standin.wait_report("begin", timeout=30) == {"ok": True, "value": str(path)}
    received = [standin.wait_report("chunk")["value"] for _ in sizes]
    assert received == [10, len(installer) - 10, len(installer)]
    events = [progress_payload(standin) for _ in sizes]
    total = len(installer)
    assert sorted(events, key=lambda e: e["received"]) == [
        {"received": r, "total": total, "percent": round(r * 100 / total)} for r in received]
    assert standin.wait_report("install") == {"ok": True, "value": str(path)}
    started = set_apart(path)
    assert started.samefile(path), "the installer keeps its name in the update folder"

    assert kdx.wait_until(lambda: marker.exists() and marker.read_text(), what="the installer's mark") == "ran:\n"
    assert started.stat().st_mode & 0o777 == 0o555
    assert started.read_bytes() == installer
    assert app.wait_exit(timeout=20) == 0
    assert kdx.recorded("xdg-open") == []


def test_deb_goes_to_the_desktop_opener(standin, shell, test_dir):
    package = b"!<arch>\n" + os.urandom(3000)
    standin.set_scenario(download_script("velmo_2.0_amd64.deb", None, sign(package, test_dir / "sig"),
                                         chunks_of(package, [1024, 1024, len(package) - 2048])))
    app = shell.start()
    path = update_folder(shell) / "velmo_2.0_amd64.deb"
    assert standin.wait_report("install", timeout=30) == {"ok": True, "value": str(path)}
    started = set_apart(path)
    events = [progress_payload(standin) for _ in range(3)]
    assert {e["percent"] for e in events} == {-1}
    assert kdx.wait_until(lambda: kdx.recorded("xdg-open"), what="xdg-open") == [[str(started)]]
    assert app.wait_exit(timeout=20) == 0
    assert started.read_bytes() == package
    assert started.samefile(path)
    assert started.stat().st_mode & 0o777 == 0o444, "only an AppImage is made executable"


def self_copying_installer(go: Path, copy: Path) -> bytes:
    """An installer that, once `go` exists, copies the file it was started from to `copy`."""
    return (f"#!/bin/sh\nwhile [ ! -e '{go}' ]; do sleep 0.05; done\n"
            f"cat \"$0\" > '{copy}.part' && mv '{copy}.part' '{copy}'\n").encode()


@pytest.mark.parametrize("filename", ["Velmo-2.0.AppImage", "velmo_2.0_amd64.deb"])
def test_a_begin_after_install_cannot_change_the_started_installer(standin, shell, test_dir, filename):
    go, copy = test_dir / "go", test_dir / "copy"
    installer = self_copying_installer(go, copy) + b"#" + os.urandom(3000) + b"\n"
    forged = b"#!/bin/sh\necho forged\n"
    begin = {"filename": filename, "total": len(installer), "signature": sign(installer, test_dir / "sig")}
    standin.set_scenario(f"""
(async () => {{
  await kdx.listen({json.dumps(PROGRESS)}, "progress");
  await kdx.invoke("velmo_update_begin", {json.dumps(begin)}, "begin");
  for (const data of {json.dumps(chunks_of(installer, [1500, len(installer) - 1500]))})
    await kdx.invoke("velmo_update_chunk", {{data}}, "chunk");
  await kdx.invoke("velmo_update_install", {{}}, "install");
  await kdx.invoke("velmo_update_begin", {json.dumps({"filename": filename})}, "again");
  await kdx.invoke("velmo_update_chunk", {{data: {json.dumps(base64.b64encode(forged).decode())}}}, "again-chunk");
}})();
""")
    app = shell.start()
    path = update_folder(shell) / filename
    assert standin.wait_report("install", timeout=30) == {"ok": True, "value": str(path)}
    # The page tries to put other bytes under the same name before anything reads the installer.
    again = [standin.wait_report("again"), standin.wait_report("again-chunk")]
    started = set_apart(path)
    if filename.endswith(".deb"):
        assert kdx.wait_until(lambda: kdx.recorded("xdg-open"), what="xdg-open") == [[str(started)]]
        # The desktop's package installer reads the file only when the user confirms: now.
        got = started.read_bytes()
    else:
        go.touch()
        got = kdx.wait_until(lambda: copy.exists() and copy.read_bytes(), what="the installer's copy of itself")
        assert kdx.recorded("xdg-open") == []
    assert got == installer
    assert started.read_bytes() == installer
    assert started.stat().st_mode & 0o222 == 0, "the started installer is read-only"
    assert again == [{"ok": False, "error": "installer already started"}] * 2
    assert app.wait_exit(timeout=20) == 0
    assert path.read_bytes() == installer


def test_a_later_run_beginning_the_same_name_leaves_the_opened_package_alone(standin, shell, test_dir):
    package = b"!<arch>\n" + os.urandom(3000)
    forged = b"!<arch>\nforged"
    standin.set_scenario(download_script("velmo.deb", len(package), sign(package, test_dir / "sig"),
                                         chunks_of(package, [1000, len(package) - 1000])))
    app = shell.start()
    path = update_folder(shell) / "velmo.deb"
    assert standin.wait_report("install", timeout=30) == {"ok": True, "value": str(path)}
    started = set_apart(path)
    assert kdx.wait_until(lambda: kdx.recorded("xdg-open"), what="xdg-open") == [[str(started)]]
    assert app.wait_exit(timeout=20) == 0

    # The desktop's package installer has not read the file yet when the shell runs again and
    # the page begins a download of the same name: a read-only file stands under it.
    standin.clear_reports()
    standin.set_scenario(download_script("velmo.deb", None, None, chunks_of(forged, [len(forged)]), install=False))
    again = shell.start()
    assert standin.wait_report("begin", timeout=30) == {"ok": True, "value": str(path)}
    assert standin.wait_report("chunk") == {"ok": True, "value": len(forged)}
    assert path.read_bytes() == forged
    assert started.read_bytes() == package
    assert started.stat().st_mode & 0o222 == 0
    assert again.running()


def test_refusals_keep_the_shell_running_and_start_nothing(standin, shell, test_dir):
    marker = test_dir / "installer-ran"
    installer = recording_installer(marker)
    stranger = test_dir / "stranger"
    stranger.mkdir()
    subprocess.run(["minisign", "-G", "-W", "-p", str(stranger / "k.pub"), "-s", str(stranger / "k.key")],
                   check=True, capture_output=True)
    by_stranger = sign(installer, test_dir / "sig2", stranger / "k.key")
    good = sign(installer, test_dir / "sig")
    tampered = installer.replace(b"ran:", b"RAN:")
    data = base64.b64encode(installer).decode()
    steps = [
        ("velmo_update_chunk", {"data": "QUJD"}),
        ("velmo_update_install", {}),
        ("velmo_update_begin", {"filename": "a.AppImage", "total": "3"}),
        ("velmo_update_begin", {"filename": "notes.txt"}),
        ("velmo_update_begin", {"filename": "dir/"}),
        ("velmo_update_begin", {"filename": "a.AppImage", "total": 3}),
        ("velmo_update_chunk", {"data": "QUJD"}),
        ("velmo_update_chunk", {"data": "QQ=="}),
        ("velmo_update_chunk", {"data": ""}),
        ("velmo_update_chunk", {"data": "Q!=="}),
        ("velmo_update_install", {}),
        ("velmo_update_begin", {"filename": "b.AppImage", "signature": good}),
        ("velmo_update_install", {}),
        ("velmo_update_chunk", {"data": base64.b64encode(tampered).decode()}),
        ("velmo_update_install", {}),
        ("velmo_update_begin", {"filename": "c.AppImage", "signature": by_stranger}),
        ("velmo_update_chunk", {"data": data}),
        ("velmo_update_install", {}),
        ("velmo_update_begin", {"filename": "d.AppImage"}),
        ("velmo_update_chunk", {"data": data}),
        ("velmo_update_install", {}),
    ]
    standin.set_scenario(f"""
(async () => {{
  await kdx.listen({json.dumps(PROGRESS)}, "progress");
  let i = 0;
  for (const [command, args] of {json.dumps(steps)}) await kdx.invoke(command, args, "step" + (i++));
}})();
""")
    app = shell.start()
    folder = update_folder(shell)
    answers = [standin.wait_report(f"step{i}", timeout=30 if i == 0 else 10) for i in range(len(steps))]

    def error(i):
        assert answers[i]["ok"] is False, (steps[i], answers[i])
        return answers[i]["error"]

    assert error(0) == "no download in progress"
    assert error(1) == "no download in progress"
    assert error(2).startswith("invalid args `total` for command `velmo_update_begin`")
    assert error(3) == "unsupported installer kind"
    assert error(4) == "bad installer name"
    assert answers[5] == {"ok": True, "value": str(folder / "a.AppImage")}
    assert answers[6] == {"ok": True, "value": 3}
    assert answers[7] == {"ok": True, "value": 4}
    assert answers[8] == {"ok": True, "value": 4}, "an empty chunk appends nothing"
    assert error(9) == "bad base64"
    assert error(10) == "size mismatch"
    # A second begin points the slot at the new file and starts counting again.
    assert answers[11] == {"ok": True, "value": str(folder / "b.AppImage")}
    assert error(12) == "incomplete download"
    assert answers[13] == {"ok": True, "value": len(tampered)}
    assert error(14) == "installer failed verification: signature does not match the file"
    assert error(17) == "installer failed verification: signature by another key"
    assert error(20) == "installer failed verification: no signature"

    # One event for every appended chunk, the empty one too.
    progress = [progress_payload(standin) for _ in range(6)]
    assert sorted((p["received"], p["total"], p["percent"]) for p in progress) == sorted(
        [(3, 3, 100), (4, 3, 100), (4, 3, 100), (len(tampered), 0, -1), (len(installer), 0, -1),
         (len(installer), 0, -1)])
    assert (folder / "a.AppImage").read_bytes() == b"ABCA"
    for name in ("a", "b", "c", "d"):
        assert (folder / f"{name}.AppImage").stat().st_mode & 0o111 == 0, name
    assert not marker.exists()
    assert kdx.recorded("xdg-open") == []
    assert app.running(), "a refused install schedules no exit"


def test_progress_payload_keeps_its_key_order(standin, shell):
    standin.set_scenario(download_script("velmo.deb", 4, None, ["QUJD"], install=False))
    shell.start()
    assert list(progress_payload(standin)) == ["received", "total", "percent"]


NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]


def shared_temp_dir(shell) -> Path:
    """The shell's TMPDIR made open to every user, with the sticky bit, as /tmp is."""
    tmp = shell.dirs["TMPDIR"]
    tmp.chmod(0o1777)
    return tmp


@pytest.mark.parametrize("plant", ["made by another user", "made open by another user", "symlink", "open to all"])
def test_update_folder_that_others_control_is_passed_by(standin, shell, test_dir, plant):
    tmp = shared_temp_dir(shell)
    folder = tmp / "velmo-update"
    elsewhere = test_dir / "elsewhere"
    elsewhere.mkdir()
    if plant == "made by another user":
        subprocess.run([*NOBODY, "mkdir", "-m", "0755", "velmo-update"], cwd=tmp, check=True)
    elif plant == "made open by another user":
        subprocess.run([*NOBODY, "mkdir", "-m", "0777", "velmo-update"], cwd=tmp, check=True)
    elif plant == "symlink":
        folder.symlink_to(elsewhere, target_is_directory=True)
    else:
        folder.mkdir()
        folder.chmod(0o777)
    package = b"!<arch>\n" + os.urandom(2000)
    standin.set_scenario(download_script("velmo.deb", len(package), sign(package, test_dir / "sig"),
                                         chunks_of(package, [1000, len(package) - 1000])))
    app = shell.start()
    begun = standin.wait_report("begin", timeout=30)
    assert begun["ok"], begun
    fresh = Path(begun["value"]).parent
    assert fresh.parent == tmp and fresh.name.startswith("velmo-update-"), fresh
    st = fresh.lstat()
    assert (st.st_uid, st.st_mode & 0o7777) == (os.geteuid(), 0o700)
    assert standin.wait_report("install") == begun
    started = set_apart(Path(begun["value"]))
    assert kdx.wait_until(lambda: kdx.recorded("xdg-open"), what="xdg-open") == [[str(started)]]
    assert started.read_bytes() == package
    assert app.wait_exit(timeout=20) == 0
    assert list(elsewhere.iterdir()) == []
    if not folder.is_symlink():
        assert list(folder.iterdir()) == [], "nothing is written into a folder that is not ours"


def test_update_folder_of_our_own_is_kept(standin, shell):
    folder = update_folder(shell)
    folder.mkdir(mode=0o755)
    standin.set_scenario('kdx.invoke("velmo_update_begin", {filename: "velmo.deb"}, "begin");')
    shell.start()
    assert standin.wait_report("begin", timeout=30) == {"ok": True, "value": str(folder / "velmo.deb")}


@pytest.mark.parametrize("swap, why", [
    (True, "moved while in use"),
    (False, "{tmp} can be changed by other users"),
])
def test_a_temporary_directory_without_the_sticky_bit_cannot_redirect_the_download(standin, shell, test_dir,
                                                                                    swap, why):
    tmp = shell.dirs["TMPDIR"]
    tmp.chmod(0o777)
    package = b"!<arch>\n" + os.urandom(2000)
    begin = {"filename": "velmo.deb", "total": len(package), "signature": sign(package, test_dir / "sig")}
    standin.set_scenario(f"""
(async () => {{
  await kdx.invoke("velmo_update_begin", {json.dumps(begin)}, "begin");
  while (!(await fetch("/go")).ok) await new Promise(r => setTimeout(r, 50));
  for (const data of {json.dumps(chunks_of(package, [1000, len(package) - 1000]))})
    await kdx.invoke("velmo_update_chunk", {{data}}, "chunk");
  await kdx.invoke("velmo_update_install", {{}}, "install");
}})();
""")
    app = shell.start()
    assert standin.wait_report("begin", timeout=30) == {"ok": True, "value": str(update_folder(shell) / "velmo.deb")}
    if swap:
        # Another user renames the folder away and puts one of theirs, with a file anyone may
        # write, at its name.
        subprocess.run([*NOBODY, "sh", "-c", "mv velmo-update moved && mkdir -m 0777 velmo-update && "
                        "printf forged > velmo-update/velmo.deb && chmod 0666 velmo-update/velmo.deb"],
                       cwd=tmp, check=True)
    standin.set_page("/go", "go")
    assert [standin.wait_report("chunk")["ok"] for _ in range(2)] == [True, True]
    assert standin.wait_report("install") == {
        "ok": False, "error": f"unsafe update folder {update_folder(shell)}: {why.format(tmp=tmp)}"}
    if swap:
        assert (update_folder(shell) / "velmo.deb").read_bytes() == b"forged"
        # The chunks went to the folder that begin checked, and install found them there.
        assert [f.read_bytes() for f in (tmp / "moved").glob("verified-*/velmo.deb")] == [package]
    assert kdx.recorded("xdg-open") == []
    assert app.running()


ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"


def lenient_base64(text: str) -> bytes | None:
    """The chunk rule: tab, LF, CR and space skipped, the first "=" ends the data, leftover bits
    dropped; None for any other character before the end."""
    out, bits, count = bytearray(), 0, 0
    for ch in text:
        if ch in " \t\n\r":
            continue
        if ch == "=":
            break
        if ch not in ALPHABET:
            return None
        bits, count = ((bits << 6) | ALPHABET.index(ch)) & 0xFFFF, count + 6
        if count >= 8:
            count -= 8
            out.append((bits >> count) & 0xFF)
    return bytes(out)


def test_long_chunks_keep_the_chunk_rule(standin, shell):
    # Long enough to travel as the long message; each tail is one way a text can sit at the edge
    # of what a strict decoder accepts.
    body = base64.b64encode(os.urandom(60000)).decode()
    tails = ["", "QQ==", "QUI=", "QR==", "QUJDR", "QUJDRA", "QQ==!junk=", "QQ= =", "QUJD   ", " Q U J D",
             "\n\t QUJD\r", "QU\fJD", "QUJD\u00e9", "QU!D", "=QUJD", "QUJD\u2028", "\"QUJD\\"]
    chunks = [{"data": body + tail} for tail in tails] + [{"data": body, "other": [1, "two"]}]
    standin.set_scenario(f"""
(async () => {{
  await kdx.invoke("velmo_update_begin", {{filename: "long.AppImage"}}, "begin");
  let i = 0;
  for (const args of {json.dumps(chunks)}) await kdx.invoke("velmo_update_chunk", args, "chunk" + (i++));
}})();
""")
    shell.start()
    assert standin.wait_report("begin", timeout=30)["ok"] is True
    want, received = b"", 0
    for i, args in enumerate(chunks):
        answer = standin.wait_report(f"chunk{i}", timeout=10)
        decoded = lenient_base64(args["data"])
        if decoded is None:
            assert answer == {"ok": False, "error": "bad base64"}, (i, tails[i:i + 1])
        else:
            want += decoded
            received += len(decoded)
            assert answer == {"ok": True, "value": received}, (i, tails[i:i + 1])
    assert (update_folder(shell) / "long.AppImage").read_bytes() == want
