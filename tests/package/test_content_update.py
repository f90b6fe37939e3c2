"""Updates built from content: the setup fetches the release's content
manifest, takes what the installed versions already hold and downloads only
the chunks it lacks, a few at once over connections of their own, when that
costs clearly less than the ZIP and the volume has room for it; an installed
file it copies whole that turns out damaged costs only the chunks it no
longer holds, fetched after the others; when anything else on that way fails
it installs the package ZIP in the same run. Releases are published by the
real `zeltar-publish release` and served by nginx over HTTPS. Every row ends
in a verified installation of the new version beside the earlier one,
untouched, and says which way it went: chunks (with a repair) or the ZIP."""
import base64
import hashlib
import json
import random
import shutil
import time
import zlib

import pytest

from conftest import BUILD_DIR, TEST_KEY, run_setup, windows_path
from distribution_server import DistributionServer, file_answer, stalled
from nginx_server import free_port, passed_on
from nginx_fixtures import _nginx, release_server  # noqa: F401
from published_release import publish_release, sign_unchecked
from sample_release import SampleRelease, evolving_package_files, package_files
from setup_process import SetupProcess, copy_installation, tree_digests
from small_volume import SmallVolume

LAUNCHER_EXE = BUILD_DIR / "test-programs" / "sample_launcher.exe"
WEBVIEW2_EXE = BUILD_DIR / "signed-programs" / "signed.exe"
READY = "Готово. Можно открыть лаунчер."
INSTALLING = "Проверяем и устанавливаем новую версию"
DOWNLOADING = "Скачиваем ZELTAR Launcher "
MANIFEST_LIMIT = 64 * 1024 * 1024
CONNECTIONS = 8  # chunks fetched at once
SEEDS = {"1.0.0": 10, "1.1.0": 11, "1.2.0": 12}


def noise(size: int, seed: int) -> bytes:
    return random.Random(seed).randbytes(size)


def version_files(version: str) -> dict:
    return evolving_package_files(version, LAUNCHER_EXE, SEEDS[version])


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


def chunk_connections(log) -> set:
    return {r["connection"] for r in log if "/chunks/" in r["uri"]}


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
    old_dir = copy_installation(earlier, install_dir)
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
        # Only what no installed file holds, each once, side by side.
        wanted = set(new_chunks(site, manifest)) | (extra & chunk_hashes(manifest))
        fetched = chunk_requests(log)
        assert sorted(fetched) == sorted(wanted)
        assert 1 < len(chunk_connections(log)) <= min(CONNECTIONS, len(wanted))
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
    copy_installation(earlier, install_dir)
    assert silent_setup(install_dir).returncode == 0
    assert chunk_requests(release_server.access_log())
    assert zip_requests(release_server.access_log()) == []
    release_server.clear_access_log()
    again = silent_setup(install_dir)
    assert again.returncode == 0, again.stdout
    assert again.labels == ["Подключаемся к серверу ZELTAR", READY]
    assert [r["uri"] for r in release_server.access_log()] == ["/api/v1/distribution"]
    installed(install_dir, site.releases["1.1.0"])


def publish_version(server, tmp_path, version, files, base_url=None):
    """`files` published as `version` by the publisher, beside what the
    server holds; returns the release and its content manifest."""
    release = SampleRelease(tmp_path / version, version, LAUNCHER_EXE, files)
    payload = publish_release(server.root, key=TEST_KEY, base_url=base_url or server.url,
                              package=release.archive, version=version, webview2=WEBVIEW2_EXE)
    return release, manifest_of(server.root, payload)


def files_of(version, more: dict) -> dict:
    """1.1.0's files as `version`, and `more` (name -> bytes)."""
    return {**version_files("1.1.0"), **package_files(version, LAUNCHER_EXE), **more}


def test_a_file_named_twice_in_greek_letter_case_installs_as_one_by_the_zip_and_by_chunks(
        release_server, earlier, install_dir, tmp_path):
    """Windows takes ui/α.txt and ui/Α.txt for one file: both a first
    installation, which unpacks the ZIP, and an update from 1.0.0, which
    writes chunks, leave that one file, first spelling, last entry's bytes."""
    alpha, capital_alpha = "ui/\u03b1.txt", "ui/\u0391.txt"
    release, _ = publish_version(release_server, tmp_path, "1.3.0", files_of(
        "1.3.0", {alpha: b"first entry", capital_alpha: b"last entry"}))
    expected = {name: hashlib.sha256(data).hexdigest() for name, data in release.files.items()
                if name != capital_alpha}
    expected[alpha] = hashlib.sha256(b"last entry").hexdigest()

    copy_installation(earlier, install_dir)
    for target, way in ((tmp_path / "first", "zip"), (install_dir, "chunks")):
        release_server.clear_access_log()
        run = silent_setup(target)
        assert run.returncode == 0, (way, run.stdout)
        version_dir = target / "versions" / release.version_directory_name
        found = tree_digests(version_dir)
        del found["package-receipt.json"]
        assert found == expected, way
        receipt = json.loads((version_dir / "package-receipt.json").read_bytes())
        assert receipt["files"] == expected, way
        log = release_server.access_log()
        assert bool(zip_requests(log)) == (way == "zip"), way
        assert bool(chunk_requests(log)) == (way == "chunks"), way


