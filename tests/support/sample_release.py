"""A launcher release for tests and the demo: the package archive built around
the sample launcher program, and the distribution payload that names it."""
import argparse
import hashlib
import json
import pathlib
import random
import zipfile

SAMPLE_LAUNCHER = "sample_launcher.exe"


def package_files(version: str, launcher_exe: pathlib.Path) -> dict:
    """Name -> bytes of every file of a complete launcher package."""
    return {
        "ZELTAR Launcher.exe": launcher_exe.read_bytes(),
        "bootstrap.jar": b"PK\x03\x04 sample bootstrap for " + version.encode(),
        "ui/index.html": ("<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\">"
                          "<link rel=\"stylesheet\" href=\"style.css\"></head>"
                          "<body><h1>ZELTAR</h1><script src=\"app.js\"></script></body></html>"
                          ).encode(),
        "ui/app.js": b"document.body.dataset.ready = 'yes';\n",
        "ui/style.css": b"body { background: #0c1119; color: #f0f5fa; }\n",
        "launcher-release.json": json.dumps({"schema": 1, "version": version}).encode(),
    }


def evolving_package_files(version: str, launcher_exe: pathlib.Path, seed: int) -> dict:
    """A package whose versions share most bytes: files copied whole
    (the launcher, the UI, lib/same.bin), lib/data.bin with a few bytes
    changed near its end in every version (most of its chunks stay), and
    lib/fresh.bin, made from `seed`, new in every version."""
    files = package_files(version, launcher_exe)
    files["lib/same.bin"] = random.Random(1).randbytes(300 * 1024)
    data = bytearray(random.Random(2).randbytes(1024 * 1024))
    data[-5000:-4990] = version.encode().ljust(10, b"#")
    files["lib/data.bin"] = bytes(data)
    files["lib/fresh.bin"] = random.Random(seed).randbytes(150 * 1024)
    return files


def write_package(archive: pathlib.Path, files: dict) -> pathlib.Path:
    archive.parent.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as out:
        for name, data in files.items():
            out.writestr(name, data)
    return archive


def download_entry(path: pathlib.Path, url: str, **extra) -> dict:
    data = path.read_bytes()
    entry = {"url": url, "algorithm": "sha256", "hash": hashlib.sha256(data).hexdigest(),
             "size": len(data)}
    entry.update(extra)
    return entry


def distribution_payload(launcher: dict, webview2: dict = None) -> dict:
    payload = {"schema": 1, "purpose": "distribution", "launcher": launcher}
    if webview2 is not None:
        payload["webview2"] = webview2
    return payload


class SampleRelease:
    """One version of the sample launcher package, ready to serve."""

    def __init__(self, directory: pathlib.Path, version: str, launcher_exe: pathlib.Path,
                 files: dict = None):
        self.version = version
        self.files = files if files is not None else package_files(version, launcher_exe)
        self.archive = write_package(directory / f"ZELTAR-Launcher-{version}.zip", self.files)
        self.data = self.archive.read_bytes()
        self.hash = hashlib.sha256(self.data).hexdigest()
        self.size = len(self.data)

    def launcher_entry(self, url: str) -> dict:
        return download_entry(self.archive, url, version=self.version)

    @property
    def version_directory_name(self) -> str:
        return f"{self.version}-{self.hash[:12]}"


def main():
    """Writes a sample release for the demo: DIR/files/<archive> and
    DIR/payload.json naming it below BASE_URL."""
    parser = argparse.ArgumentParser(description=main.__doc__)
    parser.add_argument("--launcher", required=True, type=pathlib.Path)
    parser.add_argument("--version", required=True)
    parser.add_argument("--base-url", required=True)
    parser.add_argument("--out", required=True, type=pathlib.Path)
    args = parser.parse_args()
    release = SampleRelease(args.out / "files", args.version, args.launcher)
    entry = release.launcher_entry(f"{args.base_url}/{release.archive.name}")
    payload = distribution_payload(entry)
    (args.out / "payload.json").write_text(json.dumps(payload, indent=2) + "\n")


if __name__ == "__main__":
    main()
