"""The installed "ZELTAR Setup.exe" replaces itself, while it runs, with the
signed setup the distribution document names: only with one signed by the
same subject, never leaving a broken file under its name, and never at the
cost of the launcher installation."""
import hashlib
import subprocess
import threading
import time

import pytest

from conftest import BUILD_DIR, SETUP_EXE, TEST_KEY, run_setup, wine_environment, windows_path
from nginx_fixtures import _nginx, release_server  # noqa: F401
from published_release import publish_release, write_release
from sample_release import SampleRelease
from setup_process import SetupProcess

LAUNCHER_EXE = BUILD_DIR / "test-programs" / "sample_launcher.exe"
WEBVIEW2_EXE = BUILD_DIR / "signed-programs" / "signed.exe"
HOLD_FILE_EXE = BUILD_DIR / "test-programs" / "hold_file.exe"
READY = "Готово. Можно открыть лаунчер."
NOT_UPDATED = "Лаунчер обновлён. Копию ZELTAR Setup.exe обновить не удалось."


@pytest.fixture(scope="module")
def setups(tmp_path_factory, test_certificates):
    """The test build's setup, unsigned and signed several ways."""
    directory = tmp_path_factory.mktemp("setups")

    def signed(signer, name):
        out = directory / name
        subprocess.run(["osslsigncode", "sign", "-certs", signer.certificate, "-key", signer.key,
                        "-h", "sha256", "-in", str(SETUP_EXE), "-out", str(out)],
                       check=True, stdout=subprocess.DEVNULL)
        return out.read_bytes()

    made = {"unsigned": SETUP_EXE.read_bytes(),
            "old": signed(test_certificates.code_signing, "old.exe"),
            # A renewal of the publisher's certificate: same subject, new key.
            "new": signed(test_certificates.renewed_code_signing, "new.exe"),
            "other publisher": signed(test_certificates.other_publisher, "other.exe")}
    tampered = bytearray(made["new"])
    tampered[len(tampered) // 3] ^= 0x01  # inside the program, before its signature
    made["tampered"] = bytes(tampered)
    assert len({*made.values()}) == len(made)
    for name, data in made.items():
        (directory / f"{name}.bin").write_bytes(data)
    made["files"] = directory
    return made


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    return SampleRelease(tmp_path_factory.mktemp("package"), "1.0.0", LAUNCHER_EXE)


def setup_file(setups, name):
    return setups["files"] / f"{name}.bin"


def publish_naming_setup(release_server, package, setups, name, publish=publish_release):
    """Publishes the sample release with the document naming setups[name]."""
    return publish(release_server.root, key=TEST_KEY, base_url=release_server.url,
                   package=package.archive, version=package.version, webview2=WEBVIEW2_EXE,
                   setup=setup_file(setups, name))


def with_installed_copy(install_dir, data):
    install_dir.mkdir()
    (install_dir / "ZELTAR Setup.exe").write_bytes(data)
    return install_dir / "ZELTAR Setup.exe"


def run_installed_copy(install_dir):
    return run_setup("--silent", "--no-shortcuts", "--install-dir", windows_path(install_dir),
                     exe=install_dir / "ZELTAR Setup.exe")


def start_installed_copy(install_dir):
    return SetupProcess("--silent", "--no-shortcuts", "--install-dir", windows_path(install_dir),
                        exe=install_dir / "ZELTAR Setup.exe")


def beside(copy):
    """What sits next to the installed copy under names derived from its own."""
    return sorted(p.name for p in copy.parent.glob("ZELTAR Setup.exe?*"))


def assert_only_what_ran_is_left(copy):
    """A copy that replaced itself while it ran was moved aside and stays
    until a later run can remove it (Windows keeps a running program's file;
    Wine keeps it for a while after the program ended); nothing else is left
    beside it."""
    left = beside(copy)
    assert len(left) <= 1 and all(n.startswith("ZELTAR Setup.exe.old-") for n in left), left


class Watcher:
    """Reads the installed copy over and over while a setup runs. Every read
    must find the whole old or the whole new file; between the two renames
    of a running file's swap (moved aside, moved in) the name may be missing
    for an instant, never for longer."""

    def __init__(self, path, allowed):
        self.path, self.allowed, self.seen = path, allowed, set()
        self.longest_missing = 0.0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        missing_since = None
        while not self._stop.is_set():
            try:
                data = self.path.read_bytes()
            except FileNotFoundError:
                missing_since = missing_since or time.monotonic()
                self.longest_missing = max(self.longest_missing,
                                           time.monotonic() - missing_since)
                continue
            missing_since = None
            self.seen.add(self.allowed.get(data, "something else"))

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.seen


class HeldFile:
    """Another program holds the file open without delete sharing, as virus
    scanners do, until it is let go."""

    def __init__(self, path):
        marker = path.with_name(path.name + ".held")
        self.process = subprocess.Popen(["wine", str(HOLD_FILE_EXE), windows_path(path), "120000"],
                                        env=wine_environment(), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while not marker.exists():
            assert self.process.poll() is None and time.monotonic() < deadline, "never held"
            time.sleep(0.05)
        marker.unlink()

    def let_go(self):
        self.process.kill()
        self.process.wait(timeout=30)


def wait_for_file(path, setup):
    deadline = time.monotonic() + 120
    while not path.exists():
        assert setup.running and time.monotonic() < deadline, f"{path.name} never appeared"
        time.sleep(0.01)


def test_the_running_installed_copy_replaces_itself_and_then_leaves_itself_alone(
        release_server, setups, package, install_dir):
    copy = with_installed_copy(install_dir, setups["old"])
    payload = publish_naming_setup(release_server, package, setups, "new")
    assert payload["setup"]["size"] == len(setups["new"])

    watcher = Watcher(copy, {setups["old"]: "old", setups["new"]: "new"})
    run = run_installed_copy(install_dir)
    seen = watcher.stop()
    assert run.returncode == 0, run.stdout
    assert run.labels[-1] == READY and NOT_UPDATED not in run.labels, run.labels
    assert copy.read_bytes() == setups["new"]
    assert seen == {"old", "new"}, seen
    assert watcher.longest_missing < 0.1, watcher.longest_missing
    setup_url = payload["setup"]["url"].removeprefix(release_server.url)
    assert [r["uri"] for r in release_server.access_log()].count(setup_url) == 1

    # Now it is the named file: nothing is fetched, nothing changes.
    release_server.clear_access_log()
    run = run_installed_copy(install_dir)
    assert run.returncode == 0 and run.labels == ["Подключаемся к серверу ZELTAR", READY], run.labels
    assert copy.read_bytes() == setups["new"]
    assert_only_what_ran_is_left(copy)
    assert setup_url not in [r["uri"] for r in release_server.access_log()]


# running (and installed) copy | file the document names | served bytes spoilt | label expected
REFUSALS = {
    "wrong digest": ("old", "new", True, NOT_UPDATED),
    "unsigned file": ("old", "unsigned", False, NOT_UPDATED),
    "signed by another subject": ("old", "other publisher", False, NOT_UPDATED),
    "altered after signing": ("old", "tampered", False, NOT_UPDATED),
    "running setup unsigned": ("unsigned", "new", False, None),
}


@pytest.mark.parametrize("case", REFUSALS)
def test_refused_setups_leave_the_installed_copy_as_it_was(
        case, release_server, setups, package, install_dir):
    running, named, spoilt, label = REFUSALS[case]
    copy = with_installed_copy(install_dir, setups[running])
    # Downloads of a setup that no document names any more, whole and in part.
    cache = install_dir / "cache"
    cache.mkdir()
    for stale in ("a" * 64 + "-ZELTAR Setup.exe", "b" * 64 + "-ZELTAR Setup.exe.part"):
        (cache / stale).write_bytes(setups["old"])
    payload = publish_naming_setup(release_server, package, setups, named, publish=write_release)
    if spoilt:
        served = release_server.root / "files" / f"{payload['setup']['hash']}.exe"
        data = bytearray(served.read_bytes())
        data[len(data) // 2] ^= 0x01
        served.write_bytes(bytes(data))

    run = run_installed_copy(install_dir)
    assert run.returncode == 0, run.stdout
    assert run.labels[-1] == READY
    assert (label in run.labels) if label else (NOT_UPDATED not in run.labels), run.labels
    assert (install_dir / "installation.json").exists()
    assert copy.read_bytes() == setups[running]
    assert beside(copy) == []
    # A refused setup would be refused again: only the launcher package stays.
    package_name = hashlib.sha256(package.archive.read_bytes()).hexdigest() + ".zip"
    assert sorted(p.name for p in cache.iterdir()) == [package_name]


def test_held_and_killed_swaps_keep_a_whole_copy_and_a_later_run_finishes(
        release_server, setups, package, install_dir):
    copy = with_installed_copy(install_dir, setups["old"])
    publish_naming_setup(release_server, package, setups, "new")
    holder = HeldFile(copy)
    try:
        # Held for longer than the setup waits: it gives up, the copy stays whole.
        run = run_installed_copy(install_dir)
        assert run.returncode == 0 and run.labels[-2:] == [NOT_UPDATED, READY], run.labels
        assert copy.read_bytes() == setups["old"]
        assert beside(copy) == []

        # Killed while it waits to swap: the old copy is still whole.
        killed = start_installed_copy(install_dir)
        wait_for_file(copy.with_name("ZELTAR Setup.exe.new"), killed)
        killed.kill()
        assert copy.read_bytes() == setups["old"]
    finally:
        holder.let_go()

    # The next run finishes the update.
    run = run_installed_copy(install_dir)
    assert run.returncode == 0 and NOT_UPDATED not in run.labels, run.labels
    assert copy.read_bytes() == setups["new"]
    assert_only_what_ran_is_left(copy)

    # Held only for a moment of the swap: still replaced. The document names
    # the older setup now, and the publisher's word is followed.
    publish_naming_setup(release_server, package, setups, "old")
    holder = HeldFile(copy)
    try:
        waiting = start_installed_copy(install_dir)
        wait_for_file(copy.with_name("ZELTAR Setup.exe.new"), waiting)
    finally:
        holder.let_go()
    assert waiting.finish() == 0, waiting.events
    assert NOT_UPDATED not in [e.get("label") for e in waiting.events], waiting.events
    assert copy.read_bytes() == setups["old"]
    assert_only_what_ran_is_left(copy)
