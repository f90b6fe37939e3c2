"""Old signed documents cannot take an installation back: the sequence the
setup keeps beside installation.json, and the expiry of a document, seen from
outside with documents signed here."""
import json

import pytest

from conftest import BUILD_DIR, TEST_KEY, run_setup, windows_path
from distribution_server import file_answer, raw_answer, signed_document
from sample_release import SampleRelease, distribution_payload

LAUNCHER_EXE = BUILD_DIR / "test-programs" / "sample_launcher.exe"
STATE_FILE = "distribution-state.json"

OLDER = "The server sent an older distribution document. Try again later."
UNNUMBERED = "The server's distribution document has no sequence number. Try again later."
EXPIRED = "The server's distribution document has expired. Try again later."


def archive_route(release) -> str:
    return f"/files/{release.hash}.zip"


def publish(server, release, **members):
    """Serves a distribution document naming `release`, with extra payload
    members such as sequence and expires."""
    payload = distribution_payload(release.launcher_entry(server.url + archive_route(release)))
    payload.update(members)
    server.route("/api/v1/distribution", signed_document(payload, TEST_KEY))
    server.route(archive_route(release), file_answer(str(release.archive)))


def install(install_dir):
    return run_setup("--silent", "--no-shortcuts", "--install-dir", windows_path(install_dir))


def disk_state(directory):
    """Every item below `directory` with its contents and modification time;
    None when there is no `directory` at all."""
    if not directory.exists():
        return None
    return {path.relative_to(directory).as_posix():
            (path.read_bytes() if path.is_file() else None, path.stat().st_mtime_ns)
            for path in sorted(directory.rglob("*"))}


def installed_version(install_dir) -> str:
    return json.loads((install_dir / "installation.json").read_text())["version"]


def stored_state(install_dir):
    state = install_dir / STATE_FILE
    return state.read_text() if state.exists() else None


@pytest.fixture
def releases(tmp_path):
    return (SampleRelease(tmp_path / "older", "3.1.4", LAUNCHER_EXE),
            SampleRelease(tmp_path / "newer", "3.2.0", LAUNCHER_EXE))


def test_sequence_moves_forward_and_an_older_document_is_refused(
        install_dir, distribution_server, releases):
    older, newer = releases

    publish(distribution_server, older, sequence=1000)
    run = install(install_dir)
    assert run.returncode == 0, run.stdout
    assert stored_state(install_dir) == '{"sequence":1000}'

    publish(distribution_server, newer, sequence=2000, expires="2099-12-31T23:59:59Z")
    run = install(install_dir)
    assert run.returncode == 0, run.stdout
    assert installed_version(install_dir) == "3.2.0"
    assert stored_state(install_dir) == '{"sequence":2000}'

    # The first document served again, as a mirror in the wrong hands could.
    before = disk_state(install_dir)
    distribution_server.reset()
    publish(distribution_server, older, sequence=1000)
    run = install(install_dir)
    assert run.returncode == 1
    assert run.events[-1] == {"type": "error", "message": OLDER}
    assert not distribution_server.requests_for(archive_route(older))
    assert disk_state(install_dir) == before

    # The current document again is an ordinary repeated run.
    publish(distribution_server, newer, sequence=2000, expires="2099-12-31T23:59:59Z")
    run = install(install_dir)
    assert run.returncode == 0, run.stdout
    assert run.labels[-1] == "Готово. Можно открыть лаунчер."
    assert stored_state(install_dir) == '{"sequence":2000}'

    # A rollback on purpose: a new document naming the older version.
    publish(distribution_server, older, sequence=3000)
    run = install(install_dir)
    assert run.returncode == 0, run.stdout
    assert installed_version(install_dir) == "3.1.4"
    assert stored_state(install_dir) == '{"sequence":3000}'


