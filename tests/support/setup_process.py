"""A silent setup running in the background, read line by line as it
reports, so that a test can stop it at a chosen point of its work; a
snapshot of an installation to prove later that nothing of it changed; and
copies of an installation to start several runs from."""
import hashlib
import json
import pathlib
import queue
import shutil
import subprocess
import threading
import time

from conftest import SETUP_EXE, wine_environment
from wine_paths import windows_path


class SetupProcess:
    def __init__(self, *arguments, exe=None):
        # `wine` ends in an exec of the loader, so this process is the setup
        # itself: killing it is killing the Windows program.
        self.process = subprocess.Popen(["wine", str(exe or SETUP_EXE), *arguments],
                                        env=wine_environment(), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.events = []
        self._lines = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.process.stdout:
            self._lines.put(json.loads(line.decode("utf-8")))
        self._lines.put(None)

    def _next(self, deadline):
        try:
            return self._lines.get(timeout=max(0.0, deadline - time.monotonic()))
        except queue.Empty:
            return None

    def wait_for(self, predicate, timeout=120) -> dict:
        """Reads events until one satisfies predicate; fails when the setup
        ends or the time runs out first."""
        deadline = time.monotonic() + timeout
        while True:
            event = self._next(deadline)
            if event is None:
                raise AssertionError(f"never reported the awaited step; saw {self.events}")
            self.events.append(event)
            if predicate(event):
                return event

    def kill(self):
        self.process.kill()
        self.process.wait(timeout=30)
        self._reader.join(timeout=30)

    def finish(self, timeout=180) -> int:
        """Waits for the end; returns the exit code with every event read."""
        code = self.process.wait(timeout=timeout)
        self._reader.join(timeout=30)
        while True:
            event = self._lines.get_nowait() if not self._lines.empty() else None
            if event is None:
                return code
            self.events.append(event)

    @property
    def running(self) -> bool:
        return self.process.poll() is None


def downloaded_at_least(fraction: float, total: int):
    """Predicate: a download progress line at or past fraction of total."""
    def reached(event):
        return (event.get("label", "").startswith("Скачиваем ZELTAR Launcher")
                and event["total"] == total and event["done"] >= fraction * total)
    return reached


def tree_digests(directory: pathlib.Path) -> dict:
    """Relative path -> SHA-256 of every file below directory."""
    return {path.relative_to(directory).as_posix(): hashlib.sha256(path.read_bytes()).hexdigest()
            for path in sorted(directory.rglob("*")) if path.is_file()}


def copy_installation(source: pathlib.Path, target: pathlib.Path) -> pathlib.Path:
    """A copy of an installation of one version whose record names the copy;
    returns the copy's version directory."""
    shutil.copytree(source, target, symlinks=True)
    record_path = target / "installation.json"
    record = json.loads(record_path.read_text(encoding="utf-8"))
    version_dir = next((target / "versions").iterdir())
    record["executable"] = windows_path(version_dir / "ZELTAR Launcher.exe")
    record_path.write_text(json.dumps(record, indent=2, ensure_ascii=False), encoding="utf-8")
    return version_dir


class InstallationSnapshot:
    """The record and the recorded version directory of an installation."""

    def __init__(self, install_dir: pathlib.Path):
        self.install_dir = install_dir
        self.record_bytes = (install_dir / "installation.json").read_bytes()
        record = json.loads(self.record_bytes)
        self.version = record["version"]
        self.version_dir = install_dir / "versions" / pathlib.PureWindowsPath(
            record["executable"]).parent.name
        self.files = tree_digests(self.version_dir)

    def assert_unchanged(self):
        assert (self.install_dir / "installation.json").read_bytes() == self.record_bytes
        assert tree_digests(self.version_dir) == self.files
