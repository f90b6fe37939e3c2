"""zeltar-publish prune: after many releases the store holds what the last N
releases name and nothing else, as the test's own record of each release
says; `release` keeps every document it publishes in SITE/history/. Players
on any earlier release still update through chunks, a player served the
document just replaced finishes with it within the grace period, a dry run
changes nothing, a prune stopped at any step leaves a site that verifies
and a history that accounts for what is left, and a file nothing names is
reported and kept unless --force.

Time is what the grace period measures: a test that needs releases
published days ago moves the times of their history entries and stored
files back (`age`), as the passing days would."""
import base64
import fcntl
import hashlib
import json
import os
import pathlib
import shutil
import stat
import subprocess
import time
import zlib

import pytest

from conftest import BUILD_DIR, SETUP_EXE, TEST_KEY, run_setup, windows_path
from nginx_fixtures import _nginx, release_server  # noqa: F401
from published_release import publish_release
from sample_release import SampleRelease, evolving_package_files
from setup_process import copy_installation, tree_digests
from test_certificates import sign_program
from test_publisher_release import (BASE_URL, CONFIGURATION_FILE, LAUNCHER_EXE, TOOL, WEBVIEW2,
                                    other_key, publish)  # noqa: F401

VERSIONS = ["1.0.0", "1.1.0", "1.2.0", "1.3.0", "1.4.0", "1.5.0"]
NEXT = "1.6.0"
PLAYERS = ["1.0.0", "1.2.0", "1.4.0", "1.5.0"]  # the first, a middle one and the last two
DAY = 86400
READY = "Готово. Можно открыть лаунчер."
RENEWED_WEBVIEW2 = BUILD_DIR / "signed-programs" / "renewed.exe"
STOP_AT_CALL = pathlib.Path(__file__).resolve().parents[1] / "support" / "stop_at_call.c"


def digest(path) -> str:
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


def inflated(path) -> bytes:
    return zlib.decompress(pathlib.Path(path).read_bytes(), wbits=-15)


def store(site) -> set:
    return {f"{folder}/{p.name}" for folder in ("files", "chunks") if (site / folder).is_dir()
            for p in (site / folder).iterdir()}


def history(site) -> list:
    return sorted(p.read_bytes() for p in (site / "history").iterdir())


def tree_state(site) -> dict:
    """Every item with its bytes and modification time."""
    return {str(p.relative_to(site)): (p.read_bytes() if p.is_file() else None,
                                       p.stat().st_mtime_ns)
            for p in sorted(site.rglob("*"))}


def set_time(path, seconds_ago):
    then = time.time() - seconds_ago
    os.utime(path, (then, then))


def age(site, seconds, young=()):
    """Moves the time of every history entry and stored file `seconds` into
    the past, as if it were recorded or written then; the history entries of
    the documents in `young` keep theirs."""
    for folder in ("history", "files", "chunks"):
        for path in (site / folder).glob("*"):
            if not (folder == "history" and path.read_bytes() in young):
                set_time(path, seconds)


def prune(site, *extra, keep=2):
    """Runs prune with --json; returns the exit code and the report."""
    done = publish("prune", site, "--keep", keep, "--configuration", CONFIGURATION_FILE,
                   "--json", *extra)
    assert done.stdout.startswith("{"), done.stdout + done.stderr
    return done.returncode, json.loads(done.stdout)


def verified(site) -> bool:
    return publish("verify", site, "--configuration", CONFIGURATION_FILE).returncode == 0