def test_killed_during_the_chunk_downloads_the_next_run_fetches_only_what_it_lacked(
        release_server, site, earlier, install_dir, tmp_path):
    # An installed 8 MiB file makes the chunks of a new 3 MiB one clearly
    # cheaper than the ZIP; they come slowly, so that the kill lands among them.
    old_dir = copy_installation(earlier, install_dir)
    base, base_manifest = publish_version(release_server, tmp_path, "1.3.0",
                                          files_of("1.3.0", {"lib/big.bin": noise(8 << 20, 99)}))
    assert silent_setup(install_dir).returncode == 0
    release_server.set_locations(
        f"location /slower/ {{ alias {release_server.root}/; limit_rate 128k; }}")
    release, manifest = publish_version(
        release_server, tmp_path, "1.4.0",
        files_of("1.4.0", {"lib/big.bin": noise(8 << 20, 99),
                              "lib/new.bin": noise(3 << 20, 98)}),
        base_url=release_server.url + "/slower")
    wanted = chunk_hashes(manifest) - chunk_hashes(base_manifest) - chunk_hashes(
        site.manifests["1.0.0"])
    old_files = tree_digests(old_dir)
    release_server.clear_access_log()

    running = SetupProcess("--silent", "--no-shortcuts", "--install-dir",
                           windows_path(install_dir))
    running.wait_for(lambda e: e.get("label", "") == DOWNLOADING + "1.4.0" and e["total"] > 0
                     and e["done"] >= 0.4 * e["total"])
    running.kill()
    killed_at = time.time()
    cached = {p.name for p in (install_dir / "cache" / "chunks").iterdir() if len(p.name) == 64}
    assert cached and cached < wanted
    assert 1 < len(chunk_connections(requests(release_server))) <= CONNECTIONS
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
    progress = [e for e in run.events if e.get("label") == DOWNLOADING + "1.4.0"]
    assert progress[-1]["done"] == progress[-1]["total"] == sum(sizes[h] for h in wanted - cached)


def test_an_update_whose_chunks_cost_more_than_the_zip_takes_the_zip(
        release_server, earlier, install_dir, tmp_path):
    # Forty new small files: a request each, for a few kilobytes each.
    icons = {f"ui/icons/icon{i:02}.svg": noise(2000, 200 + i) for i in range(40)}
    release, manifest = publish_version(release_server, tmp_path, "1.3.0",
                                        files_of("1.3.0", icons))
    assert len({c["hash"] for f in manifest["files"] if f["name"].startswith("ui/icons/")
                for c in f["chunks"]}) == 40
    copy_installation(earlier, install_dir)
    release_server.clear_access_log()
    run = silent_setup(install_dir)
    assert run.returncode == 0, run.stdout
    installed(install_dir, release)
    log = release_server.access_log()
    assert len(manifest_requests(log)) == 1
    assert chunk_requests(log) == []
    assert [r["status"] for r in zip_requests(log)] == [200]


@pytest.fixture(scope="module")
def upstream():
    """A plain HTTP server on loopback that nginx hands single chunks to, so
    that a test can make one chunk's answer stop."""
    with DistributionServer(free_port(), None) as server:
        yield server


def route_through(server, upstream, digest, *answers):
    path = f"/chunks/{digest}.deflate"
    upstream.reset()
    upstream.route(path, *answers)
    server.set_locations(passed_on(path, upstream.port))


def started(request) -> float:
    return request["msec"] - request["request_time"]


