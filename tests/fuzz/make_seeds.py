"""Writes the committed seed inputs of every fuzz target (tests/fuzz/corpus/
<target>/seed-*) from the project's own fixtures: the sample release's
package files and payload, the edge cases of the rule tables. Run it again
after changing a fixture; inputs that once found a fault are kept by hand
beside the seeds and are never written here.

The content manifests are the publisher's own: given
`--publisher TOOL WEBVIEW2 KEY` (zeltar-publish, a signed WebView2 stand-in
and a distribution key, as a test build holds them: <build>/host/zeltar-publish,
<build>/signed-programs/signed.exe, <build>/keys/distribution.pem) it
publishes two versions of a small launcher and keeps their manifests;
without it those seeds stay as they are."""
import hashlib
import json
import pathlib
import random
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "support"))
import sample_release  # noqa: E402

CORPUS = HERE / "corpus"
VERSION = "1.0.0"
FILE_SEPARATOR = b"\n=zeltar-file=\n"
SERVER = "https://127.0.0.1:48443"


def write(target, name, data):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    (folder / f"seed-{name}").write_bytes(data)


def package_files(version=VERSION):
    launcher = HERE / "sample-launcher.bin"
    launcher.write_bytes(b"MZ sample launcher")
    try:
        return sample_release.package_files(version, launcher)
    finally:
        launcher.unlink()


def package_zip(files, method=zipfile.ZIP_DEFLATED):
    import io
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", method) as archive:
        for name, data in files.items():
            # A fixed time, so that writing the seeds again changes nothing.
            archive.writestr(zipfile.ZipInfo(name, (2026, 1, 1, 0, 0, 0)), data, method)
    return out.getvalue()


def raw_deflate(data, level):
    compressor = zlib.compressobj(level, zlib.DEFLATED, -15)
    return compressor.compress(data) + compressor.flush()


def entry_record(name, size, directory=False, attributes=0):
    raw = name.encode()
    return (struct.pack("<BIQH", 1 if directory else 0, attributes, size, len(raw)) + raw)


def spec(data, url, **extra):
    entry = {"url": url, "algorithm": "sha256", "hash": hashlib.sha256(data).hexdigest(),
             "size": len(data)}
    entry.update(extra)
    return entry


