"""The distribution key changes without stranding players, against nginx
serving what zeltar-publish releases: installations whose setup trusts only
the old key replace it, by a document the old key signed, with a setup that
trusts both; they then install a release the new key signed, and take the
setup that trusts the new key alone. An installation that ran no setup
during the change refuses the new key's document with its error line and
keeps its launcher, until the player runs the current setup."""
import concurrent.futures
import subprocess

import pytest

from conftest import BUILD_DIR, NEXT_KEY, TEST_KEY, run_setup, windows_path
from distribution_server import publisher_tool
from key_rotation import signed_setups
from nginx_fixtures import _nginx, release_server  # noqa: F401
from sample_release import SampleRelease
from setup_process import InstallationSnapshot

LAUNCHER_EXE = BUILD_DIR / "test-programs" / "sample_launcher.exe"
WEBVIEW2_EXE = BUILD_DIR / "signed-programs" / "signed.exe"
READY = "Готово. Можно открыть лаунчер."
NOT_UPDATED = "Лаунчер обновлён. Копию ZELTAR Setup.exe обновить не удалось."
REFUSED = {"type": "error", "message": "The server signature is invalid"}


@pytest.fixture(scope="module")
def setups(tmp_path_factory, test_certificates):
    return signed_setups(tmp_path_factory.mktemp("setups"), test_certificates.code_signing)


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    directory = tmp_path_factory.mktemp("packages")
    return {version: SampleRelease(directory / version, version, LAUNCHER_EXE)
            for version in ("1.0.0", "1.1.0")}


def release(server, package, key, setup, *options):
    """One step of the publisher's guide: zeltar-publish release."""
    done = subprocess.run([str(publisher_tool()), "release", "--package", str(package.archive),
                           "--version", package.version, "--webview2", str(WEBVIEW2_EXE),
                           "--key", str(key), "--base-url", server.url, "--out", str(server.root),
                           "--setup", str(setup), *map(str, options)],
                          capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=300)
    assert done.returncode == 0, done.stderr


def installed_copy(install_dir, setup):
    install_dir.mkdir()
    copy = install_dir / "ZELTAR Setup.exe"
    copy.write_bytes(setup.read_bytes())
    return copy


def run_installed_copy(install_dir):
    return run_setup("--silent", "--no-shortcuts", "--install-dir", windows_path(install_dir),
                     exe=install_dir / "ZELTAR Setup.exe")


def run_downloaded(setup, install_dir):
    """The setup a player downloads and starts from elsewhere."""
    return run_setup("--silent", "--no-shortcuts", "--install-dir", windows_path(install_dir),
                     exe=setup)


def at_once(*runs):
    """Runs independent setups side by side; returns their results in order."""
    with concurrent.futures.ThreadPoolExecutor(len(runs)) as pool:
        return [future.result() for future in [pool.submit(*run) for run in runs]]


def recorded_version(install_dir):
    return InstallationSnapshot(install_dir).version


def test_installations_follow_the_change_of_key_and_one_that_skipped_it_is_refused(
        release_server, setups, packages, tmp_path):
    follower, skipper = tmp_path / "follower", tmp_path / "skipper"
    follower_copy = installed_copy(follower, setups["A"])
    skipper_copy = installed_copy(skipper, setups["A"])
    old, new = packages["1.0.0"], packages["1.1.0"]
    downloads = tmp_path / "downloads"
    downloads.mkdir()

    # Before the change: the skipper installs, and then runs no setup until
    # the change is over.
    release(release_server, old, TEST_KEY, setups["A"])
    run = run_installed_copy(skipper)
    assert run.returncode == 0 and run.labels[-1] == READY, run.stdout
    skipped = InstallationSnapshot(skipper)

    # Step 1: setups that trust both keys, the document still signed with the old one.
    release(release_server, old, TEST_KEY, setups["A+B"], "--next-key", NEXT_KEY)
    run = run_installed_copy(follower)
    assert run.returncode == 0 and run.labels[-1] == READY and NOT_UPDATED not in run.labels, \
        run.stdout
    assert follower_copy.read_bytes() == setups["A+B"].read_bytes()
    assert recorded_version(follower) == old.version

    # Step 2: the new key signs a new release. The follower installs it; the
    # skipper's setup trusts the old key alone and refuses the document.
    release(release_server, new, NEXT_KEY, setups["A+B"])
    followed, refused = at_once((run_installed_copy, follower), (run_installed_copy, skipper))
    assert followed.returncode == 0 and followed.labels[-1] == READY, followed.stdout
    assert recorded_version(follower) == new.version
    assert refused.returncode == 1 and refused.events[-1] == REFUSED, refused.stdout
    skipped.assert_unchanged()
    assert skipper_copy.read_bytes() == setups["A"].read_bytes()

    # Step 3: setups that trust the new key alone. The follower takes one;
    # the skipper comes back with the setup the player downloads now.
    release(release_server, new, NEXT_KEY, setups["B"])
    current = downloads / "ZELTAR Setup.exe"
    current.write_bytes(setups["B"].read_bytes())
    followed, rescued = at_once((run_installed_copy, follower), (run_downloaded, current, skipper))
    for run in (followed, rescued):
        assert run.returncode == 0 and run.labels[-1] == READY and NOT_UPDATED not in run.labels, \
            run.stdout
    for install_dir in (follower, skipper):
        assert recorded_version(install_dir) == new.version
        assert (install_dir / "ZELTAR Setup.exe").read_bytes() == setups["B"].read_bytes()
