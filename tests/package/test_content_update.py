"""Updates built from content: the setup fetches the release's content
manifest, takes what the installed versions already hold and downloads only
the chunks it lacks, over one connection; an installed file it copies whole
that turns out damaged costs only the chunks it no longer holds, fetched
after the others; when anything else on that way fails it installs the
package ZIP in the same run. Releases are published by the real
`zeltar-publish release` and served by nginx over HTTPS. Every row ends in a
verified installation of the new version beside the earlier one, untouched,
and says which way it went: chunks (with a repair) or the ZIP."""
import base64
import hashlib
import json
import random
import shutil
import time
import zlib

import pytest

from conftest import BUILD_DIR, TEST_KEY, run_setup, windows_path
from nginx_fixtures import _nginx, release_server  # noqa: F401
from published_release import publish_release, sign_unchecked
from sample_release import SampleRelease, package_files
from setup_process import SetupProcess, tree_digests

LAUNCHER_EXE = BUILD_DIR / "test-programs" / "sample_launcher.exe"
WEBVIEW2_EXE = BUILD_DIR / "signed-programs" / "signed.exe"
READY = "Готово. Можно открыть лаунчер."
INSTALLING = "Проверяем и устанавливаем новую версию"
DOWNLOADING = "Скачиваем ZELTAR Launcher "
MANIFEST_LIMIT = 64 * 1024 * 1024
SEEDS = {"1.0.0": 10, "1.1.0": 11, "1.2.0": 12}


def noise(size: int, seed: int) -> bytes:
    return random.Random(seed).randbytes(size)


def version_files(version: str) -> dict:
    """A package whose versions share most bytes: files copied whole
    (the launcher, the UI, lib/same.bin), lib/data.bin with a few bytes
    changed near its end in every version (most of its chunks stay), and
    lib/fresh.bin, new in every version."""
    files = package_files(version, LAUNCHER_EXE)
    files["lib/same.bin"] = noise(300 * 1024, 1)
    data = bytearray(noise(1024 * 1024, 2))
    data[-5000:-4990] = version.encode().ljust(10, b"#")
    files["lib/data.bin"] = bytes(data)
    files["lib/fresh.bin"] = noise(150 * 1024, SEEDS[version])
    return files


def manifest_of(root, payload) -> dict:
    name = payload["launcher"]["content_manifest"]["url"].rsplit("/", 1)[1]
    assert name.endswith(".json.deflate")
    return json.loads(zlib.decompress((root / "files" / name).read_bytes(), wbits=-15))


def chunk_hashes(manifest, name=None) -> set:
    return {c["hash"] for f in manifest["files"] if name in (None, f["name"])
            for c in f["chunks"]}


def stored_sizes(manifest) -> dict:
    return {c["hash"]: c["stored"] for f in manifest["files"] for c in f["chunks"]}


def deflated(data: bytes) -> bytes:
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


class Site:
    """The releases published once, by the publisher, into one tree; each
    test serves a copy of it with the document of the version it wants."""

    def __init__(self, root, work, url):
        self.root = root
        self.releases, self.payloads, self.documents, self.manifests = {}, {}, {}, {}
        for version in SEEDS:
            release = SampleRelease(work / version, version, LAUNCHER_EXE, version_files(version))
            self.releases[version] = release
            self.payloads[version] = publish_release(
                root, key=TEST_KEY, base_url=url, package=release.archive, version=version,
                webview2=WEBVIEW2_EXE)
            self.documents[version] = (root / "api/v1/distribution").read_bytes()
            self.manifests[version] = manifest_of(root, self.payloads[version])

    def serve(self, server, version):
        shutil.copytree(self.root, server.root, dirs_exist_ok=True)
        (server.root / "api/v1/distribution").write_bytes(self.documents[version])

    def sign(self, server, payload):
        """Serves a document of this payload, signed with the test key."""
        text = json.dumps(payload, ensure_ascii=False).encode()
        (server.root / "api/v1/distribution").write_bytes(
            json.dumps(sign_unchecked(text, TEST_KEY)).encode())

    def name_manifest(self, server, version, manifest):
        """Serves `manifest` as the version's content manifest, compressed,
        named and signed properly: only what it says is wrong."""
        self.name_stored_manifest(server, version, deflated(json.dumps(manifest).encode()))

    def name_stored_manifest(self, server, version, stored: bytes):
        """Serves `stored` as the version's compressed content manifest,
        named and signed properly."""
        digest = hashlib.sha256(stored).hexdigest()
        (server.root / "files" / f"{digest}.json.deflate").write_bytes(stored)
        payload = json.loads(json.dumps(self.payloads[version]))
        entry = payload["launcher"]["content_manifest"]
        entry.update(url=entry["url"].rsplit("/", 1)[0] + f"/{digest}.json.deflate",
                     hash=digest, size=len(stored))
        self.sign(server, payload)

    def add_chunk(self, server, data: bytes) -> dict:
        (server.root / "chunks").mkdir(exist_ok=True)
        stored = deflated(data)
        digest = hashlib.sha256(data).hexdigest()
        (server.root / "chunks" / f"{digest}.deflate").write_bytes(stored)
        return {"hash": digest, "size": len(data), "stored": len(stored)}


