"""Servers that take the request and then hold the answer, met by the whole
program: one that never answers and one that drips its headers a byte a
second, each for the distribution document, the package and the chunks of
an update. Every silent run ends within a minute: with its error line, or,
when only the chunks are held, installed through the package ZIP. The runs
go side by side, each held server on a port of its own, since each waits
out real timeouts."""
import json
import subprocess
import threading
import time

from conftest import BUILD_DIR, TEST_KEY, windows_path
from distribution_server import (DistributionServer, dripping_headers, file_answer, held,
                                 raw_answer)
from network_fixtures import _free_port
from published_release import publish_release, sign_unchecked
from sample_release import SampleRelease, evolving_package_files
from setup_process import SetupProcess, copy_installation

LAUNCHER_EXE = BUILD_DIR / "test-programs" / "sample_launcher.exe"
WEBVIEW2_EXE = BUILD_DIR / "signed-programs" / "signed.exe"
DOCUMENT = "/api/v1/distribution"
UNAVAILABLE = {"type": "error", "message": "Server is unavailable. Check your connection."}
READY = "Готово. Можно открыть лаунчер."
WITHIN = 60  # seconds a silent run may take, whatever the server does
HOLDS = {"silent": held, "dripping": dripping_headers}


def document(payload) -> bytes:
    return json.dumps(sign_unchecked(json.dumps(payload).encode(), TEST_KEY)).encode()


def document_answer(body: bytes):
    return raw_answer(body, 200, {"Content-Type": "application/json"})


def serve_tree(server, root):
    for path in sorted(root.rglob("*")):
        if path.is_file():
            server.route("/" + path.relative_to(root).as_posix(), file_answer(str(path)))


def path_of(url: str) -> str:
    return "/" + url.split("/", 3)[3]


class Run:
    """One silent run; when it ended is taken as it ends, whichever run the
    test waits for first."""

    def __init__(self, install_dir):
        self.install_dir = install_dir
        self.started = time.monotonic()
        self.process = SetupProcess("--silent", "--no-shortcuts", "--install-dir",
                                    windows_path(install_dir))
        self.ended = None
        self._waiter = threading.Thread(target=self._wait, daemon=True)
        self._waiter.start()

    def _wait(self):
        try:
            self.process.process.wait(timeout=WITHIN + 30)
        except subprocess.TimeoutExpired:
            return
        self.ended = time.monotonic()

    def finish(self):
        self._waiter.join()
        if self.ended is None:
            self.process.kill()
            raise AssertionError(f"still running after {WITHIN + 30} s: {self.process.events}")
        return self.process.finish(timeout=30)

    @property
    def took(self):
        return self.ended - self.started


def start_in_turn(main, install_dir, count_before):
    """Starts a run once every earlier run has asked for its document, so
    that each gets the next answer the document route gives."""
    run = Run(install_dir)
    deadline = time.monotonic() + 30
    while len(main.requests_for(DOCUMENT)) <= count_before:
        assert time.monotonic() < deadline, "the run never asked for its document"
        time.sleep(0.05)
    return run


def test_every_run_ends_within_a_minute_whatever_the_server_holds(
        distribution_server, test_certificates, tmp_path):
    main = distribution_server
    site = tmp_path / "site"
    payloads, published = {}, {}
    for version, seed in (("1.0.0", 10), ("1.1.0", 11)):
        release = SampleRelease(tmp_path / version, version, LAUNCHER_EXE,
                                evolving_package_files(version, LAUNCHER_EXE, seed))
        payloads[version] = publish_release(site, key=TEST_KEY, base_url=main.url,
                                            package=release.archive, version=version,
                                            webview2=WEBVIEW2_EXE)
        published[version] = (site / DOCUMENT[1:]).read_bytes()
    serve_tree(main, site)
    newer = payloads["1.1.0"]
    package_path = path_of(newer["launcher"]["url"])
    manifest_path = path_of(newer["launcher"]["content_manifest"]["url"])
    chunk_paths = ["/chunks/" + p.name for p in (site / "chunks").iterdir()]

    holders, runs = {}, {}
    try:
        documents = {}
        for how, answer in HOLDS.items():
            # The package held: the first installation's only way.
            holder = DistributionServer(_free_port(), test_certificates.server).start()
            holder.route(package_path, answer)
            holders["package", how] = holder
            payload = json.loads(json.dumps(newer))
            payload["launcher"]["url"] = holder.url + package_path
            documents["package", how] = document(payload)
        for how, answer in HOLDS.items():
            # Only the chunks held: the manifest comes, the ZIP stays on the
            # main server.
            holder = DistributionServer(_free_port(), test_certificates.server).start()
            holder.route(manifest_path, file_answer((site / manifest_path[1:]).read_bytes()))
            for path in chunk_paths:
                holder.route(path, answer)
            holders["chunks", how] = holder
            payload = json.loads(json.dumps(newer))
            payload["launcher"]["content_manifest"]["url"] = holder.url + manifest_path
            documents["chunks", how] = document(payload)
        # The document route answers each run in turn: the packages held, the
        # first installation of 1.0.0 for the update cases, the chunks held,
        # then the document itself held both ways.
        main.route(DOCUMENT, *(document_answer(documents["package", how]) for how in HOLDS),
                   document_answer(published["1.0.0"]),
                   *(document_answer(documents["chunks", how]) for how in HOLDS),
                   *HOLDS.values())

        asked = 0
        for how in HOLDS:
            runs["package", how] = start_in_turn(main, tmp_path / f"package-{how}", asked)
            asked += 1
        # While those wait out their attempts: an installation of 1.0.0 to
        # update from, one copy for each update case.
        first = runs["first installation"] = start_in_turn(main, tmp_path / "earlier", asked)
        asked += 1
        assert first.finish() == 0, first.process.events
        for how in HOLDS:
            copy_installation(tmp_path / "earlier", tmp_path / f"chunks-{how}")
        for how in HOLDS:
            runs["chunks", how] = start_in_turn(main, tmp_path / f"chunks-{how}", asked)
            asked += 1
        for how in HOLDS:
            runs["document", how] = start_in_turn(main, tmp_path / f"document-{how}", asked)
            asked += 1

        del runs["first installation"]
        codes = {case: run.finish() for case, run in runs.items()}
        for case, run in runs.items():
            assert run.took < WITHIN, (case, run.took, run.process.events)
        for how in HOLDS:
            for kind in ("document", "package"):
                run = runs[kind, how]
                assert codes[kind, how] == 1, (kind, how, run.process.events)
                assert run.process.events[-1] == UNAVAILABLE, (kind, how)
            # Three attempts, each given up.
            assert len(holders["package", how].requests_for(package_path)) == 3
            run = runs["chunks", how]
            assert codes["chunks", how] == 0, (how, run.process.events)
            assert run.process.events[-1]["label"] == READY
            record = json.loads((run.install_dir / "installation.json").read_text("utf-8"))
            assert record["version"] == "1.1.0"
            chunk_holder = holders["chunks", how]
            assert chunk_holder.requests_for(manifest_path), how
            # A chunk given up three times ends the way through chunks.
            assert max(len(chunk_holder.requests_for(path)) for path in chunk_paths) == 3, how
        zips = main.requests_for(package_path)
        # The two updates that fell back to it; the first installation took 1.0.0's.
        assert len(zips) == 2
    finally:
        for run in runs.values():
            if run.process.running:
                run.process.kill()
        for holder in holders.values():
            holder.stop()
