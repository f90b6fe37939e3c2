"""zeltar-publish release writes each package's files as content-defined
chunks into a store shared by all releases, and a content manifest the signed
document names; a later release adds only the chunks that changed; verify
finds a store or manifest that would not build the package's files."""
import hashlib
import json
import os
import pathlib
import pty
import random
import shutil
import subprocess
import zipfile
import zlib

import pytest

from conftest import TEST_KEY
from test_publisher_release import (BASE_URL, LAUNCHER_EXE, TOOL, document_payload, flip_byte,
                                    publish, release, snapshot, write_folder)
from sample_release import package_files, write_package

VERSION = "3.1.0"
# Names Windows takes for one file, or not: the table every rule that compares
# names must agree with.
NAME_TABLE = json.loads((pathlib.Path(__file__).parents[1] / "support" /
                         "windows_name_pairs.json").read_text(encoding="utf-8"))
NAME_PAIRS = NAME_TABLE["pairs"]
# Names some Windows volumes take for one file and others for two.
VOLUME_DEPENDENT_PAIRS = NAME_TABLE["volume_dependent"]


def noise(size: int, seed: int) -> bytes:
    return random.Random(seed).randbytes(size)


def folder_files(version=VERSION, **changes) -> dict:
    """A launcher build folder with files of many chunks, one of a single
    chunk, an empty file and text."""
    files = package_files(version, LAUNCHER_EXE)
    files.update({
        "lib/game-data.bin": noise(3 * 1024 * 1024, 1),
        "lib/runtime.dll": noise(700 * 1024, 2),
        "ui/locale/ru.json": json.dumps({"play": "Играть"}, ensure_ascii=False).encode(),
        "logs/.keep": b"",
    })
    files.update(changes)
    return files


def publish_folder(tmp_path, out, files, version=VERSION, empty_folders=()):
    folder = write_folder(tmp_path / f"launcher-{version}", files)
    for name in empty_folders:
        (folder / name).mkdir(parents=True)
    result = release(folder, out, "--json", version=version)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def inflated(stored: bytes) -> bytes:
    """The bytes of exactly one complete raw deflate stream."""
    unpacker = zlib.decompressobj(-15)
    raw = unpacker.decompress(stored) + unpacker.flush()
    assert unpacker.eof and unpacker.unused_data == b""
    return raw


def deflated(raw: bytes) -> bytes:
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    return packer.compress(raw) + packer.flush()


def manifest_of(out) -> tuple:
    entry = document_payload(out)["launcher"]["content_manifest"]
    stored = (out / "files" / entry["url"].rsplit("/", 1)[1]).read_bytes()
    return entry, json.loads(inflated(stored))


def chunk_bytes(out, chunk) -> bytes:
    return zlib.decompress((out / "chunks" / f"{chunk['hash']}.deflate").read_bytes(), wbits=-15)


def store(out) -> dict:
    return {p.name: p.read_bytes() for p in (out / "chunks").iterdir()}


@pytest.fixture(scope="module")
def content_published(tmp_path_factory):
    work = tmp_path_factory.mktemp("content")
    out = work / "out"
    files = folder_files()
    report = publish_folder(work, out, files, empty_folders=["plugins"])
    return out, files, report