class Releases:
    """Releases published into one site by the real zeltar-publish, with the
    test's own record of the store files each one names: its package (whose
    digest the test knows), installer and setup, its content manifest and
    the chunks it lists, checked to build the package's own files."""

    def __init__(self, site, work, setups):
        self.site, self.work = site, work
        self.packages, self.documents, self.named = {}, {}, {}
        self.setup = setups[1]
        for index, version in enumerate(VERSIONS):
            # The installer and the setup change once along the way.
            self.publish(site, version, RENEWED_WEBVIEW2 if index < 2 else WEBVIEW2["signed"],
                         setups[index >= 3])

    def publish(self, site, version, webview2=WEBVIEW2["signed"], setup=None):
        setup = setup or self.setup
        seed = 10 + (VERSIONS + [NEXT]).index(version)
        package = SampleRelease(self.work / version, version, LAUNCHER_EXE,
                                evolving_package_files(version, LAUNCHER_EXE, seed))
        before = store(site)
        payload = publish_release(site, key=TEST_KEY, base_url=BASE_URL, package=package.archive,
                                  version=version, webview2=webview2, setup=setup)
        manifest_name = payload["launcher"]["content_manifest"]["url"].rsplit("/", 1)[1]
        manifest = json.loads(inflated(site / "files" / manifest_name))
        assert sorted(f["name"] for f in manifest["files"]) == sorted(package.files)
        chunks = set()
        for listed in manifest["files"]:
            paths = [f"chunks/{c['hash']}.deflate" for c in listed["chunks"]]
            assert b"".join(inflated(site / p) for p in paths) == package.files[listed["name"]]
            chunks.update(paths)
        named = {f"files/{package.hash}.zip", f"files/{digest(webview2)}.exe",
                 f"files/{digest(setup)}.exe", f"files/{manifest_name}", *chunks}
        # A release adds to the store only what it names.
        assert store(site) - before <= named
        self.packages[version] = package
        self.documents[version] = (site / "api/v1/distribution").read_bytes()
        self.named[version] = named

    def kept(self, *versions) -> set:
        return set().union(*(self.named[v] for v in versions))

    def copy(self, target) -> pathlib.Path:
        shutil.copytree(self.site, target, dirs_exist_ok=True)
        return pathlib.Path(target)


@pytest.fixture(scope="module")
def releases(tmp_path_factory, test_certificates):
    work = tmp_path_factory.mktemp("releases")
    setups = [sign_program(SETUP_EXE, test_certificates.code_signing, work / "setup-a.exe"),
              sign_program(SETUP_EXE, test_certificates.renewed_code_signing,
                           work / "setup-b.exe")]
    return Releases(work / "site", work, setups)


def sequence_of(document: bytes) -> int:
    text = json.loads(document)["payload"]
    return json.loads(base64.urlsafe_b64decode(text + "=" * (-len(text) % 4)))["sequence"]


def test_release_keeps_every_document_it_publishes_in_the_history(releases):
    assert history(releases.site) == sorted(releases.documents.values())
    for entry in (releases.site / "history").iterdir():
        assert entry.name == f"{sequence_of(entry.read_bytes())}-{digest(entry)}.json"


# ------------------------------------------------------------ players

def silent_setup(install_dir):
    return run_setup("--silent", "--no-shortcuts", "--install-dir", windows_path(install_dir))


def serve(server, site, document):
    shutil.copytree(site, server.root, dirs_exist_ok=True)
    (server.root / "api/v1/distribution").write_bytes(document)


@pytest.fixture(scope="module")
def players(tmp_path_factory, _nginx, releases):
    """First installations at the first, a middle and the last two releases,
    made before any prune."""
    made = {}
    for version in PLAYERS:
        serve(_nginx, releases.site, releases.documents[version])
        install_dir = tmp_path_factory.mktemp(f"player-{version}") / "installation"
        run = silent_setup(install_dir)
        assert run.returncode == 0, run.stdout
        made[version] = install_dir
    return made


def updates_through_chunks(server, player, install_dir, package):
    """Runs the setup on a copy of `player`; it must install `package` byte
    for byte from chunks, never fetching a ZIP."""
    copy_installation(player, install_dir)
    server.clear_access_log()
    run = silent_setup(install_dir)
    assert run.returncode == 0, run.stdout
    assert run.labels[-1] == READY
    record = json.loads((install_dir / "installation.json").read_text(encoding="utf-8"))
    assert record["version"] == package.version
    found = tree_digests(install_dir / "versions" / package.version_directory_name)
    del found["package-receipt.json"]
    assert found == {name: hashlib.sha256(data).hexdigest() for name, data in package.files.items()}
    log = server.access_log()
    assert [r for r in log if "/chunks/" in r["uri"]], log
    assert [r for r in log if r["uri"].endswith(".zip")] == []
    assert {r["status"] for r in log} == {200}, log