@pytest.fixture(scope="module")
def site(tmp_path_factory, _nginx):
    work = tmp_path_factory.mktemp("site")
    return Site(work / "www", work, _nginx.url)


@pytest.fixture(scope="module")
def earlier(tmp_path_factory, _nginx, site):
    """An installation of 1.0.0 through the ZIP, as a first installation
    goes, kept to be copied for each test."""
    site.serve(_nginx, "1.0.0")
    install_dir = tmp_path_factory.mktemp("earlier") / "installation"
    run = silent_setup(install_dir)
    assert run.returncode == 0, run.stdout
    return install_dir


def silent_setup(install_dir):
    return run_setup("--silent", "--no-shortcuts", "--install-dir", windows_path(install_dir))


def restore(earlier, install_dir):
    """A copy of the earlier installation whose record names the copy."""
    shutil.copytree(earlier, install_dir, symlinks=True)
    record_path = install_dir / "installation.json"
    record = json.loads(record_path.read_text(encoding="utf-8"))
    version_dir = next((install_dir / "versions").iterdir())
    record["executable"] = windows_path(version_dir / "ZELTAR Launcher.exe")
    record_path.write_text(json.dumps(record, indent=2, ensure_ascii=False), encoding="utf-8")
    return version_dir


def installed(install_dir, release):
    """Asserts that release is installed as the ZIP would have installed it:
    its version directory, its files, a receipt naming its archive."""
    record = json.loads((install_dir / "installation.json").read_text(encoding="utf-8"))
    version_dir = install_dir / "versions" / release.version_directory_name
    assert record["version"] == release.version
    assert record["executable"] == windows_path(version_dir / "ZELTAR Launcher.exe")
    expected = {name: hashlib.sha256(data).hexdigest() for name, data in release.files.items()}
    receipt = json.loads((version_dir / "package-receipt.json").read_bytes())
    found = tree_digests(version_dir)
    del found["package-receipt.json"]
    assert found == expected
    assert receipt["hash"] == release.hash and receipt["version"] == release.version
    assert sorted(p.name for p in (install_dir / "versions").glob(".staging-*")) == []
    assert not (install_dir / "cache" / "chunks").exists()
    assert list((install_dir / "cache").glob("*.json*")) == []


def requests(server, since=0.0):
    return [r for r in server.access_log() if r["msec"] - r["request_time"] >= since]


def chunk_requests(log) -> list:
    return [r["uri"].rsplit("/", 1)[1].removesuffix(".deflate") for r in log
            if "/chunks/" in r["uri"]]


def zip_requests(log) -> list:
    return [r for r in log if r["uri"].endswith(".zip")]


def manifest_requests(log) -> list:
    return [r for r in log if r["uri"].endswith(".json.deflate")]


# What a row does before the run: (site, server, installed 1.0.0 directory,
# manifest of the target) -> the chunks its damage adds to those fetched.

def nothing(site, server, old_dir, manifest):
    return set()


def flip_first_byte_of_installed_data(site, server, old_dir, manifest):
    """The installed lib/data.bin differs in its first byte from what its
    receipt says: the chunk that holds it must come from the server."""
    path = old_dir / "lib/data.bin"
    data = bytearray(path.read_bytes())
    data[0] ^= 0xFF
    path.write_bytes(bytes(data))
    old = next(f for f in site.manifests["1.0.0"]["files"] if f["name"] == "lib/data.bin")
    return {old["chunks"][0]["hash"]}


