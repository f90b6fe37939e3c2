"""The setup run as a whole: what the driver does around the package
installer, seen from outside."""
import json
import shutil
import subprocess
import threading
import time

import pytest

from conftest import BUILD_DIR, SETUP_EXE, TEST_KEY, run_setup, wine_environment, windows_path
from distribution_server import file_answer, json_answer, sign_payload, signed_document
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


def forged_document():
    """A document whose signature is a valid one of other bytes."""
    def payload(value):
        return json.dumps({"schema": 1, "purpose": "distribution", "value": value}).encode()
    envelope = sign_payload(payload(1), TEST_KEY)
    envelope["signature"] = sign_payload(payload(2), TEST_KEY)["signature"]
    return json_answer(envelope)


# A swap of the installed setup stopped between its two moves (the copy
# moved aside, the new one beside it, nothing under its name), then a run
# that fails before it knows the document. The new copy comes back only when
# it is the setup beside the running one, byte for byte.
# document answer | its error line | the new copy | what comes back
STOPPED_SWAP_THEN_EARLY_FAILURE = {
    "server unavailable": (lambda: lambda exchange: exchange.drop(),
                           "Server is unavailable. Check your connection.", "torn", "old"),
    "document refused": (forged_document, "The server signature is invalid", "running",
                         "running"),
}


@pytest.mark.parametrize("case", STOPPED_SWAP_THEN_EARLY_FAILURE)
def test_a_run_that_fails_early_after_a_stopped_swap_leaves_a_whole_setup_copy(
        case, install_dir, distribution_server):
    answer, message, coming_in, restored = STOPPED_SWAP_THEN_EARLY_FAILURE[case]
    running = SETUP_EXE.read_bytes()  # the setup beside the running one is itself
    copies = {"old": b"MZ the setup installed before, whole", "running": running,
              "torn": running[:len(running) // 2]}
    install_dir.mkdir()
    (install_dir / "ZELTAR Setup.exe.old-0a1b2c").write_bytes(copies["old"])
    (install_dir / "ZELTAR Setup.exe.new").write_bytes(copies[coming_in])
    distribution_server.route("/api/v1/distribution", answer())

    run = run_setup("--silent", "--no-shortcuts", "--install-dir", windows_path(install_dir))
    assert run.returncode == 1, run.stdout
    assert run.events[-1] == {"type": "error", "message": message}
    assert (install_dir / "ZELTAR Setup.exe").read_bytes() == copies[restored]