def test_after_six_releases_prune_keeps_the_last_two_and_every_player_updates_through_chunks(
        release_server, releases, players, tmp_path):
    site = releases.copy(release_server.root)
    age(site, 2 * DAY)
    code, report = prune(site, keep=2)
    assert code == 0, report
    assert store(site) == releases.kept("1.4.0", "1.5.0")
    removed = releases.kept(*VERSIONS) - releases.kept("1.4.0", "1.5.0")
    assert sorted(f["path"] for f in report["removed"]) == sorted(removed)
    assert history(site) == sorted([releases.documents["1.4.0"], releases.documents["1.5.0"]])
    assert verified(site)

    # The next release builds on the pruned store, and players on the first,
    # a middle and the last two releases all reach it through chunks.
    releases.publish(site, NEXT)
    assert verified(site)
    for version in PLAYERS:
        updates_through_chunks(release_server, players[version], tmp_path / f"from-{version}",
                               releases.packages[NEXT])


def test_a_player_served_the_document_just_replaced_finishes_with_it(
        release_server, releases, players, tmp_path):
    site = releases.copy(release_server.root)
    current, previous = releases.documents["1.5.0"], releases.documents["1.4.0"]
    # Every release long ago, but the last one just now.
    age(site, 2 * DAY, young=[current])
    code, report = prune(site, keep=1)
    assert code == 0, report
    held = releases.named["1.4.0"] - releases.named["1.5.0"]
    assert store(site) == releases.kept("1.4.0", "1.5.0")
    assert {f["path"] for f in report["held"]} == held

    # A cache still serves the document that was current a moment ago.
    stale = release_server.work / "previous-document"
    stale.write_bytes(previous)
    release_server.set_locations(
        f"location = /api/v1/distribution {{ default_type application/json; alias {stale}; }}")
    updates_through_chunks(release_server, players["1.0.0"], tmp_path / "installation",
                           releases.packages["1.4.0"])

    # Once the grace period is over, the next prune takes them.
    age(site, 2 * DAY)
    code, report = prune(site, keep=1)
    assert code == 0, report
    assert store(site) == releases.named["1.5.0"]
    assert {f["path"] for f in report["removed"]} == held
    assert verified(site)


# ------------------------------------------------------------ the grace period

# name: (how long ago each release was recorded, oldest first; how long ago
# the stored files were written; options; the releases whose files stay
# with --keep 1)
GRACE_CASES = {
    "all just published": ([0] * 6, 0, [], VERSIONS),
    "all two days ago": ([2 * DAY] * 6, 2 * DAY, [], ["1.5.0"]),
    "the last one just now": ([2 * DAY] * 5 + [0], 2 * DAY, [], ["1.4.0", "1.5.0"]),
    "the last one 12 hours ago": ([2 * DAY] * 5 + [DAY // 2], 2 * DAY, [],
                                  ["1.4.0", "1.5.0"]),
    "the last one 12 hours ago, a grace of 6 hours": ([2 * DAY] * 5 + [DAY // 2], 2 * DAY,
                                                      ["--grace", "6h"], ["1.5.0"]),
    "all just published, no grace": ([0] * 6, 0, ["--grace", "0"], ["1.5.0"]),
    "releases long ago, files written an hour ago": ([2 * DAY] * 6, 3600, [], VERSIONS),
}


@pytest.mark.parametrize("name", GRACE_CASES)
def test_the_grace_period_counts_from_when_a_release_was_replaced(tmp_path, releases, name):
    recorded, written, options, staying = GRACE_CASES[name]
    site = releases.copy(tmp_path / "site")
    for folder in ("files", "chunks"):
        for path in (site / folder).iterdir():
            set_time(path, written)
    entries = {p.read_bytes(): p for p in (site / "history").iterdir()}
    for version, seconds in zip(VERSIONS, recorded):
        set_time(entries[releases.documents[version]], seconds)
    code, report = prune(site, *options, keep=1)
    assert code == 0, report
    assert store(site) == releases.kept(*staying)
    assert {f["path"] for f in report["held"]} == releases.kept(*staying) - releases.named["1.5.0"]
    assert {f["path"] for f in report["removed"]} == releases.kept(*VERSIONS) - store(site)
    assert verified(site)


# ------------------------------------------------------------ a dry run

def test_a_dry_run_lists_what_prune_removes_and_changes_nothing(tmp_path, releases):
    site = releases.copy(tmp_path / "site")
    age(site, 2 * DAY)
    before = tree_state(site)
    code, planned = prune(site, "--dry-run")
    assert code == 0, planned
    text = publish("prune", site, "--keep", 2, "--configuration", CONFIGURATION_FILE, "--dry-run")
    assert text.returncode == 0
    assert tree_state(site) == before
    removed = releases.kept(*VERSIONS) - releases.kept("1.4.0", "1.5.0")
    assert {f["path"] for f in planned["removed"]} == removed
    freed = sum((site / path).stat().st_size for path in removed)
    assert planned["freed_bytes"] == freed
    assert text.stdout.count("would remove") == len(removed)
    assert f"{freed} bytes would be freed (nothing was changed)" in text.stdout

    code, report = prune(site)
    assert code == 0, report
    assert report["removed"] == planned["removed"]
    assert report["store_after"] == planned["store_after"]
    assert [r["dropped"] for r in report["releases"]] == [True] * 4 + [False] * 2
    assert report["releases"] == planned["releases"]


# ------------------------------------------------------------ stopped on the way

@pytest.fixture(scope="module")
def stop_at_call(tmp_path_factory):
    library = tmp_path_factory.mktemp("stop") / "stop_at_call.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", str(library), str(STOP_AT_CALL),
                    "-ldl"], check=True)
    return library