def test_a_failed_installation_does_not_move_the_stored_sequence(
        install_dir, distribution_server, releases):
    release = releases[1]
    install_dir.mkdir(parents=True)
    (install_dir / STATE_FILE).write_text('{"sequence":100}')
    publish(distribution_server, release, sequence=150)
    distribution_server.route(archive_route(release), raw_answer(b"gone", 404))
    run = install(install_dir)
    assert run.returncode == 1
    assert distribution_server.requests_for(archive_route(release))
    assert stored_state(install_dir) == '{"sequence":100}'

    publish(distribution_server, release, sequence=150)
    run = install(install_dir)
    assert run.returncode == 0, run.stdout
    assert stored_state(install_dir) == '{"sequence":150}'


def test_a_state_that_cannot_be_stored_does_not_fail_a_finished_installation(
        install_dir, distribution_server, releases):
    release = releases[1]
    (install_dir / STATE_FILE).mkdir(parents=True)  # nothing can replace a folder
    publish(distribution_server, release, sequence=150)
    run = install(install_dir)
    assert run.returncode == 0, run.stdout
    assert run.labels[-1] == "Готово. Можно открыть лаунчер."
    assert installed_version(install_dir) == release.version
    assert (install_dir / STATE_FILE).is_dir()

    # The next run that can store the sequence does.
    (install_dir / STATE_FILE).rmdir()
    run = install(install_dir)
    assert run.returncode == 0, run.stdout
    assert stored_state(install_dir) == '{"sequence":150}'


PAST = "2000-01-01T00:00:00Z"
FUTURE = "2099-12-31T23:59:59Z"


@pytest.mark.parametrize("state_before, members, error, state_after", [
    # Documents without the members on an installation that never saw one.
    (None, {}, None, None),
    (None, {"sequence": 50, "expires": FUTURE}, None, '{"sequence":50}'),
    (None, {"sequence": 50, "expires": PAST}, EXPIRED, None),
    (None, {"expires": "2020-02-29T12:00:00Z"}, EXPIRED, None),
    ('{"sequence":100}', {}, UNNUMBERED, '{"sequence":100}'),
    ('{"sequence":100}', {"sequence": 99, "expires": FUTURE}, OLDER, '{"sequence":100}'),
    ('{"sequence":100}', {"sequence": 150, "expires": PAST}, EXPIRED, '{"sequence":100}'),
    ('{"sequence":100}', {"sequence": 100}, None, '{"sequence":100}'),
    # A damaged state file holds nothing, and stops nothing.
    ('{"sequence":', {"sequence": 50}, None, '{"sequence":50}'),
    ('{"sequence":"100"}', {}, None, '{"sequence":"100"}'),
    # Members the publisher got wrong.
    (None, {"sequence": "100"}, "Invalid document sequence", None),
    (None, {"sequence": 0}, "Invalid document sequence", None),
    (None, {"sequence": 5, "expires": "2099-12-31"}, "Invalid document expiry time", None),
], ids=["plain-fresh", "sequenced-fresh", "expired", "expired-unnumbered",
        "unnumbered-after-sequenced", "older", "newer-but-expired", "same-again",
        "damaged-state", "mistyped-state", "sequence-as-text", "sequence-zero",
        "expiry-without-time"])
def test_document_against_stored_state(install_dir, distribution_server, releases,
                                       state_before, members, error, state_after):
    release = releases[1]
    if state_before is not None:
        install_dir.mkdir(parents=True)
        (install_dir / STATE_FILE).write_text(state_before)
    before = disk_state(install_dir)
    publish(distribution_server, release, **members)

    run = install(install_dir)

    if error is None:
        assert run.returncode == 0, run.stdout
        assert installed_version(install_dir) == release.version
    else:
        assert run.returncode == 1
        assert run.events[-1] == {"type": "error", "message": error}
        assert not distribution_server.requests_for(archive_route(release))
        assert disk_state(install_dir) == before
    assert stored_state(install_dir) == state_after