def content_manifests(tool, webview2, key):
    """The manifests `zeltar-publish release` writes for two versions of a
    launcher with files of several chunks, an empty file, a folder and a
    file that changes between them."""
    noise = random.Random(7)
    base = dict(package_files("3.0.0"))
    del base["launcher-release.json"]
    base.update({"lib/game-data.bin": noise.randbytes(600 * 1024),
                 "lib/Runtime.dll": b"MZ" + bytes(300 * 1024),
                 "ui/locale/ru.json": json.dumps({"play": "Играть"}, ensure_ascii=False).encode(),
                 "logs/.keep": b""})
    manifests = []
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        out = work / "out"
        for version, changes in (("3.0.0", {}), ("3.1.0", {"ui/app.js": b"// 3.1.0\n"})):
            folder = work / version
            for name, data in dict(base, **changes).items():
                (folder / name).parent.mkdir(parents=True, exist_ok=True)
                (folder / name).write_bytes(data)
            (folder / "plugins").mkdir()
            subprocess.run([tool, "release", "--package", folder, "--version", version,
                            "--webview2", webview2, "--key", key, "--base-url", SERVER,
                            "--out", out, "--json"], check=True, capture_output=True)
        # Served as one raw deflate stream each.
        for path in sorted((out / "files").glob("*.json.deflate")):
            manifests.append(path.read_bytes())
    return manifests


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--publisher":
        for i, stored in enumerate(content_manifests(*sys.argv[2:])):
            write("content_manifest", f"published-{i}", zlib.decompress(stored, -zlib.MAX_WBITS))
            write("content_manifest", f"stored-{i}", stored)
    files = package_files()
    package = package_zip(files)

    # The published manifests (their text), with nothing, a quarter, a half and three
    # quarters of their files and chunks on disk and in the cache.
    for path in sorted((CORPUS / "content_manifest").glob("seed-published-*")):
        for odds in (0x00, 0x15, 0x2a, 0x3f):
            write("content_plan", f"{path.name[5:]}-{odds:02x}",
                  struct.pack("<QB", 2026, odds) + path.read_bytes())

    names = list(files) + ["a/b/c.txt", "a\\b\\c.txt", "a//b", "ui\\app.js/", ".hidden",
                           "versions/1.0.0-0123456789ab/ZELTAR Launcher.exe", "ui/лаунчер.txt",
                           "nul", "Com1.txt", "CONIN$", "../evil.exe", "C:/x", "\\\\server\\share\\a",
                           "name.", "a<b", "a\tb"]
    for i, name in enumerate(names):
        write("install_path_name", f"{i:02d}", name)

    records = b"".join(entry_record(n, len(d)) for n, d in files.items())
    write("archive_entry", "package", struct.pack("<I", len(files))[:3] + records)
    write("archive_entry", "folders", struct.pack("<I", 3)[:3] + entry_record("ui/", 0, True)
          + entry_record("bin/a.dll", 7) + entry_record("bin/", 0, True))
    write("archive_entry", "link", struct.pack("<I", 1)[:3]
          + entry_record("ui/link", 4, attributes=0o120777 << 16))
    two_gib = 2 ** 31
    write("archive_entry", "budget", struct.pack("<I", 4)[:3]
          + b"".join(entry_record(f"big{i}", two_gib) for i in range(3)) + entry_record("x", 1))
    write("archive_entry", "too-many", struct.pack("<I", 65537)[:3])

    for i, version in enumerate(["1.2.3", "0.0.0", "1.2.3-beta.1", "1.2.3-rc-1+abc",
                                 "1.2.3+build.007", "1.2.3-0a", "4294967295.0.0",
                                 "1.2.3-beta.01", "01.2.3", "v1.2.3", "1.2.3-a..b"]):
        write("launcher_version", f"{i:02d}", version)

    launcher = spec(package, f"{SERVER}/files/package.zip", version=VERSION)
    webview2 = spec(b"MZ webview2", f"{SERVER}/files/webview2.exe")
    write("launcher_entry", "sample", json.dumps(launcher))
    write("download_specification", "launcher", json.dumps(launcher))
    write("download_specification", "webview2-sha1",
          json.dumps(dict(webview2, algorithm="sha1",
                          hash=hashlib.sha1(b"MZ webview2").hexdigest())))
    write("download_specification", "range", b"R" + struct.pack("<QQ", 1000, 5000) + b"4999")

    manifest = files["launcher-release.json"]
    write("release_manifest", "sample", VERSION.encode() + b"\n" + manifest)
    write("release_manifest", "extra-member", b"1.2.3-beta.1\n"
          + json.dumps({"schema": 1, "version": "1.2.3-beta.1", "channel": "stable"}).encode())

    payload = sample_release.distribution_payload(launcher, webview2)
    payload["sequence"] = 1797422400
    payload["expires"] = "2027-03-01T00:00:00Z"
    header = struct.pack("<QQ", 1797422399, 1797422400)
    write("document_freshness", "payload", header + json.dumps(payload).encode())
    write("document_freshness", "time", header + b"2000-02-29T12:34:56Z")

    write("signed_payload", "payload", b"P" + json.dumps(payload).encode())
    write("signed_payload", "envelope", b"E" + json.dumps({"payload": "eyJzY2hlbWEiOjF9",
                                                           "signature": "AAAA"}).encode())

    write("package_archive", "deflated", package)
    write("package_archive", "stored", package_zip(files, zipfile.ZIP_STORED))

    for name, data in files.items():
        if name.startswith("ui/") or name == "launcher-release.json":
            stem = name.replace("/", "-")
            write("package_inflate", f"{stem}-fast", raw_deflate(data, 1))
            write("package_inflate", f"{stem}-best", raw_deflate(data, 9))
    write("package_inflate", "empty-stream", raw_deflate(b"", 9))

    template = {"schema": 1, "purpose": "distribution", "sequence": 1797422400,
                "launcher": {"version": VERSION, "url": f"{SERVER}/files/@FILE1@",
                             "algorithm": "sha256", "hash": "@FILE1_HASH@", "size": 0},
                "webview2": {"url": f"{SERVER}/files/@FILE2@", "algorithm": "sha256",
                             "hash": "@FILE2_HASH@", "size": 0}}
    text = json.dumps(template).replace('"size": 0}, "webview2"', '"size": @FILE1_SIZE@}, "webview2"')
    text = text.replace('"size": 0}}', '"size": @FILE2_SIZE@}}')
    write("release_verify", "signed", b"S" + text.encode() + FILE_SEPARATOR + package
          + FILE_SEPARATOR + b"MZ webview2")
    write("release_verify", "unsigned", b"U" + json.dumps({"payload": "e30", "signature": "AA"}).encode())

    write("chunk_inflate", "empty", struct.pack("<I", 0)[:3] + raw_deflate(b"", 9))
    for name in ("ui/app.js", "launcher-release.json"):
        data = files[name]
        write("chunk_inflate", name.replace("/", "-"),
              struct.pack("<I", len(data))[:3] + raw_deflate(data, 6))
    text = files["ui/index.html"] * 200
    write("chunk_inflate", "repeated", struct.pack("<I", len(text))[:3] + raw_deflate(text, 1))

    # Length and read sizes, a flag (noise), then the pattern repeated.
    write("content_chunker", "package-file", struct.pack("<Q", 0) + b"\0" + files["ui/index.html"])
    write("content_chunker", "noise", struct.pack("<Q", (600 * 1024) << 8 | 0x35) + b"\1" + b"z")
    write("content_chunker", "zeros", struct.pack("<Q", (300 * 1024) << 8 | 0x11) + b"\0")
    write("content_chunker", "text", struct.pack("<Q", (200 * 1024) << 8 | 0x3) + b"\0"
          + files["ui/style.css"] + files["ui/app.js"])

    for i, url in enumerate([f"{SERVER}/api/v1/distribution", f"{SERVER}/files/a.zip?x=1",
                             "HTTPS://example.com:00443", "http://[::1]:8080/x",
                             "http://localhost/files/b.exe", "https://[2001:db8::1]/a",
                             "https://user@example.com/", "https://example.com/#top",
                             "https://example.com:65536/", "ftp://example.com/",
                             "https://пример.рф/файл", "https://example.com/a b"]):
        write("url_rules", f"{i:02d}", bytes([1 + 2 * (len(SERVER) % 120)]) + url.encode())

    write("redirect_location", "chain", f"{SERVER}/api/v1/distribution\n/final\n../b?x=1\n"
          "https://mirror.example/files/a.zip\n//cdn.example:8443/c/./d/../e")


if __name__ == "__main__":
    main()
