"""A release's whole life against nginx serving the published layout over
HTTPS: a first installation, an update beside a launcher that keeps running,
setups killed at any point of their work, and two setups started together
(a broken release is a row of the hostile server's table)."""
import json
import os
import pathlib
import subprocess
import time

import pytest

from conftest import BUILD_DIR, TEST_KEY, run_setup, wine_environment, windows_path
from nginx_fixtures import _nginx, release_server  # noqa: F401
from published_release import publish_release, write_release
from sample_release import SampleRelease, package_files
from setup_process import InstallationSnapshot, SetupProcess, downloaded_at_least, tree_digests
from shortcut_links import desktop_link, lnk_fields, menu_link

LAUNCHER_EXE = BUILD_DIR / "test-programs" / "sample_launcher.exe"
WEBVIEW2_EXE = BUILD_DIR / "signed-programs" / "signed.exe"
READY = "Готово. Можно открыть лаунчер."
INSTALLING = "Проверяем и устанавливаем новую версию"
LOCK_MESSAGE = ("Другая копия ZELTAR уже устанавливает обновление. "
                "Повтори запуск немного позже.")


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    """Small sample packages, and "big": one that takes seconds to download
    from the rate-limited location and to unpack (many small files)."""
    directory = tmp_path_factory.mktemp("packages")
    made = {version: SampleRelease(directory / version, version, LAUNCHER_EXE)
            for version in ("1.0.0", "1.1.0")}
    files = package_files("2.0.0", LAUNCHER_EXE)
    for index in range(400):
        files[f"ui/modules/part{index // 100:02}/module{index:04}.bin"] = os.urandom(12288)
    made["big"] = SampleRelease(directory / "big", "2.0.0", LAUNCHER_EXE, files)
    return made


def publish(server, release, base_url=None):
    return publish_release(server.root, key=TEST_KEY, base_url=base_url or server.url,
                           package=release.archive, version=release.version,
                           webview2=WEBVIEW2_EXE)


def silent_setup(install_dir, *options):
    return run_setup("--silent", *options, "--install-dir", windows_path(install_dir))


def installed(install_dir, release):
    """Asserts that release is the recorded, complete installation; returns
    its version directory."""
    record = json.loads((install_dir / "installation.json").read_text(encoding="utf-8"))
    version_dir = install_dir / "versions" / release.version_directory_name
    assert record["version"] == release.version
    assert record["executable"] == windows_path(version_dir / "ZELTAR Launcher.exe")
    for name, data in release.files.items():
        assert (version_dir / name).read_bytes() == data, name
    return version_dir


def launch(version_dir, *arguments, **popen):
    """Starts the installed launcher in its own directory."""
    return subprocess.Popen(["wine", str(version_dir / "ZELTAR Launcher.exe"), *arguments],
                            cwd=version_dir, env=wine_environment(), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, **popen)


def package_requests(server):
    return [r for r in server.access_log() if r["uri"].endswith(".zip")]


def resumed_request(server, start):
    """The one package request that asked for the rest from start. nginx logs
    a request when it ends, which for a killed client is when it notices."""
    deadline = time.monotonic() + 30
    while True:
        found = [r for r in package_requests(server) if r["range"] == f"bytes={start}-"]
        if found or time.monotonic() > deadline:
            assert len(found) == 1, server.access_log()
            return found[0]
        time.sleep(0.1)


def staging_directories(install_dir):
    return sorted(p.name for p in (install_dir / "versions").glob(".staging-*"))


@pytest.fixture
def clean_shortcuts():
    for link in (desktop_link(), menu_link()):
        link.unlink(missing_ok=True)
    yield
    for link in (desktop_link(), menu_link()):
        link.unlink(missing_ok=True)