def test_the_chunks_the_manifest_names_build_every_file_of_the_package(content_published):
    out, files, report = content_published
    entry, manifest = manifest_of(out)
    manifest_path = out / "files" / entry["url"].rsplit("/", 1)[1]
    stored = manifest_path.read_bytes()
    digest = hashlib.sha256(stored).hexdigest()
    assert entry == {"url": f"{BASE_URL}/files/{digest}.json.deflate",
                     "algorithm": "sha256", "hash": digest, "size": len(stored)}
    # Published compressed: far smaller than its compact text.
    assert len(stored) < len(inflated(stored)) / 2
    assert list((out / "files").glob("*.json")) == []
    assert manifest["chunking"] == {"method": "gear-cdc-1", "minimum": 16384,
                                    "average": 65536, "maximum": 262144}
    assert manifest["compression"] == "deflate"
    assert sorted(f["name"] for f in manifest["files"]) == sorted(files)
    assert manifest["directories"] == ["plugins"]
    for listed in manifest["files"]:
        data = files[listed["name"]]
        assert listed["size"] == len(data)
        assert listed["sha256"] == hashlib.sha256(data).hexdigest()
        built = b""
        for chunk in listed["chunks"]:
            raw = chunk_bytes(out, chunk)
            assert hashlib.sha256(raw).hexdigest() == chunk["hash"]
            assert len(raw) == chunk["size"] <= 262144
            assert (out / "chunks" / f"{chunk['hash']}.deflate").stat().st_size == chunk["stored"]
            built += raw
        assert built == data, listed["name"]
    big = next(f for f in manifest["files"] if f["name"] == "lib/game-data.bin")
    assert 12 <= len(big["chunks"]) <= 192
    # Every chunk of the store was added by this release.
    named = {c["hash"] for f in manifest["files"] for c in f["chunks"]}
    assert {f"{h}.deflate" for h in named} == set(store(out))
    assert report["content"]["chunks_added"] == len(named)
    assert report["content"]["chunks_reused"] == 0
    assert publish("verify", out, "--key", TEST_KEY).returncode == 0


def test_a_later_release_adds_only_the_chunks_that_changed(tmp_path, content_published):
    out = tmp_path / "out"
    shutil.copytree(content_published[0], out)
    before = store(out)
    data = bytearray(content_published[1]["lib/game-data.bin"])
    data[1_500_000] ^= 0xFF
    files = folder_files("3.2.0", **{"lib/game-data.bin": bytes(data),
                                     "ui/new-banner.txt": b"new season"})
    report = publish_folder(tmp_path, out, files, version="3.2.0")
    after = store(out)
    added = set(after) - set(before)
    # The changed chunk, the new file and the new version's release manifest.
    assert 2 <= len(added) <= 4, sorted(added)
    assert report["content"]["chunks_added"] == len(added)
    assert report["content"]["stored_bytes_added"] == sum(len(after[n]) for n in added)
    assert report["content"]["chunks_reused"] >= 20
    assert all(after[name] == data for name, data in before.items())
    assert publish("verify", out, "--key", TEST_KEY).returncode == 0


def test_the_summary_and_the_progress_line(tmp_path, content_published):
    out = tmp_path / "out"
    shutil.copytree(content_published[0], out)
    folder = write_folder(tmp_path / "again", content_published[1])
    (folder / "plugins").mkdir()
    # Piped: the summary, no progress line.
    piped = release(folder, out, version=VERSION)
    assert piped.returncode == 0, piped.stderr
    assert "0 added (0 bytes)" in piped.stdout and "reused" in piped.stdout
    assert "chunking" not in piped.stderr
    # On a terminal: the progress line on standard error; never with --json.
    for extra, shown in (([], True), (["--json"], False)):
        leader, follower = pty.openpty()
        run = subprocess.run(
            [str(TOOL), "release", "--package", folder, "--version", VERSION, "--webview2",
             str(pathlib.Path(os.environ["ZELTAR_BUILD_DIR"]) / "signed-programs" / "signed.exe"),
             "--key", TEST_KEY, "--base-url", BASE_URL, "--out", out, *extra],
            stdout=subprocess.PIPE, stderr=follower, stdin=subprocess.DEVNULL, timeout=300)
        os.close(follower)
        seen = b""
        try:
            while chunk := os.read(leader, 65536):
                seen += chunk
        except OSError:
            pass
        os.close(leader)
        assert run.returncode == 0, seen
        assert (b"chunking: " in seen) == shown, seen


def test_a_package_whose_tree_no_manifest_can_build_is_refused(tmp_path, content_published):
    out = tmp_path / "out"
    shutil.copytree(content_published[0], out)
    before = snapshot(out)
    archive = tmp_path / "clash.zip"
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as zip_file:
        for name, data in package_files(VERSION, LAUNCHER_EXE).items():
            zip_file.writestr(name, data)
        zip_file.writestr("ui/extra", b"a file")
        zip_file.writestr(zipfile.ZipInfo("ui/extra/"), b"")
    result = release(archive, out, version=VERSION)
    assert result.returncode == 1
    # The package check meets the clash before any chunk or manifest is made.
    assert "Archive names one item as a file and as a folder" in result.stderr
    assert snapshot(out) == before