def stopped_prune(site, library, at, how="kill", log=None):
    """prune --keep 2 stopped at the `at`-th removal or rename below the site."""
    environment = dict(os.environ, LD_PRELOAD=str(library), STOP_BELOW=f"{site}/",
                       STOP_AT=str(at), STOP_HOW=how)
    if log:
        environment["STOP_LOG"] = str(log)
    return subprocess.run([str(TOOL), "prune", str(site), "--keep", "2", "--configuration",
                           str(CONFIGURATION_FILE), "--json"], env=environment,
                          capture_output=True, text=True, timeout=300)


def test_a_prune_stopped_at_any_step_leaves_a_site_that_verifies(
        tmp_path, releases, stop_at_call):
    def aged_copy(name):
        site = releases.copy(tmp_path / name)
        age(site, 2 * DAY)
        return site

    # The steps of a whole run, in order: chunks, then the files that name
    # them, then the history entries.
    site = aged_copy("whole")
    log = tmp_path / "steps"
    assert stopped_prune(site, stop_at_call, 0, log=log).returncode == 0
    steps = [line.split(" ", 1)[1][len(f"{site}/"):] for line in log.read_text().splitlines()]
    folders = [step.split("/", 1)[0] for step in steps]
    assert folders == sorted(folders, key=["chunks", "files", "history"].index), folders
    assert len(steps) == len(releases.kept(*VERSIONS) - releases.kept("1.4.0", "1.5.0")) + 4
    first_file, first_entry = folders.index("files"), folders.index("history")
    points = sorted({1, first_file // 2, first_file, first_file + 1, first_entry,
                     first_entry + 1, len(steps)})

    expected_history = sorted([releases.documents["1.4.0"], releases.documents["1.5.0"]])
    for at in points:
        site = aged_copy(f"at-{at}")
        assert stopped_prune(site, stop_at_call, at).returncode == -9, at
        assert verified(site), at
        # Whatever is left, the history still accounts for ...
        code, left = prune(site, "--dry-run")
        assert code == 0 and left["unaccounted"] == [], (at, left)
        # ... and the next run finishes the work.
        code, report = prune(site)
        assert code == 0, (at, report)
        assert store(site) == releases.kept("1.4.0", "1.5.0"), at
        assert history(site) == expected_history, at

    # A removal that fails stops the run there, history untouched.
    site = aged_copy("failing")
    failed = stopped_prune(site, stop_at_call, first_file + 1, how="fail")
    assert failed.returncode == 1
    problems = json.loads(failed.stdout)["problems"]
    assert len(problems) == 1 and problems[0].startswith(f"cannot remove {steps[first_file]}: ")
    assert len(history(site)) == len(VERSIONS)
    assert verified(site)


