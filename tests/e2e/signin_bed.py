"""Shared pieces of the shared sign-in end-to-end tests: the record in the Secret Service, the
sign-in directory with its lock and marker, and the sign-in log lines of a running shell."""

import json
import os
from pathlib import Path

VAULT = {"service": "org.velmo.desktop.signin", "username": "shared"}
TOKEN = "refresh-0123456789abcdef"
LOG = "[velmo-signin] "


def record_text(user_id="user-1", token=TOKEN, updated_at=5) -> str:
    return json.dumps({"v": 1, "user_id": user_id, "refresh_token": token, "updated_at": updated_at},
                      separators=(",", ":"))


RECORD = record_text()


def store_record(secrets, text=RECORD) -> None:
    secrets.store(text, label="shared sign-in", **VAULT)


def stored(secrets) -> list:
    return [s for _, s in secrets.items(**VAULT)]


def stored_record(secrets) -> dict | None:
    texts = stored(secrets)
    assert len(texts) <= 1, texts
    return json.loads(texts[0]) if texts else None


def _fnv1a_low32(text: bytes) -> int:
    h = 0x84222325
    for b in text:
        h = ((h ^ b) * 0x1B3) & 0xFFFFFFFF
    return h


def signin_dir(shell) -> Path:
    """The directory the shell derives from the test's HOME and XDG_RUNTIME_DIR."""
    home = str(shell.dirs["HOME"]).encode()
    return shell.dirs["XDG_RUNTIME_DIR"] / ("velmo-signin-%08x" % _fnv1a_low32(home))


def tmpdir_signin_dir(shell) -> Path:
    """The directory the shell derives when XDG_RUNTIME_DIR is unset: in the shared TMPDIR,
    under a name that any local user can compute."""
    home = str(shell.dirs["HOME"]).encode()
    return shell.dirs["TMPDIR"] / ("velmo-signin-%08x" % _fnv1a_low32(home))


def marker(d: Path) -> int | None:
    p = d / "signed-out-at"
    return int(p.read_text()) if p.exists() else None


def hold_lock(d: Path) -> Path:
    """A live sibling's fresh lock: this test process's id."""
    d.mkdir(mode=0o700, parents=True, exist_ok=True)
    lock = d / "device.lock"
    lock.write_text(f"{os.getpid()}\n")
    return lock


def log_lines(proc) -> list[str]:
    """The sign-in log lines of a shell, without their prefix."""
    return [l[len(LOG):] for l in proc.stderr.splitlines() if l.startswith(LOG)]