def sign_payload(payload: dict, out: pathlib.Path, work: pathlib.Path):
    path = work / "payload.json"
    path.write_text(json.dumps(payload))
    assert publish("sign", TEST_KEY, path, "-o", out / "api/v1/distribution").returncode == 0


def name_another_manifest(out, work, change):
    """Writes a changed manifest beside the first and signs a document naming it."""
    _, manifest = manifest_of(out)
    change(manifest)
    name_stored_manifest(out, work, deflated(json.dumps(manifest).encode()))


def name_stored_manifest(out, work, stored: bytes):
    """Writes `stored` as a compressed manifest beside the first and signs a
    document naming it: its size and digest are right."""
    payload = document_payload(out)
    digest = hashlib.sha256(stored).hexdigest()
    (out / "files" / f"{digest}.json.deflate").write_bytes(stored)
    payload["launcher"]["content_manifest"] = {
        "url": f"{BASE_URL}/files/{digest}.json.deflate", "algorithm": "sha256", "hash": digest,
        "size": len(stored)}
    sign_payload(payload, out, work)


def a_chunk(out, name="lib/runtime.dll", index=1):
    _, manifest = manifest_of(out)
    listed = next(f for f in manifest["files"] if f["name"] == name)
    return out / "chunks" / f"{listed['chunks'][index]['hash']}.deflate"


def drop_file(manifest, name):
    manifest["files"] = [f for f in manifest["files"] if f["name"] != name]


def swap_chunks(manifest):
    listed = next(f for f in manifest["files"] if f["name"] == "lib/runtime.dll")
    listed["chunks"][0], listed["chunks"][1] = listed["chunks"][1], listed["chunks"][0]


def rename_file(manifest):
    listed = next(f for f in manifest["files"] if f["name"] == "ui/app.js")
    listed["name"] = "ui/main.js"


VERIFY_CONTENT_CASES = [
    ("a chunk missing", lambda out, work: a_chunk(out).unlink(), ["lib/runtime.dll: chunk"]),
    ("a chunk of other bytes",
     lambda out, work: a_chunk(out).write_bytes(zlib.compress(b"x" * 100, 9)[2:-4]),
     ["lib/runtime.dll: chunk", "stored as"]),
    ("a chunk damaged in place",
     lambda out, work: a_chunk(out).write_bytes(bytes(b ^ 0x55 for b in a_chunk(out).read_bytes())),
     ["lib/runtime.dll: chunk"]),
    # Noise does not compress: deflate keeps its bytes as they are, so a byte
    # changed among them still inflates, to other bytes.
    ("a chunk with one byte changed among its kept bytes",
     lambda out, work: flip_byte(a_chunk(out), 100), ["lib/runtime.dll: chunk", "another SHA-256"]),
    ("a changed manifest byte",
     lambda out, work: manifest_file(out).write_bytes(manifest_file(out).read_bytes() + b" "),
     ["content: the file has"]),
    ("a manifest whose stream is cut short",
     lambda out, work: name_stored_manifest(out, work, manifest_file(out).read_bytes()[:-20]),
     ["content: the content manifest is refused: Content manifest is damaged"]),
    ("a manifest published as plain text",
     lambda out, work: name_stored_manifest(out, work, inflated(manifest_file(out).read_bytes())),
     ["content: the content manifest is refused: Content manifest is damaged"]),
    ("a manifest without a file of the package",
     lambda out, work: name_another_manifest(out, work, lambda m: drop_file(m, "ui/style.css")),
     ["ui/style.css: missing from the content manifest"]),
    ("a manifest whose chunks build other bytes",
     lambda out, work: name_another_manifest(out, work, swap_chunks),
     ["lib/runtime.dll: its chunks build other bytes"]),
    ("a manifest naming a file the package lacks",
     lambda out, work: name_another_manifest(out, work, rename_file),
     ["ui/main.js: not in the package", "ui/app.js: missing from the content manifest"]),
    ("a manifest without the empty folder",
     lambda out, work: name_another_manifest(out, work, lambda m: m.update(directories=[])),
     ["plugins/: folder missing"]),
]