# An installed file that every update copies whole: lib/same.bin, 300 KiB of
# noise in several chunks that no other file holds.
COPIED = "lib/same.bin"


def chunk_spans(manifest, name) -> list:
    """(hash, first byte, end) of each chunk of the named file, in order."""
    spans, start = [], 0
    for chunk in next(f for f in manifest["files"] if f["name"] == name)["chunks"]:
        spans.append((chunk["hash"], start, start + chunk["size"]))
        start += chunk["size"]
    return spans


def chunks_holding(manifest, name, first, end=None) -> set:
    """The chunks of the file that hold any of its bytes from first to end."""
    return {h for h, start, stop in chunk_spans(manifest, name)
            if stop > first and (end is None or start < end)}


def flip_a_byte_of_a_file_copied_whole(site, server, old_dir, manifest):
    path = old_dir / COPIED
    data = bytearray(path.read_bytes())
    data[1000] ^= 0xFF
    path.write_bytes(bytes(data))
    damaged = chunks_holding(manifest, COPIED, 1000, 1001)
    assert len(damaged) == 1
    return damaged


def cut_short_a_file_copied_whole(site, server, old_dir, manifest):
    path = old_dir / COPIED
    path.write_bytes(path.read_bytes()[:200 * 1024])
    damaged = chunks_holding(manifest, COPIED, 200 * 1024)
    assert 0 < len(damaged) < len(chunk_spans(manifest, COPIED))
    return damaged


def delete_a_file_copied_whole(site, server, old_dir, manifest):
    (old_dir / COPIED).unlink()
    return {h for h, _, _ in chunk_spans(manifest, COPIED)}


def new_chunks(site, manifest) -> list:
    return sorted(chunk_hashes(manifest) - chunk_hashes(site.manifests["1.0.0"]))


def remove_a_needed_chunk(site, server, old_dir, manifest):
    (server.root / "chunks" / f"{new_chunks(site, manifest)[0]}.deflate").unlink()
    return set()


def damage_a_needed_chunk(site, server, old_dir, manifest):
    """The first chunk of lib/fresh.bin with a byte changed among the bytes
    deflate keeps as they are (noise does not compress): of its stored size,
    inflating to its raw size; only its digest tells it apart."""
    path = server.root / "chunks" / f"{fresh_chunk(manifest)}.deflate"
    stored = bytearray(path.read_bytes())
    stored[100] ^= 0xFF
    path.write_bytes(bytes(stored))
    raw = zlib.decompress(bytes(stored), wbits=-15)
    assert hashlib.sha256(raw).hexdigest() != fresh_chunk(manifest)
    return set()


def damage_the_manifest(site, server, old_dir, manifest):
    """The served manifest is a sound stream of other text than the signed
    digest names."""
    name = site.payloads["1.1.0"]["launcher"]["content_manifest"]["url"].rsplit("/", 1)[1]
    path = server.root / "files" / name
    text = zlib.decompress(path.read_bytes(), wbits=-15)
    assert b'"schema":1' in text
    path.write_bytes(deflated(text.replace(b'"schema":1', b'"schema":2')))
    return set()