# ------------------------------------------------------------ files nothing names

STRAY_CHUNK = "chunks/" + "ab" * 32 + ".deflate"
PARTIAL = "chunks/" + "cd" * 32 + ".deflate.tmp-1234567890123"
PARTIAL_FILE = "files/" + "ef" * 32 + ".zip.tmp-42"

# name: (stray files and how long ago they were written; options; exit
# code; which of them go)
STRAY_CASES = {
    "named by nothing": ({STRAY_CHUNK: 2 * DAY, "files/notes.txt": 2 * DAY}, [], 1, set()),
    "named by nothing, --force": ({STRAY_CHUNK: 2 * DAY, "files/notes.txt": 2 * DAY},
                                  ["--force"], 0, {STRAY_CHUNK, "files/notes.txt"}),
    "named by nothing, written an hour ago, --force": ({STRAY_CHUNK: 3600}, ["--force"], 0,
                                                       set()),
    "a release's partial uploads": ({PARTIAL: 2 * DAY, PARTIAL_FILE: 2 * DAY}, [], 0,
                                    {PARTIAL, PARTIAL_FILE}),
    "a partial upload a minute old": ({PARTIAL: 60}, [], 0, set()),
    "a folder, --force": ({"files/old": 2 * DAY}, ["--force"], 1, set()),
}


@pytest.mark.parametrize("name", STRAY_CASES)
def test_a_file_nothing_accounts_for_is_reported_and_kept_unless_forced(tmp_path, releases, name):
    strays, options, exit_code, going = STRAY_CASES[name]
    site = releases.copy(tmp_path / "site")
    for path, seconds in strays.items():
        if path == "files/old":
            (site / path).mkdir()
        else:
            (site / path).write_bytes(b"not from any release")
        set_time(site / path, seconds)
    code, report = prune(site, *options, keep=len(VERSIONS))
    assert code == exit_code, report
    assert store(site) == releases.kept(*VERSIONS) | (set(strays) - going)
    assert {f["path"] for f in report["removed"]} == going
    unaccounted = {path for path in strays if ".tmp-" not in path}
    assert {f["path"] for f in report["unaccounted"]} == unaccounted
    if exit_code:
        assert all(any(path in problem for problem in report["problems"])
                   for path in unaccounted), report["problems"]
    assert verified(site)


def test_the_text_report_names_what_is_kept_and_why(tmp_path, releases):
    site = releases.copy(tmp_path / "site")
    (site / STRAY_CHUNK).write_bytes(b"stray")
    done = publish("prune", site, "--keep", 2, "--configuration", CONFIGURATION_FILE)
    assert done.returncode == 1
    assert f"named by no release  {STRAY_CHUNK}  5 bytes  kept" in done.stdout
    assert f"problem: {STRAY_CHUNK} is named by no release in the history: kept " \
           "(--force removes it)" in done.stdout
    # Everything was published just now: the releases outside the window wait.
    assert done.stdout.count("\n  held      ") == len(
        releases.kept(*VERSIONS) - releases.kept("1.4.0", "1.5.0"))


# ------------------------------------------------------------ entries nobody signed

STRAY_PACKAGE_BYTES = b"a package no release of this key names"
STRAY_PACKAGE = f"files/{hashlib.sha256(STRAY_PACKAGE_BYTES).hexdigest()}.zip"


def payload_of(document: bytes) -> dict:
    text = json.loads(document)["payload"]
    return json.loads(base64.urlsafe_b64decode(text + "=" * (-len(text) % 4)))


def newest(payload, releases, site):
    payload["sequence"] = sequence_of(releases.documents["1.5.0"]) + 1


def oldest_naming_a_file_of_its_own(payload, releases, site):
    (site / STRAY_PACKAGE).write_bytes(STRAY_PACKAGE_BYTES)
    payload["sequence"] = 1
    launcher = payload["launcher"]
    del launcher["content_manifest"]
    launcher.update(url=f"{BASE_URL}/{STRAY_PACKAGE}", size=len(STRAY_PACKAGE_BYTES),
                    hash=hashlib.sha256(STRAY_PACKAGE_BYTES).hexdigest())