def manifest_file(out):
    entry, _ = manifest_of(out)
    return out / "files" / entry["url"].rsplit("/", 1)[1]


@pytest.mark.parametrize("name, damage, words", VERIFY_CONTENT_CASES,
                         ids=[c[0] for c in VERIFY_CONTENT_CASES])
def test_verify_finds_a_store_or_manifest_that_would_not_build_the_package(
        tmp_path, content_published, name, damage, words):
    out = tmp_path / "out"
    shutil.copytree(content_published[0], out)
    damage(out, tmp_path)
    result = publish("verify", out, "--key", TEST_KEY, "--json")
    assert result.returncode == 1, result.stdout
    problems = json.loads(result.stdout)["problems"]
    for word in words:
        assert any(word in problem for problem in problems), problems


def test_a_stored_chunk_damaged_on_disk_is_written_again_not_reused(tmp_path, content_published):
    """The store is shared by every release: a chunk damaged on the host's disk
    must not be named by the next release as it is."""
    out = tmp_path / "out"
    shutil.copytree(content_published[0], out)
    _, manifest = manifest_of(out)
    game_data = next(f for f in manifest["files"] if f["name"] == "lib/game-data.bin")
    chunk = game_data["chunks"][1]
    damaged = out / "chunks" / f"{chunk['hash']}.deflate"
    # Still a complete stream of the same raw size: only the bytes differ.
    raw = bytearray(chunk_bytes(out, chunk))
    raw[100] ^= 0xFF
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    damaged.write_bytes(packer.compress(bytes(raw)) + packer.flush())
    folder = write_folder(tmp_path / "next", folder_files("3.2.0"))
    result = release(folder, out, "--json", version="3.2.0")
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout)["content"]["chunks_added"] >= 1
    assert hashlib.sha256(chunk_bytes(out, chunk)).hexdigest() == chunk["hash"]
    assert publish("verify", out, "--key", TEST_KEY).returncode == 0


@pytest.mark.parametrize("pair", NAME_PAIRS, ids=lambda p: f"{p['letters']}-{p['a']}")
def test_the_manifest_lists_names_windows_takes_for_one_once(tmp_path, pair):
    """Extraction leaves one file, first spelling, last entry's bytes: the
    manifest must build exactly that, or a setup could not assemble it."""
    files = package_files(VERSION, LAUNCHER_EXE)
    files.update({pair["a"]: b"first entry", pair["b"]: b"last entry"})
    archive = write_package(tmp_path / "package.zip", files)
    out = tmp_path / "out"
    result = release(archive, out, "--json", version=VERSION)
    assert result.returncode == 0, result.stderr
    _, manifest = manifest_of(out)
    listed = {f["name"]: f["sha256"] for f in manifest["files"] if f["name"] in (pair["a"], pair["b"])}
    digest = {data: hashlib.sha256(data).hexdigest() for data in (b"first entry", b"last entry")}
    if pair["same"]:
        assert listed == {pair["a"]: digest[b"last entry"]}
    else:
        assert listed == {pair["a"]: digest[b"first entry"], pair["b"]: digest[b"last entry"]}
    assert publish("verify", out, "--key", TEST_KEY).returncode == 0


def test_names_only_some_volumes_take_for_one_are_refused(tmp_path):
    """No manifest builds what extraction leaves of them on every disk."""
    for index, pair in enumerate(VOLUME_DEPENDENT_PAIRS):
        files = package_files(VERSION, LAUNCHER_EXE)
        files.update({pair["a"]: b"first entry", pair["b"]: b"last entry"})
        archive = write_package(tmp_path / f"package-{index}.zip", files)
        out = tmp_path / f"out-{index}"
        result = release(archive, out, version=VERSION)
        assert result.returncode == 1, (pair, result.stderr)
        assert (f'package entry "{pair["b"]}": Archive holds names only some Windows volumes '
                "take for one") in result.stderr, (pair, result.stderr)
        # Refused before anything is published.
        assert [p for p in ("api", "files", "chunks", "history") if (out / p).exists()] == [], pair
