"""Shared fixtures of the process tests: run the real "ZELTAR Setup.exe"
under the build tree's Wine prefix and read what it writes."""
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import urllib.parse
import uuid

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parent / "support"))
from distribution_server import DistributionServer  # noqa: E402
from test_certificates import ensure_test_certificates  # noqa: E402
from wine_paths import windows_path  # noqa: E402,F401
from x_display import private_x_display  # noqa: E402

BUILD_DIR = pathlib.Path(os.environ.get("ZELTAR_BUILD_DIR", "build/test")).resolve()
SETUP_EXE = pathlib.Path(os.environ.get("ZELTAR_SETUP_EXE", BUILD_DIR / "ZELTAR Setup.exe"))
WINEPREFIX = pathlib.Path(os.environ.get("WINEPREFIX", BUILD_DIR / "wineprefix"))
CONFIGURATION = json.loads(pathlib.Path(
    os.environ.get("ZELTAR_CONFIG", BUILD_DIR / "keys" / "configuration.json")).read_text())
# The private key whose public half the test build trusts.
TEST_KEY = os.environ.get("ZELTAR_TEST_KEY") or str(BUILD_DIR / "keys" / "distribution.pem")
# The second key of the key rotation tests, and the setups built to trust it
# (test-setups/both-keys beside the test key, test-setups/next-key alone).
NEXT_KEY = os.environ.get("ZELTAR_TEST_NEXT_KEY") or str(BUILD_DIR / "keys" / "next.pem")
TEST_SETUPS = pathlib.Path(os.environ.get("ZELTAR_TEST_SETUPS", BUILD_DIR / "test-setups"))


def wine_environment(extra=None):
    env = dict(os.environ)
    env.setdefault("WINEPREFIX", str(WINEPREFIX))
    env["WINEDEBUG"] = "-all"
    env["WINEDLLOVERRIDES"] = "mscoree=;mshtml="
    env.update(extra or {})
    return env



class SetupRun:
    def __init__(self, completed: subprocess.CompletedProcess):
        self.returncode = completed.returncode
        self.stdout = completed.stdout
        self.lines = completed.stdout.decode("utf-8").splitlines(keepends=True)

    @property
    def events(self):
        return [json.loads(line) for line in self.lines]

    @property
    def labels(self):
        return [event["label"] for event in self.events if event["type"] == "setup-progress"]


def run_setup(*arguments, exe=None, cwd=None, timeout=300, env=None) -> SetupRun:
    # Output goes to files and the run ends when the setup does: Wine may start
    # its desktop process from the setup, and that process inherits the
    # setup's handles and lives on while another program (a running launcher)
    # uses the desktop, so pipes would stay open long after the setup ended.
    command = ["wine", str(exe or SETUP_EXE), *arguments]
    with tempfile.TemporaryFile() as stdout, tempfile.TemporaryFile() as stderr:
        process = subprocess.Popen(command, cwd=cwd, env=wine_environment(env),
                                   stdout=stdout, stderr=stderr)
        try:
            returncode = process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            raise
        stdout.seek(0)
        stderr.seek(0)
        completed = subprocess.CompletedProcess(command, returncode, stdout.read(), stderr.read())
    return SetupRun(completed)


def run_link_cases(unittests, fixture, expected_tests: int):
    """Runs the *ThroughLinks* cases of a unit-test program against links
    made here: Wine cannot make links from a Windows program, but it reports
    Unix links as Windows ones."""
    run_fixture_cases(unittests, "*ThroughLinks*", "ZELTAR_LINK_FIXTURE", fixture,
                      expected_tests)


def run_fixture_cases(unittests, pattern: str, variable: str, fixture, expected_tests: int):
    """Runs the cases of a unit-test program that `pattern` selects against
    a fixture made here, which Windows programs under Wine cannot make; the
    environment `variable` names it. Every selected case must run and pass."""
    completed = subprocess.run(
        ["wine", str(unittests), f"--gtest_filter={pattern}"],
        env=wine_environment({variable: windows_path(fixture)}),
        capture_output=True, timeout=120)
    output = completed.stdout.decode(errors="replace")
    assert completed.returncode == 0, output
    passed = "1 test" if expected_tests == 1 else f"{expected_tests} tests"
    assert f"[  PASSED  ] {passed}." in output, output
    assert "SKIPPED" not in output, output


@pytest.fixture
def install_dir(tmp_path):
    """A fresh installation directory, given to the setup as a Windows path."""
    path = tmp_path / f"install-{uuid.uuid4().hex[:8]}"
    return path


@pytest.fixture(scope="session")
def x_display():
    """A private X server (Xvfb) for windows under test; yields its DISPLAY."""
    with private_x_display() as display:
        yield display


@pytest.fixture(scope="session")
def test_certificates():
    """Root (trusted by the test prefix), server and untrusted certificates."""
    return ensure_test_certificates(BUILD_DIR / "certificates")


@pytest.fixture(scope="session")
def _configured_server(test_certificates):
    server = urllib.parse.urlsplit(CONFIGURATION["server"])
    certificate = test_certificates.server if server.scheme == "https" else None
    with DistributionServer(server.port, certificate, server.hostname) as running:
        yield running


@pytest.fixture
def distribution_server(_configured_server):
    """The distribution server at the address compiled into the test build,
    with no routes and an empty request record."""
    _configured_server.reset()
    yield _configured_server
    _configured_server.reset()
