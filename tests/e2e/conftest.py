"""pytest fixtures of the end-to-end tests; the helpers themselves live in kdx.py.

Each test starts from a clean bed: the stand-in platform forgets its pages, scripts, requests and
reports, the record files are emptied, the Secret Service holds no item, and the shell runs in
HOME and XDG directories of the test's own. At the end of the test every process it started is
killed, also one that detached itself (a second instance, a speech process).
"""

import ctypes
import itertools
import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
import kdx  # noqa: E402

PR_SET_CHILD_SUBREAPER = 36


def _become_subreaper() -> None:
    # Orphans of the processes a test starts are re-parented here instead of to the bed's first
    # process, so that the end of the test can find and kill them.
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise kdx.BedError(f"prctl(PR_SET_CHILD_SUBREAPER): {os.strerror(ctypes.get_errno())}")


def pytest_configure(config):
    if os.environ.get("KDX_SANDBOX_DIR"):
        _become_subreaper()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    rep = outcome.get_result()
    setattr(item, "rep_" + rep.when, rep)


_test_numbers = itertools.count(1)


@pytest.fixture
def test_dir(request) -> Path:
    """A directory of this test's own inside the bed. Its name is a short number, since sockets
    may be made below it (the shell's runtime directory) and a socket path is at most 107 bytes;
    the file "test" in it names the test."""
    d = Path(kdx.bed_env("KDX_SANDBOX_DIR")) / "t" / str(next(_test_numbers))
    d.mkdir(parents=True)
    (d / "test").write_text(request.node.nodeid + "\n")
    return d


def _failed(request) -> bool:
    rep = getattr(request.node, "rep_call", None)
    return rep is not None and rep.failed


@pytest.fixture
def standin(request):
    s = kdx.StandIn()
    s.reset()
    yield s
    if _failed(request):
        # Shown by pytest with the failure only.
        print("---- stand-in requests")
        for r in s.requests():
            print(f"{r.method} {r.scheme}://{r.host}{r.path}")
        print("---- page reports")
        for r in s.reports():
            print(f"{r['key']} = {r['value']!r}  ({r['href']})")
    s.reset()


@pytest.fixture
def secrets():
    s = kdx.Secrets()
    s.clear()
    yield s


@pytest.fixture
def display():
    d = kdx.Display()
    yield d
    d.close()


@pytest.fixture(autouse=True)
def _clean_bed():
    if not os.environ.get("KDX_SANDBOX_DIR"):
        yield
        return
    kdx.clear_records()
    yield
    kdx.kill_descendants()


@pytest.fixture
def shell(request, test_dir, display, secrets):
    s = kdx.Shell(test_dir, display)
    yield s
    s.close()
    if _failed(request) and s.started:
        print(s.outputs())