def test_install_and_update_beside_a_running_launcher(
        release_server, packages, install_dir, clean_shortcuts):
    first = packages["1.0.0"]
    publish(release_server, first)
    run = silent_setup(install_dir)
    assert run.returncode == 0, run.stdout
    assert run.labels[-1] == READY
    old_dir = installed(install_dir, first)

    # The 1.0.0 launcher keeps running, its image open, through the update.
    running = launch(old_dir, "--hold", stdin=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 60
        while not (old_dir / "launched.txt").exists():
            assert running.poll() is None, "the launcher ended early"
            assert time.monotonic() < deadline, "the launcher never started"
            time.sleep(0.1)
        old_files = tree_digests(old_dir)

        update = packages["1.1.0"]
        publish(release_server, update)
        run = silent_setup(install_dir)
        assert run.returncode == 0, run.stdout
        assert f"Скачиваем ZELTAR Launcher {update.version}" in run.labels
        new_dir = installed(install_dir, update)
        assert tree_digests(old_dir) == old_files
        assert running.poll() is None
        new_executable = windows_path(new_dir / "ZELTAR Launcher.exe")
        for link in (desktop_link(), menu_link()):
            fields = lnk_fields(link)
            assert fields["Local path"].lower() == new_executable.lower(), fields
            assert fields["Working directory"].lower() == windows_path(new_dir).lower()
    finally:
        running.stdin.close()
        assert running.wait(timeout=60) == 0
    (new_dir / "launched.txt").unlink(missing_ok=True)
    assert launch(new_dir).wait(timeout=60) == 0
    assert (new_dir / "launched.txt").read_text().startswith("cwd=")



def test_setups_killed_at_any_point_resume_and_never_damage_the_installation(
        release_server, packages, install_dir):
    publish(release_server, packages["1.0.0"])
    assert silent_setup(install_dir, "--no-shortcuts").returncode == 0
    earlier = InstallationSnapshot(install_dir)

    # A document without a content manifest: the package ZIP is downloaded,
    # as every update was before content updates.
    big = packages["big"]
    write_release(release_server.root, key=TEST_KEY, base_url=release_server.url + "/slow",
                  package=big.archive, version=big.version, webview2=WEBVIEW2_EXE)
    partial = install_dir / "cache" / f"{big.hash}.zip.part"
    options = ("--silent", "--no-shortcuts", "--install-dir", windows_path(install_dir))

    # Killed before the download, then twice during it: each run that finds
    # a partial file asks only for the rest of it.
    kept = 0
    for stop_at in (lambda e: e.get("label") == "Подключаемся к серверу ZELTAR",
                    downloaded_at_least(0.2, big.size), downloaded_at_least(0.6, big.size)):
        running = SetupProcess(*options)
        reached = running.wait_for(stop_at)
        running.kill()
        earlier.assert_unchanged()
        if kept:
            assert resumed_request(release_server, kept)["status"] == 206
        if reached["done"]:
            assert partial.stat().st_size >= reached["done"]
            kept = partial.stat().st_size
        assert kept < big.size
    assert kept >= 0.6 * big.size

    # Resumed once more, the download ends; killed while the package is unpacked.
    running = SetupProcess(*options)
    running.wait_for(lambda e: e.get("label") == INSTALLING)
    deadline = time.monotonic() + 60
    while not any((install_dir / "versions").glob(".staging-*/ui/modules/*")):
        assert running.running and time.monotonic() < deadline, "no extraction seen"
        time.sleep(0.01)
    running.kill()
    request = resumed_request(release_server, kept)
    assert (request["status"], request["sent"]) == (206, big.size - kept)
    earlier.assert_unchanged()
    assert (install_dir / "cache" / f"{big.hash}.zip").read_bytes() == big.data
    left_behind = staging_directories(install_dir)
    assert len(left_behind) == 1, left_behind  # the half-unpacked package

    # The next run unpacks the cached package again and clears what the killed one left.
    release_server.clear_access_log()
    run = silent_setup(install_dir, "--no-shortcuts")
    assert run.returncode == 0, run.stdout
    assert package_requests(release_server) == []
    installed(install_dir, big)
    assert staging_directories(install_dir) == []
    assert tree_digests(earlier.version_dir) == earlier.files


def test_two_setups_started_together_one_installs_the_other_ends_at_once(
        release_server, packages, install_dir):
    big = packages["big"]
    publish(release_server, big, base_url=release_server.url + "/slow")
    options = ("--silent", "--no-shortcuts", "--install-dir", windows_path(install_dir))
    both = [SetupProcess(*options), SetupProcess(*options)]
    try:
        # The one that loses the lock ends while the other still downloads.
        deadline = time.monotonic() + 120
        while all(p.running for p in both):
            assert time.monotonic() < deadline
            time.sleep(0.05)
        loser = next(p for p in both if not p.running)
        winner = next(p for p in both if p is not loser)
        assert loser.finish() == 1
        assert loser.events[-1] == {"type": "error", "message": LOCK_MESSAGE}
        assert winner.running
        assert winner.finish() == 0, winner.events
    finally:
        for p in both:
            if p.running:
                p.kill()
    assert winner.events[-1]["label"] == READY
    installed(install_dir, big)
    assert len(package_requests(release_server)) == 1