def sign_a_manifest_that_does_not_inflate(site, server, old_dir, manifest):
    """Signed and served as it is, but its deflate stream is cut short."""
    stored = deflated(json.dumps(manifest).encode())
    site.name_stored_manifest(server, "1.1.0", stored[:len(stored) // 2])
    return set()


def sign_an_oversized_manifest(site, server, old_dir, manifest):
    payload = json.loads(json.dumps(site.payloads["1.1.0"]))
    payload["launcher"]["content_manifest"]["size"] = MANIFEST_LIMIT + 1
    site.sign(server, payload)
    return set()


def name_a_path_outside(site, server, old_dir, manifest):
    changed = json.loads(json.dumps(manifest))
    next(f for f in changed["files"] if f["name"] == "lib/fresh.bin")["name"] = "../fresh.bin"
    site.name_manifest(server, "1.1.0", changed)
    return set()


def name_another_version(site, server, old_dir, manifest):
    changed = json.loads(json.dumps(manifest))
    text = json.dumps({"schema": 1, "version": "9.9.9"}).encode()
    entry = next(f for f in changed["files"] if f["name"] == "launcher-release.json")
    entry.update(size=len(text), sha256=hashlib.sha256(text).hexdigest(),
                 chunks=[site.add_chunk(server, text)])
    site.name_manifest(server, "1.1.0", changed)
    return set()


def leave_out_a_required_file(site, server, old_dir, manifest):
    changed = json.loads(json.dumps(manifest))
    changed["files"] = [f for f in changed["files"] if f["name"] != "ui/style.css"]
    site.name_manifest(server, "1.1.0", changed)
    return set()


def fresh_chunk(manifest):
    return next(f for f in manifest["files"] if f["name"] == "lib/fresh.bin")["chunks"][0]["hash"]


def requested_times(log, digest):
    return sum(1 for r in log if r["uri"].endswith(f"/{digest}.deflate"))


# name: (target version, what is done before the run, the way expected, what
# the server's log shows of why: (site, manifest, log) -> true). "repair":
# the chunks way, and the chunks the damage took fetched in a second series.
CASES = {
    "an update": ("1.1.0", nothing, "chunks", None),
    "from two versions back": ("1.2.0", nothing, "chunks", None),
    "a changed byte in an installed chunk source": (
        "1.1.0", flip_first_byte_of_installed_data, "chunks", None),
    "a changed byte in an installed file copied whole": (
        "1.1.0", flip_a_byte_of_a_file_copied_whole, "repair", None),
    "an installed file copied whole, cut short": (
        "1.1.0", cut_short_a_file_copied_whole, "repair", None),
    "an installed file copied whole, deleted": (
        "1.1.0", delete_a_file_copied_whole, "repair", None),
    "a chunk missing on the server": (
        "1.1.0", remove_a_needed_chunk, "zip",
        lambda site, manifest, log: requested_times(log, new_chunks(site, manifest)[0]) == 1),
    "a chunk of wrong bytes": (
        "1.1.0", damage_a_needed_chunk, "zip",
        lambda site, manifest, log: requested_times(log, fresh_chunk(manifest)) == 3),
    "a damaged manifest": (
        "1.1.0", damage_the_manifest, "zip",
        lambda site, manifest, log: len(manifest_requests(log)) == 3 and not chunk_requests(log)),
    "a manifest that does not inflate": (
        "1.1.0", sign_a_manifest_that_does_not_inflate, "zip",
        lambda site, manifest, log: len(manifest_requests(log)) == 1 and not chunk_requests(log)),
    "an oversized manifest": (
        "1.1.0", sign_an_oversized_manifest, "zip",
        lambda site, manifest, log: manifest_requests(log) == [] and not chunk_requests(log)),
    "a manifest naming a path outside": (
        "1.1.0", name_a_path_outside, "zip",
        lambda site, manifest, log: len(manifest_requests(log)) == 1 and not chunk_requests(log)),
    "a manifest whose tree names another version": (
        "1.1.0", name_another_version, "zip", lambda site, manifest, log: chunk_requests(log)),
    "a manifest without a required file": (
        "1.1.0", leave_out_a_required_file, "zip", lambda site, manifest, log: chunk_requests(log)),
}


@pytest.mark.parametrize("name", list(CASES))
def test_an_update_from_content_or_else_from_the_zip(
        name, release_server, site, earlier, install_dir):
    version, prepare, way, why = CASES[name]
    site.serve(release_server, version)
    old_dir = restore(earlier, install_dir)
    release = site.releases[version]
    manifest = site.manifests[version]
    extra = prepare(site, release_server, old_dir, manifest)
    old_files = tree_digests(old_dir)

    run = silent_setup(install_dir)
    assert run.returncode == 0, run.stdout
    assert run.labels[-1] == READY
    installed(install_dir, release)
    assert tree_digests(old_dir) == old_files
    assert not (install_dir.parent / "fresh.bin").exists()

    log = release_server.access_log()
    if way == "chunks":
        # Only what no installed file holds, each once, over one connection.
        wanted = set(new_chunks(site, manifest)) | (extra & chunk_hashes(manifest))
        fetched = chunk_requests(log)
        assert sorted(fetched) == sorted(wanted)
        assert len({r["connection"] for r in log if "/chunks/" in r["uri"]}) == 1
        assert zip_requests(log) == []
        assert download_series(run, version) == [stored_bytes(manifest, wanted)]
    elif way == "repair":
        # What the update lacks anyway, then what the damage took: the
        # chunks of the damaged file that it no longer holds, and no more.
        new = set(new_chunks(site, manifest))
        assert extra and not extra & new
        assert sorted(chunk_requests(log)) == sorted(new | extra)
        assert chunk_body_bytes(log) == stored_bytes(manifest, new | extra)
        assert zip_requests(log) == []
        assert download_series(run, version) == [stored_bytes(manifest, new),
                                                 stored_bytes(manifest, extra)]
        assert collapsed(run.labels) == [
            "Подключаемся к серверу ZELTAR", DOWNLOADING + version, INSTALLING,
            DOWNLOADING + version, INSTALLING, READY]
    else:
        assert [r["status"] for r in zip_requests(log)] == [200]
        assert why(site, manifest, log), log


def stored_bytes(manifest, hashes) -> int:
    sizes = stored_sizes(manifest)
    return sum(sizes[h] for h in hashes)


def chunk_body_bytes(log) -> int:
    return sum(r["sent"] for r in log if "/chunks/" in r["uri"])


def collapsed(labels) -> list:
    return [label for i, label in enumerate(labels) if i == 0 or labels[i - 1] != label]


def download_series(run, version) -> list:
    """The total of each series of download lines (each starts at 0),
    after checking that every line of a series names that total and that
    the series ends at it."""
    series = []
    for event in run.events:
        if event.get("label") != DOWNLOADING + version:
            continue
        if event["done"] == 0:
            series.append([])
        series[-1].append((event["done"], event["total"]))
    totals = []
    for lines in series:
        total = lines[0][1]
        assert {t for _, t in lines} == {total}, lines
        assert lines[-1][0] == total, lines
        totals.append(total)
    return totals


def test_the_version_built_from_content_is_reused_as_a_zip_installation_would_be(
        release_server, site, earlier, install_dir):
    site.serve(release_server, "1.1.0")
    restore(earlier, install_dir)
    assert silent_setup(install_dir).returncode == 0
    assert chunk_requests(release_server.access_log())
    assert zip_requests(release_server.access_log()) == []
    release_server.clear_access_log()
    again = silent_setup(install_dir)
    assert again.returncode == 0, again.stdout
    assert again.labels == ["Подключаемся к серверу ZELTAR", READY]
    assert [r["uri"] for r in release_server.access_log()] == ["/api/v1/distribution"]
    installed(install_dir, site.releases["1.1.0"])


def test_killed_during_the_chunk_downloads_the_next_run_fetches_only_what_it_lacked(
        release_server, site, earlier, install_dir, tmp_path):
    files = version_files("1.1.0")
    files["lib/big.bin"] = noise(6 * 1024 * 1024, 99)
    release = SampleRelease(tmp_path / "big", "1.1.0", LAUNCHER_EXE, files)
    payload = publish_release(release_server.root, key=TEST_KEY,
                              base_url=release_server.url + "/slow", package=release.archive,
                              version=release.version, webview2=WEBVIEW2_EXE)
    manifest = manifest_of(release_server.root, payload)
    wanted = chunk_hashes(manifest) - chunk_hashes(site.manifests["1.0.0"])
    old_dir = restore(earlier, install_dir)
    old_files = tree_digests(old_dir)

    running = SetupProcess("--silent", "--no-shortcuts", "--install-dir",
                           windows_path(install_dir))
    running.wait_for(lambda e: e.get("label", "").startswith(DOWNLOADING) and e["total"] > 0
                     and e["done"] >= 0.4 * e["total"])
    running.kill()
    killed_at = time.time()
    cached = {p.name for p in (install_dir / "cache" / "chunks").iterdir() if len(p.name) == 64}
    assert cached and cached < wanted
    assert tree_digests(old_dir) == old_files
    assert not (install_dir / "versions" / release.version_directory_name).exists()

    run = silent_setup(install_dir)
    assert run.returncode == 0, run.stdout
    installed(install_dir, release)
    assert tree_digests(old_dir) == old_files
    log = requests(release_server, since=killed_at)
    assert sorted(chunk_requests(log)) == sorted(wanted - cached)
    assert zip_requests(log) == []
    sizes = stored_sizes(manifest)
    progress = [e for e in run.events if e.get("label") == DOWNLOADING + "1.1.0"]
    assert progress[-1]["done"] == progress[-1]["total"] == sum(sizes[h] for h in wanted - cached)