def test_a_chunk_whose_answer_stops_is_fetched_again_over_another_connection(
        release_server, site, earlier, install_dir, upstream):
    site.serve(release_server, "1.1.0")
    manifest = site.manifests["1.1.0"]
    digest = fresh_chunk(manifest)
    stored = (release_server.root / "chunks" / f"{digest}.deflate").read_bytes()
    route_through(release_server, upstream, digest, stalled(stored), file_answer(stored))
    copy_installation(earlier, install_dir)

    run = silent_setup(install_dir)
    assert run.returncode == 0, run.stdout
    installed(install_dir, site.releases["1.1.0"])
    log = release_server.access_log()
    assert zip_requests(log) == []
    first, second = sorted((r for r in log if r["uri"].endswith(f"/{digest}.deflate")),
                           key=started)
    assert first["connection"] != second["connection"]
    # Given up after three seconds without a byte, asked for again at once.
    assert 2.5 < started(second) - started(first) < 7


def test_a_chunk_whose_answer_stops_every_time_sends_the_update_to_the_zip_within_seconds(
        release_server, site, earlier, install_dir, upstream):
    site.serve(release_server, "1.1.0")
    digest = fresh_chunk(site.manifests["1.1.0"])
    stored = (release_server.root / "chunks" / f"{digest}.deflate").read_bytes()
    route_through(release_server, upstream, digest, stalled(stored))
    copy_installation(earlier, install_dir)

    run = silent_setup(install_dir)
    assert run.returncode == 0, run.stdout
    installed(install_dir, site.releases["1.1.0"])
    log = release_server.access_log()
    attempts = sorted((r for r in log if r["uri"].endswith(f"/{digest}.deflate")), key=started)
    assert len(attempts) == 3 and all(r["request_time"] > 2.5 for r in attempts)
    [archive] = zip_requests(log)
    # Three attempts of three seconds (not of fifteen, with pauses between).
    assert started(archive) - started(attempts[0]) < 20


@pytest.fixture
def small_volume(tmp_path):
    with SmallVolume(tmp_path / "volume", "400m") as volume:
        yield volume


def world(seed: int) -> bytes:
    """48 MiB that deflate takes to about an eighth: 8 KiB of noise in every
    64 KiB, the rest zeros."""
    rng = random.Random(seed)
    return b"".join(rng.randbytes(8 << 10) + bytes(56 << 10) for _ in range(768))


MIB = 1 << 20
NO_ROOM = "Недостаточно места для обновления лаунчера."


def test_an_update_takes_a_way_the_volume_has_room_for_or_says_there_is_none(
        release_server, site, earlier, small_volume, tmp_path):
    install_dir = small_volume.path / "ZELTAR Launcher"
    copy_installation(earlier, install_dir)
    pak = {"lib/world.pak": world(7)}
    # New content: the ZIP's rule asks three times its size and 64 MiB; as
    # chunks it would take 48 MiB raw in the cache besides the files unpacked.
    release, _ = publish_version(release_server, tmp_path, "1.3.0", files_of("1.3.0", pak))
    zip_rule = 3 * release.size + 64 * MIB
    assert zip_rule + 4 * MIB < 2 * 48 * MIB

    def run_with(available):
        small_volume.make_available(available)
        release_server.clear_access_log()
        return silent_setup(install_dir), release_server.access_log()

    # No room for either way: the free-space message, and nothing kept.
    run, log = run_with(zip_rule - 4 * MIB)
    assert run.returncode == 1, run.stdout
    assert run.events[-1] == {"type": "error", "message": NO_ROOM}
    assert chunk_requests(log) == [] and zip_requests(log) == []
    assert not (install_dir / "cache" / "chunks").exists()
    assert list((install_dir / "cache").glob("*.json*")) == []

    # Room for the ZIP's way: it is taken, and installs.
    run, log = run_with(zip_rule + 4 * MIB)
    assert run.returncode == 0, run.stdout
    installed(install_dir, release)
    assert chunk_requests(log) == [] and len(zip_requests(log)) == 1

    # The next release changes only its version: its chunks are cheap, but
    # the volume lacks the content way's room (the files unpacked and 64 MiB)
    # while the ZIP's rule is met: the ZIP.
    release, _ = publish_version(release_server, tmp_path, "1.4.0", files_of("1.4.0", pak))
    content_rule = sum(len(data) for data in release.files.values()) + 64 * MIB
    assert release.size * 3 + 64 * MIB + 4 * MIB < content_rule
    run, log = run_with(release.size * 3 + 68 * MIB)
    assert run.returncode == 0, run.stdout
    installed(install_dir, release)
    assert len(manifest_requests(log)) == 1
    assert chunk_requests(log) == [] and len(zip_requests(log)) == 1

    # With that room, the same kind of update goes through its chunks.
    release, _ = publish_version(release_server, tmp_path, "1.5.0", files_of("1.5.0", pak))
    run, log = run_with(content_rule + 4 * MIB)
    assert run.returncode == 0, run.stdout
    installed(install_dir, release)
    assert chunk_requests(log) and zip_requests(log) == []
