"""One verdict from both sides: each release input below is given to
`zeltar-publish release` and, as a signed document naming the same package,
to the setup under Wine. What the publisher refuses, every player's setup
refuses; what the setup installs, the publisher accepts."""
import hashlib
import json
import os
import pathlib
import struct
import subprocess
import warnings
import zipfile

import pytest

from conftest import BUILD_DIR, TEST_KEY, run_setup, windows_path
from distribution_server import file_answer, signed_document
from sample_release import distribution_payload, package_files

TOOL = pathlib.Path(os.environ.get("ZELTAR_HOST_TOOLS_DIR", "build/host")) / "zeltar-publish"
LAUNCHER_EXE = BUILD_DIR / "test-programs" / "sample_launcher.exe"
WEBVIEW2 = BUILD_DIR / "signed-programs" / "signed.exe"
VERSION = "5.2.0"
OTHER_MANIFEST = json.dumps({"schema": 1, "version": "5.2.1"}).encode()


def write_zip(path: pathlib.Path, entries) -> pathlib.Path:
    """entries: (name, bytes) in archive order; names ending in "/" are folders.
    Two entries may share a name, as they may in any archive."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # zipfile warns of a repeated name
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
            for name, data in entries:
                archive.writestr(name, data)
    return path


def complete(**replace):
    """The package's entries, some renamed: {old name: new name}."""
    return [(replace.get(name, name), data)
            for name, data in package_files(VERSION, LAUNCHER_EXE).items()]


def central_headers(data: bytes):
    """Offsets of the central directory headers, in order."""
    end = data.rindex(b"PK\x05\x06")
    count, size, offset = struct.unpack_from("<HII", data, end + 10)
    positions = []
    for _ in range(count):
        assert data[offset:offset + 4] == b"PK\x01\x02"
        positions.append(offset)
        names, extras, comments = struct.unpack_from("<HHH", data, offset + 28)
        offset += 46 + names + extras + comments
    return positions


def with_empty_deflated_entry(path):
    """A deflated entry holding no compressed byte at all, as some writers
    store an empty file."""
    write_zip(path, complete())
    with zipfile.ZipFile(path, "a", zipfile.ZIP_STORED) as archive:
        archive.writestr("empty.txt", b"")
    data = bytearray(path.read_bytes())
    local = data.rindex(b"PK\x03\x04")
    last = central_headers(bytes(data))[-1]
    assert struct.unpack_from("<II", data, local + 18) == (0, 0)  # no bytes, stored
    struct.pack_into("<H", data, local + 8, 8)
    struct.pack_into("<H", data, last + 10, 8)
    path.write_bytes(bytes(data))
    return path


def cut_short(path):
    data = write_zip(path, complete()).read_bytes()
    path.write_bytes(data[:-2])
    return path


def extra_field_past_the_end(path):
    """The last central header declares an extra field that runs past the end
    of the file: its one block skips over the end record, and four more bytes
    are declared than the file holds."""
    data = bytearray(write_zip(path, complete()).read_bytes())
    last = central_headers(bytes(data))[-1]
    names, extras, comments = struct.unpack_from("<HHH", data, last + 28)
    assert extras == 0 and comments == 0
    block = struct.pack("<HH", 0xCAFE, 22)  # 22: the end record's size
    insert_at = last + 46 + names
    data[insert_at:insert_at] = block
    struct.pack_into("<H", data, last + 30, len(block) + 22 + 4)
    end = data.rindex(b"PK\x05\x06")
    size = struct.unpack_from("<I", data, end + 12)[0]
    struct.pack_into("<I", data, end + 12, size + len(block))
    path.write_bytes(bytes(data))
    return path


def plain(path, entries):
    return write_zip(path, entries)


ROWS = [
    # (name, package maker, port of the base URL or None, accepted?, the setup's message)
    ("complete package", lambda p: plain(p, complete()), None, True, None),
    ("manifest, then its name in capitals naming another version",
     lambda p: plain(p, complete() + [("LAUNCHER-RELEASE.JSON", OTHER_MANIFEST)]), None, False,
     "Launcher package version does not match the signed catalog"),
    ("manifest of another version, then its name in capitals naming this one",
     lambda p: plain(p, [("launcher-release.json", OTHER_MANIFEST)] + complete(
         **{"launcher-release.json": "LAUNCHER-RELEASE.JSON"})), None, True, None),
    ("a required file named with a backslash",
     lambda p: plain(p, complete(**{"ui/app.js": "ui\\app.js"})), None, True, None),
    ("a folder written with backslashes over a required file",
     lambda p: plain(p, complete() + [("ui\\app.js/", b"")]), None, False,
     "Archive names one item as a file and as a folder"),
    ("a file where a later entry needs a folder",
     lambda p: plain(p, [("ui", b"file")] + complete()), None, False,
     "Archive names one item as a file and as a folder"),
    ("a deflated entry of no compressed bytes", with_empty_deflated_entry, None, True, None),
    ("an archive cut short by two bytes", cut_short, None, False, "Invalid ZIP archive"),
    ("the last central header's extra field past the end", extra_field_past_the_end, None, False,
     "Cannot inspect archive"),
    ("a base URL port above 65535", lambda p: plain(p, complete()), 70000, False,
     "Untrusted download URL"),
]


def publisher_verdict(package, port, out):
    base_url = f"https://127.0.0.1:{port}" if port else "https://127.0.0.1:1"
    result = subprocess.run(
        [str(TOOL), "release", "--package", str(package), "--version", VERSION,
         "--webview2", str(WEBVIEW2), "--key", TEST_KEY, "--base-url", base_url,
         "--out", str(out)],
        capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=300)
    assert result.returncode in (0, 1), result.stderr
    return result.returncode == 0, result.stderr


def setup_verdict(package, port, server, install_dir):
    data = package.read_bytes()
    name = f"{hashlib.sha256(data).hexdigest()}.zip"
    base_url = f"https://127.0.0.1:{port}" if port else server.url
    entry = {"url": f"{base_url}/files/{name}", "algorithm": "sha256",
             "hash": hashlib.sha256(data).hexdigest(), "size": len(data), "version": VERSION}
    server.route("/api/v1/distribution", signed_document(distribution_payload(entry), TEST_KEY))
    server.route(f"/files/{name}", file_answer(str(package)))
    run = run_setup("--silent", "--no-shortcuts", "--install-dir", windows_path(install_dir))
    assert run.returncode in (0, 1), run.stdout
    if run.returncode == 0:
        record = json.loads((install_dir / "installation.json").read_text(encoding="utf-8"))
        assert record["version"] == VERSION
        return True, None
    assert run.events[-1]["type"] == "error", run.stdout
    return False, run.events[-1]["message"]


@pytest.mark.parametrize("name, make, port, accepted, setup_message", ROWS,
                         ids=[row[0] for row in ROWS])
def test_the_publisher_and_the_setup_give_one_verdict(
        tmp_path, distribution_server, install_dir, name, make, port, accepted, setup_message):
    package = make(tmp_path / "package.zip")
    published, refusal = publisher_verdict(package, port, tmp_path / "out")
    assert published == accepted, refusal
    if not accepted:
        assert setup_message in refusal, refusal
        assert not (tmp_path / "out").exists()
    installed, message = setup_verdict(package, port, distribution_server, install_dir)
    assert installed == accepted, message
    if not accepted:
        assert message == setup_message