def beside_1_4_0(payload, releases, site):
    payload["sequence"] = sequence_of(releases.documents["1.4.0"])


# name: (how the forged entry's payload differs from release 1.0.0's, besides
# its version; --keep; the releases recorded just now, the others two days
# ago; the releases whose files stay, and the other files that stay)
FORGED = {
    "newer than every release": (newest, 2, [], ["1.4.0", "1.5.0"], set()),
    "older than every release, naming a file of its own": (
        oldest_naming_a_file_of_its_own, 2, [], ["1.4.0", "1.5.0"], {STRAY_PACKAGE}),
    # Recorded two days ago, it comes between 1.3.0 and 1.4.0, recorded just
    # now: 1.3.0 was replaced just now, not when the forged entry was recorded.
    "between two releases": (beside_1_4_0, 1, ["1.4.0"], ["1.3.0", "1.5.0"], set()),
}


@pytest.mark.parametrize("name", FORGED)
def test_a_history_entry_another_key_signed_counts_for_nothing(
        tmp_path, releases, other_key, name):
    change, keep, young, staying, others = FORGED[name]
    site = releases.copy(tmp_path / "site")
    payload = payload_of(releases.documents["1.0.0"])
    payload["launcher"]["version"] = "9.0.0"
    change(payload, releases, site)
    (tmp_path / "forged.json").write_text(json.dumps(payload))
    signed = publish("sign", other_key, tmp_path / "forged.json", "-o", tmp_path / "forged")
    assert signed.returncode == 0, signed.stderr
    forged = (tmp_path / "forged").read_bytes()
    entry = f"history/{payload['sequence']}-{digest(tmp_path / 'forged')}.json"
    (site / entry).write_bytes(forged)
    age(site, 2 * DAY, young=[releases.documents[v] for v in young])

    code, report = prune(site, keep=keep)
    assert code == 1, report
    assert store(site) == releases.kept(*staying) | others
    assert {f["path"] for f in report["removed"]} == \
        releases.kept(*VERSIONS) - releases.kept(*staying)
    assert {f["path"] for f in report["unaccounted"]} == others
    assert report["problems"][0] == (
        f"release 9.0.0 ({entry}) counts for nothing and stays: the document's signature does "
        "not verify with this key: The server signature is invalid")
    assert len(report["problems"]) == 1 + len(others)
    assert [(r["verified"], r["kept"], r["dropped"]) for r in report["releases"]
            if r["entry"] == entry] == [(False, False, False)]
    assert entry in {f"history/{p.name}" for p in (site / "history").iterdir()}
    assert verified(site)
    assert verified(site)


# ------------------------------------------------------------ refusals

SITE_LOCK = "zeltar-publish.lock"


def lock_site(site):
    """Holds the site as another run of the tool would: flock on the lock file."""
    held = os.open(site / SITE_LOCK, os.O_RDWR | os.O_CREAT)
    fcntl.flock(held, fcntl.LOCK_EX)
    return held


def link_the_lock_file(site, releases):
    (site.parent / "elsewhere").write_bytes(b"")
    (site / SITE_LOCK).unlink(missing_ok=True)
    (site / SITE_LOCK).symlink_to(site.parent / "elsewhere")


def remove_a_current_chunk(site, releases):
    chunk = sorted(p for p in releases.named["1.5.0"] if p.startswith("chunks/"))[0]
    (site / chunk).unlink()


# name: (what is done to the site (it may return a descriptor to close
# after the run), whether prune is given another key, words of the refusal)
REFUSALS = {
    "a chunk of the current release missing": (
        remove_a_current_chunk, False, "the site's current document does not verify"),
    "a key other than the document's": (
        lambda site, releases: None, True, "the site's current document does not verify"),
    "another run holding the site": (
        lambda site, releases: lock_site(site), False, "another zeltar-publish release or prune"),
    "a link in place of the lock file": (
        link_the_lock_file, False, "cannot open the lock file "),
}


