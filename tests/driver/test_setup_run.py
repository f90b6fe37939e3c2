"""The setup run as a whole: what the driver does around the package
installer, seen from outside."""
import json
import shutil
import subprocess
import threading
import time

import pytest

from conftest import BUILD_DIR, SETUP_EXE, TEST_KEY, run_setup, wine_environment, windows_path
from distribution_server import file_answer, signed_document
from sample_release import SampleRelease, distribution_payload

LAUNCHER_EXE = BUILD_DIR / "test-programs" / "sample_launcher.exe"


@pytest.fixture
def published_release(distribution_server, tmp_path):
    release = SampleRelease(tmp_path / "release", "3.1.4", LAUNCHER_EXE)
    entry = release.launcher_entry(distribution_server.url + "/files/launcher.zip")
    distribution_server.route("/api/v1/distribution",
                              signed_document(distribution_payload(entry), TEST_KEY))
    distribution_server.route("/files/launcher.zip", file_answer(str(release.archive)))
    return release


def test_setup_under_another_name_succeeds_without_copying_itself(
        tmp_path, install_dir, published_release):
    renamed = tmp_path / "bin" / "setup-download (1).exe"
    renamed.parent.mkdir()
    shutil.copy(SETUP_EXE, renamed)
    run = run_setup("--silent", "--no-shortcuts", "--install-dir", windows_path(install_dir),
                    exe=renamed)
    assert run.returncode == 0, run.stdout
    assert not (install_dir / "ZELTAR Setup.exe").exists()


def test_setup_started_from_the_installation_directory_keeps_itself(
        install_dir, published_release):
    first = run_setup("--silent", "--no-shortcuts", "--install-dir", windows_path(install_dir))
    assert first.returncode == 0, first.stdout
    installed_setup = install_dir / "ZELTAR Setup.exe"
    assert installed_setup.read_bytes() == SETUP_EXE.read_bytes()

    again = run_setup("--silent", "--no-shortcuts", "--install-dir", windows_path(install_dir),
                      exe=installed_setup)
    assert again.returncode == 0, again.stdout
    assert installed_setup.read_bytes() == SETUP_EXE.read_bytes()


def test_payload_without_launcher_fails_before_touching_the_disk(install_dir, distribution_server):
    distribution_server.route("/api/v1/distribution", signed_document(
        {"schema": 1, "purpose": "distribution"}, TEST_KEY))
    run = run_setup("--silent", "--install-dir", windows_path(install_dir))
    assert run.returncode == 1
    assert "launcher" in run.events[-1]["message"]
    assert run.events[-1]["type"] == "error"
    assert not install_dir.exists()


def test_relative_install_dir_is_taken_from_the_current_directory(
        tmp_path, published_release):
    run = run_setup("--silent", "--no-shortcuts", "--install-dir", "relative\\place",
                    cwd=tmp_path)
    assert run.returncode == 0, run.stdout
    assert (tmp_path / "relative" / "place" / "installation.json").is_file()
    record = json.loads((tmp_path / "relative" / "place" / "installation.json").read_text())
    assert record["version"] == "3.1.4"


def trickle(stop):
    """Headers at once, then one space a second until `stop`: the client
    keeps waiting for the rest without timing out."""
    def answer(exchange):
        exchange.start(200, {"Content-Type": "application/json"}, length=100_000)
        while not stop.wait(1):
            exchange.write(b" ")
            exchange.flush()
    return answer


def setup_files(directory):
    return sorted(p.name for p in directory.iterdir() if p.name.startswith("ZELTAR Setup"))


def test_installed_setup_is_replaced_while_it_runs(
        tmp_path, install_dir, distribution_server, published_release):
    first = run_setup("--silent", "--no-shortcuts", "--install-dir", windows_path(install_dir))
    assert first.returncode == 0, first.stdout
    installed_setup = install_dir / "ZELTAR Setup.exe"
    assert installed_setup.read_bytes() == SETUP_EXE.read_bytes()

    # The installed copy runs and waits for the server meanwhile; a newer
    # setup (other bytes at its end) arrives from elsewhere.
    asked = len(distribution_server.requests_for("/api/v1/distribution"))
    answer = signed_document(distribution_payload(
        published_release.launcher_entry(distribution_server.url + "/files/launcher.zip")), TEST_KEY)
    stop = threading.Event()
    distribution_server.route("/api/v1/distribution", trickle(stop), answer)
    newer = tmp_path / "downloads" / "ZELTAR Setup.exe"
    newer.parent.mkdir()
    newer.write_bytes(SETUP_EXE.read_bytes() + b"newer release")
    running = subprocess.Popen(
        ["wine", str(installed_setup), "--silent", "--no-shortcuts", "--install-dir",
         windows_path(install_dir)], env=wine_environment(), stdout=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        while len(distribution_server.requests_for("/api/v1/distribution")) == asked:
            assert running.poll() is None and time.monotonic() < deadline
            time.sleep(0.1)
        update = run_setup("--silent", "--no-shortcuts", "--install-dir",
                           windows_path(install_dir), exe=newer)
        assert running.poll() is None
    finally:
        stop.set()
        running.kill()
        running.wait()
    assert update.returncode == 0, update.stdout
    assert update.labels[-1] == "Готово. Можно открыть лаунчер."
    assert installed_setup.read_bytes() == newer.read_bytes()
    moved_aside = [name for name in setup_files(install_dir) if name != "ZELTAR Setup.exe"]
    assert len(moved_aside) == 1 and moved_aside[0].startswith("ZELTAR Setup.exe.old-"), \
        setup_files(install_dir)

    # What was moved aside no longer runs: the next run removes it.
    again = run_setup("--silent", "--no-shortcuts", "--install-dir", windows_path(install_dir),
                      exe=newer)
    assert again.returncode == 0, again.stdout
    assert setup_files(install_dir) == ["ZELTAR Setup.exe"]
    assert installed_setup.read_bytes() == newer.read_bytes()