@pytest.mark.parametrize("name", REFUSALS)
def test_prune_refuses_a_site_it_cannot_trust_and_changes_nothing(
        tmp_path, releases, other_key, name):
    change, another_key, words = REFUSALS[name]
    site = releases.copy(tmp_path / "site")
    age(site, 2 * DAY)
    held = change(site, releases)
    before = tree_state(site)
    trust = ["--key", other_key] if another_key else ["--configuration", CONFIGURATION_FILE]
    done = publish("prune", site, "--keep", 2, *trust, "--json")
    if held is not None:
        os.close(held)
    assert done.returncode == 1
    assert words in json.loads(done.stdout)["error"]
    assert tree_state(site) == before


def test_the_site_lock_is_a_regular_file_in_the_site_that_nothing_counts(tmp_path, releases):
    """flock reaches an NFS server only for regular files; the lock file is
    one, empty, and neither a published file nor one nothing accounts for."""
    status = os.lstat(releases.site / SITE_LOCK)
    assert stat.S_ISREG(status.st_mode) and status.st_size == 0
    site = releases.copy(tmp_path / "site")
    (site / SITE_LOCK).unlink()
    age(site, 2 * DAY)
    code, report = prune(site, keep=2)
    assert code == 0, report
    assert stat.S_ISREG(os.lstat(site / SITE_LOCK).st_mode)
    assert store(site) == releases.kept("1.4.0", "1.5.0")
    assert verified(site)


def test_release_refuses_a_site_another_run_holds(tmp_path, releases):
    site = releases.copy(tmp_path / "site")
    before = tree_state(site)
    held = lock_site(site)
    try:
        done = publish("release", "--package", releases.packages["1.5.0"].archive, "--version",
                       "1.5.0", "--webview2", WEBVIEW2["signed"], "--key", TEST_KEY,
                       "--base-url", BASE_URL, "--out", site)
    finally:
        os.close(held)
    assert done.returncode == 1
    assert "another zeltar-publish release or prune is working on" in done.stderr
    assert tree_state(site) == before


USAGE = {
    "no --keep": ["--configuration", CONFIGURATION_FILE],
    "--keep 0": ["--keep", "0", "--configuration", CONFIGURATION_FILE],
    "--keep not a number": ["--keep", "two", "--configuration", CONFIGURATION_FILE],
    "--grace in weeks": ["--keep", "2", "--grace", "1w", "--configuration", CONFIGURATION_FILE],
    "--grace negative": ["--keep", "2", "--grace", "-1d", "--configuration", CONFIGURATION_FILE],
    "--grace without a unit": ["--keep", "2", "--grace", "86400",
                               "--configuration", CONFIGURATION_FILE],
    "no key": ["--keep", "2"],
    "two keys": ["--keep", "2", "--key", TEST_KEY, "--configuration", CONFIGURATION_FILE],
}


@pytest.mark.parametrize("name", USAGE)
def test_prune_usage_errors(tmp_path, name):
    site = tmp_path / "site"
    site.mkdir()
    done = publish("prune", site, *USAGE[name])
    assert done.returncode == 2, done.stderr
    assert "usage:" in done.stderr and list(site.iterdir()) == []


# ------------------------------------------------------------ a site from before the history

def test_a_site_without_a_history_starts_it_with_its_current_document(tmp_path, releases):
    site = releases.copy(tmp_path / "site")
    shutil.rmtree(site / "history")
    age(site, 2 * DAY)
    before = tree_state(site)
    older = releases.kept(*VERSIONS) - releases.named["1.5.0"]

    # Every file the current document does not name is unknown: reported, kept.
    code, report = prune(site, "--dry-run", keep=1)
    assert code == 1
    assert tree_state(site) == before
    assert {f["path"] for f in report["unaccounted"]} == older
    assert report["removed"] == []

    # The next release records the document it replaces before its own.
    releases.publish(site, NEXT)
    assert history(site) == sorted([releases.documents["1.5.0"], releases.documents[NEXT]])
    age(site, 2 * DAY)
    code, report = prune(site, keep=1)
    assert code == 1
    assert {f["path"] for f in report["removed"]} == releases.named["1.5.0"] - releases.named[NEXT]
    assert {f["path"] for f in report["unaccounted"]} == older - releases.named[NEXT]
    code, report = prune(site, "--force", keep=1)
    assert code == 0, report
    assert store(site) == releases.named[NEXT]
    assert history(site) == [releases.documents[NEXT]]
    assert verified(site)
