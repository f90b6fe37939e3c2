"""Resumable verified downloads against the test servers: reuse, resume with
Range, retries and their pauses, cancellation, and every failure message."""
import hashlib
import os
import subprocess
from types import SimpleNamespace

import pytest

from conftest import windows_path
from distribution_server import dripping_headers, file_answer, held, raw_answer, redirect
from network_fixtures import _extra_servers, network_client, own_server, servers  # noqa: F401

DATA = os.urandom(5000)
SIZE = len(DATA)


def spec_for(url, data=DATA, algorithm="sha256", size=None):
    digest = hashlib.new(algorithm, data).hexdigest()
    return {"url": url, "algorithm": algorithm, "hash": digest,
            "size": len(data) if size is None else size}


def download(client, spec, destination, **arguments):
    return client.call("download", spec=spec, destination=windows_path(destination), **arguments)


def part_of(destination):
    return destination.with_name(destination.name + ".part")


# --- success paths ----------------------------------------------------------------

def test_fetches_verifies_and_moves_into_place(network_client, servers, tmp_path):
    servers.main.route("/f", file_answer(DATA))
    destination = tmp_path / "deep" / "er" / "file.bin"
    reply = download(network_client, spec_for(servers.main.url + "/f"), destination)
    assert reply["ok"], reply
    assert destination.read_bytes() == DATA
    assert not part_of(destination).exists()
    done = [d for d, _ in reply["progress"]]
    assert done == sorted(done) and reply["progress"][-1] == [SIZE, SIZE]
    assert all(total == SIZE for _, total in reply["progress"])


def test_sha1_files(network_client, servers, tmp_path):
    servers.main.route("/f", file_answer(DATA))
    reply = download(network_client, spec_for(servers.main.url + "/f", algorithm="sha1"),
                     tmp_path / "f")
    assert reply["ok"], reply


def test_a_verified_destination_is_not_fetched_again(network_client, servers, tmp_path):
    servers.main.route("/f", file_answer(DATA))
    destination = tmp_path / "file.bin"
    destination.write_bytes(DATA)
    reply = download(network_client, spec_for(servers.main.url + "/f"), destination)
    assert reply["ok"] and reply["progress"] == [[SIZE, SIZE]]
    assert servers.main.requests == []


def test_a_destination_with_another_digest_is_replaced(network_client, servers, tmp_path):
    servers.main.route("/f", file_answer(DATA))
    destination = tmp_path / "file.bin"
    destination.write_bytes(bytes(SIZE))
    reply = download(network_client, spec_for(servers.main.url + "/f"), destination)
    assert reply["ok"], reply
    assert destination.read_bytes() == DATA
    assert len(servers.main.requests) == 1


def test_a_partial_file_is_continued_with_a_range(network_client, servers, tmp_path):
    servers.main.route("/f", file_answer(DATA))
    destination = tmp_path / "file.bin"
    part_of(destination).write_bytes(DATA[:1000])
    reply = download(network_client, spec_for(servers.main.url + "/f"), destination)
    assert reply["ok"], reply
    [seen] = servers.main.requests
    assert seen.headers["range"] == "bytes=1000-"
    assert destination.read_bytes() == DATA
    assert not part_of(destination).exists()
    assert reply["progress"][0][0] > 1000


def test_a_server_that_ignores_range_is_served_from_the_start(network_client, servers, tmp_path):
    servers.main.route("/f", file_answer(DATA, ignore_range=True))
    destination = tmp_path / "file.bin"
    part_of(destination).write_bytes(b"\0" * 1000)   # wrong bytes: must be truncated
    reply = download(network_client, spec_for(servers.main.url + "/f"), destination)
    assert reply["ok"], reply
    assert servers.main.requests[0].headers["range"] == "bytes=1000-"
    assert destination.read_bytes() == DATA


def test_a_complete_verified_partial_file_is_moved_without_a_request(network_client, servers,
                                                                     tmp_path):
    destination = tmp_path / "file.bin"
    destination.write_bytes(b"old")
    part_of(destination).write_bytes(DATA)
    reply = download(network_client, spec_for(servers.main.url + "/f"), destination)
    assert reply["ok"] and reply["progress"] == [[SIZE, SIZE]]
    assert destination.read_bytes() == DATA
    assert servers.main.requests == []


@pytest.mark.parametrize("partial", [DATA + b"x", b"\0" * SIZE], ids=["longer", "wrong-digest"])
def test_an_unusable_partial_file_is_restarted(network_client, servers, tmp_path, partial):
    servers.main.route("/f", file_answer(DATA))
    destination = tmp_path / "file.bin"
    part_of(destination).write_bytes(partial)
    reply = download(network_client, spec_for(servers.main.url + "/f"), destination)
    assert reply["ok"], reply
    assert "range" not in servers.main.requests[0].headers
    assert destination.read_bytes() == DATA


def test_resume_after_a_cut_at_a_known_offset(network_client, servers, tmp_path):
    """A transfer cut after 2000 bytes leaves its .part; the next run asks for
    the rest, appends it, verifies and moves the file into place."""
    destination = tmp_path / "file.bin"
    servers.main.route("/f", file_answer(DATA, drop_after=2000, reset=False))
    first = download(network_client, spec_for(servers.main.url + "/f"), destination,
                     cancel_after_ms=300)           # during the pause after the cut
    assert (first["failure"], first["code"]) == ("Operation cancelled", -1)
    assert part_of(destination).read_bytes() == DATA[:2000]
    assert not destination.exists()

    servers.main.reset()
    servers.main.route("/f", file_answer(DATA))
    second = download(network_client, spec_for(servers.main.url + "/f"), destination)
    assert second["ok"], second
    [seen] = servers.main.requests
    assert seen.headers["range"] == "bytes=2000-"
    assert destination.read_bytes() == DATA
    assert not part_of(destination).exists()

    servers.main.reset()
    third = download(network_client, spec_for(servers.main.url + "/f"), destination)
    assert third["ok"] and servers.main.requests == []


def test_a_retry_continues_where_the_cut_attempt_ended(network_client, servers, tmp_path):
    servers.main.route("/f", file_answer(DATA, drop_after=3000, reset=False), file_answer(DATA))
    destination = tmp_path / "file.bin"
    reply = download(network_client, spec_for(servers.main.url + "/f"), destination)
    assert reply["ok"], reply
    first, second = servers.main.requests
    assert "range" not in first.headers and second.headers["range"] == "bytes=3000-"
    assert destination.read_bytes() == DATA


def test_progress_never_falls_when_an_attempt_starts_over(network_client, servers, tmp_path):
    big = os.urandom(1 << 20)
    # The first attempt breaks off past half; the second is answered with
    # the whole file from its first byte.
    servers.main.route("/f", file_answer(big, drop_after=600000, reset=False),
                       file_answer(big, ignore_range=True))
    reply = download(network_client, spec_for(servers.main.url + "/f", data=big), tmp_path / "f")
    assert reply["ok"], reply
    first, second = servers.main.requests
    assert second.headers["range"] == "bytes=600000-"
    done = [d for d, _ in reply["progress"]]
    assert done == sorted(done), done
    assert reply["progress"][-1] == [len(big), len(big)]


def test_redirects_to_another_trusted_address_are_followed(network_client, servers, tmp_path):
    servers.main.route("/f", redirect(f"https://localhost:{servers.alt.port}/cdn/f"))
    servers.alt.route("/cdn/f", file_answer(DATA))
    reply = download(network_client, spec_for(servers.main.url + "/f"), tmp_path / "f")
    assert reply["ok"], reply
    assert (tmp_path / "f").read_bytes() == DATA


def test_progress_may_be_absent(network_client, servers, tmp_path):
    servers.main.route("/f", file_answer(DATA))
    reply = download(network_client, spec_for(servers.main.url + "/f"), tmp_path / "f",
                     no_progress=True)
    assert reply["ok"] and reply["progress_calls"] == 0


# --- failures before any request ---------------------------------------------------------

@pytest.mark.parametrize("change", [
    {"size": 0}, {"size": 8589934593}, {"algorithm": "SHA256"},
    {"hash": "A" + "a" * 63}, {"hash": "a" * 63},
])
def test_an_invalid_specification_sends_nothing(network_client, servers, tmp_path, change):
    servers.main.route("/f", file_answer(DATA))
    spec = {**spec_for(servers.main.url + "/f"), **change}
    reply = download(network_client, spec, tmp_path / "f")
    assert (reply["failure"], reply["code"]) == ("Invalid download specification", 0)
    assert servers.main.requests == []


def test_a_specification_without_url_raises_the_json_error(network_client, servers, tmp_path):
    spec = spec_for(servers.main.url + "/f")
    del spec["url"]
    reply = download(network_client, spec, tmp_path / "f")
    assert reply["kind"] == "json" and "key 'url' not found" in reply["error"]


def test_cancelled_before_the_start(network_client, servers, tmp_path):
    servers.main.route("/f", file_answer(DATA))
    reply = download(network_client, spec_for(servers.main.url + "/f"), tmp_path / "f",
                     cancel_first=True)
    assert (reply["failure"], reply["code"]) == ("Operation cancelled", -1)
    assert servers.main.requests == []


# --- answers that end the attempts at once ----------------------------------------------------

@pytest.mark.parametrize("status", [401, 403, 404])
def test_final_statuses_end_after_one_attempt(network_client, servers, tmp_path, status):
    servers.main.route("/f", raw_answer(b'{"detail":"no"}', status))
    reply = download(network_client, spec_for(servers.main.url + "/f"), tmp_path / "f")
    assert (reply["failure"], reply["code"]) == (f"Download failed (HTTP {status})", 0)
    assert len(servers.main.requests) == 1
    assert reply["elapsed_ms"] < 1000


# --- cancellation -------------------------------------------------------------------------------

def test_cancelling_during_a_pause_ends_promptly(network_client, servers, tmp_path):
    # Two failures, then the 2 s pause before the third attempt: the
    # cancellation lands early in it, so a pause that ignored the flag would
    # end well over a second later.
    servers.main.route("/f", raw_answer(b"", 500))
    reply = download(network_client, spec_for(servers.main.url + "/f"), tmp_path / "f",
                     cancel_after_ms=2800)
    assert (reply["failure"], reply["code"]) == ("Operation cancelled", -1)
    assert len(servers.main.requests) == 2
    # The pause polls every 100 ms.
    assert reply["cancel_to_end_ms"] < 500


@pytest.mark.parametrize("answer", [held, dripping_headers], ids=["silent", "dripping"])
def test_cancelling_while_the_server_holds_the_headers_ends_at_once(
        network_client, own_server, tmp_path, answer):
    server = own_server()
    server.route("/f", answer)
    reply = download(network_client, spec_for(server.url + "/f"), tmp_path / "f",
                     cancel_after_ms=500)
    assert (reply["failure"], reply["code"]) == ("Operation cancelled", -1)
    assert len(server.requests) == 1
    assert reply["cancel_to_end_ms"] < 1000


def test_cancelling_during_a_transfer_keeps_what_arrived(network_client, servers, tmp_path):
    big = os.urandom(4 << 20)
    servers.main.route("/f", file_answer(big, chunk_size=256 << 10, chunk_delay=0.05))
    destination = tmp_path / "file.bin"
    reply = download(network_client, spec_for(servers.main.url + "/f", data=big), destination,
                     cancel_at_progress=1 << 20)
    assert (reply["failure"], reply["code"]) == ("Operation cancelled", -1)
    kept = part_of(destination).read_bytes()
    assert (1 << 20) <= len(kept) < len(big) and big.startswith(kept)
    assert not destination.exists()


# --- failures after all three attempts, run side by side -------------------------------------------

class Case:
    """One download whose every attempt fails. `prepare(servers, destination,
    path)` sets the answers up at `path` of the configured server and returns
    the download specification; `requests` is how many requests reach that
    path of `server` (the configured one unless named)."""

    def __init__(self, message, prepare, requests=3, check=None, hold=None, server="main",
                 after=None):
        self.message, self.prepare, self.requests = message, prepare, requests
        self.check, self.hold, self.server, self.after = check, hold, server, after


def _serving(answer, data=DATA, before=None):
    def prepare(s, d, path):
        s.main.route(path, answer)
        if before:
            before(d)
        return spec_for(s.main.url + path, data=data)
    return prepare


def _partial(d):
    part_of(d).write_bytes(DATA[:1000])


def _in_use(d):
    d.write_bytes(b"in use")


def _read_only(d):
    d.write_bytes(b"read-only")
    d.chmod(0o444)  # Wine shows a file without write permission as read-only


def _unchanged(contents):
    def check(d):
        assert d.read_bytes() == contents
        assert part_of(d).read_bytes() == DATA  # verified, kept for the next run
    return check


def _disk_full(d):
    # A volume of one 4 KiB page under the destination: the 5000 bytes
    # cannot all be written.
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4k", "tmpfs", str(d.parent)], check=True)


def _unmount(d):
    subprocess.run(["umount", "-l", str(d.parent)], check=False)


def _kept(size):
    def check(d):
        assert part_of(d).stat().st_size == size
    return check


def _no_part(d):
    assert not part_of(d).exists()


BIG = os.urandom(2 << 20)

EXHAUSTED = {
    "500": Case("Download failed (HTTP 500)", _serving(raw_answer(b'{"detail":"busy"}', 500))),
    "range-start": Case("Server returned an invalid download range",
                        _serving(file_answer(DATA, content_range=lambda s, e, t: f"bytes 0-{e}/{t}"),
                                 before=_partial), check=_kept(1000)),
    "range-total": Case("Server returned an invalid download range",
                        _serving(file_answer(DATA, content_range=lambda s, e, t: f"bytes {s}-{e}/{t + 1}"),
                                 before=_partial), check=_kept(1000)),
    "longer": Case("Download exceeds its declared size",
                   _serving(file_answer(DATA + b"!", ignore_range=True))),
    "short": Case("Download was interrupted",
                  _serving(file_answer(DATA, drop_after=1000, reset=False)), check=_kept(3000)),
    "reset": Case("Download connection interrupted",
                  _serving(file_answer(BIG, drop_after=300_000, drop_delay=1.0), data=BIG)),
    "integrity": Case("Downloaded file failed integrity verification",
                      _serving(file_answer(bytes(len(DATA)))), check=_no_part),
    "unwritable": Case("Cannot write download. Check disk space.",
                       _serving(file_answer(DATA), before=_partial), check=_kept(1000),
                       hold=part_of),
    # Held for good by another program: waited for, then named.
    "finalize": Case("Cannot finalize download: file.bin is in use by another program",
                     _serving(file_answer(DATA), before=_in_use),
                     requests=1, hold=lambda d: d),
    # A read-only file in the way never clears: no waiting, no talk of another
    # program (Wine refuses to replace one only while it is held).
    "finalize-denied": Case("Cannot finalize download",
                            _serving(file_answer(DATA), before=_read_only),
                            requests=1, hold=lambda d: d, check=_unchanged(b"read-only")),
    "disk-full": Case("Cannot save download. Check disk space.",
                      _serving(file_answer(DATA), before=_disk_full), after=_unmount),
    # The plain-http server would serve the file: only the policy keeps the
    # download from reaching it.
    "untrusted": Case("Untrusted download URL",
                      lambda s, d, path: (s.plain.route(path, file_answer(DATA)),
                                          spec_for(f"http://127.0.0.1:{s.plain.port}{path}"))[1],
                      requests=0, server="plain"),
    "unsafe-redirect": Case("Unsafe download redirect", _serving(
        lambda exchange: redirect(
            f"https://user:pw@127.0.0.1:{exchange.request.headers['host'].split(':')[1]}/f")(exchange))),
    "unreachable": Case("Server is unavailable. Check your connection.",
                        lambda s, d, path: spec_for(f"https://127.0.0.1:{s.closed_port}{path}"),
                        requests=0),
}


@pytest.fixture(scope="module")
def exhausted(network_client, _configured_server, _extra_servers, tmp_path_factory):
    """Runs every case of EXHAUSTED at once (each takes its 1 + 2 + 3 s of
    pauses) and keeps each one's reply, destination and requests."""
    _configured_server.reset()
    s = SimpleNamespace(main=_configured_server, **vars(_extra_servers))
    futures, destinations = {}, {}
    for name, case in EXHAUSTED.items():
        destination = tmp_path_factory.mktemp(name) / "file.bin"
        spec = case.prepare(s, destination, "/" + name)
        if case.hold:
            held = network_client.call("hold", path=windows_path(case.hold(destination)))
            assert held["ok"], held
        destinations[name] = destination
        futures[name] = network_client.submit("download", spec=spec,
                                              destination=windows_path(destination))
    results = {}
    for name, future in futures.items():
        results[name] = (future.result(120), destinations[name],
                         getattr(s, EXHAUSTED[name].server).requests_for("/" + name))
    for name, case in EXHAUSTED.items():
        if case.hold:
            network_client.call("release", path=windows_path(case.hold(destinations[name])))
        if case.after:
            case.after(destinations[name])
    _configured_server.reset()
    return results


@pytest.mark.parametrize("name", list(EXHAUSTED))
def test_every_attempt_failing_ends_with_the_last_message(exhausted, name):
    case = EXHAUSTED[name]
    reply, destination, requests = exhausted[name]
    assert not reply["ok"], reply
    assert (reply["failure"], reply["code"]) == (case.message, 0)
    assert len(requests) == case.requests, [r.headers for r in requests]
    assert not destination.exists() or destination.read_bytes() != DATA
    if case.check:
        case.check(destination)


def test_a_cut_transfer_is_resumed_by_each_retry(exhausted):
    reply, destination, requests = exhausted["short"]
    assert [r.headers.get("range") for r in requests] == [None, "bytes=1000-", "bytes=2000-"]


def test_a_refused_range_keeps_the_partial_file_for_the_next_attempt(exhausted):
    for name in ("range-start", "range-total"):
        reply, destination, requests = exhausted[name]
        assert [r.headers.get("range") for r in requests] == ["bytes=1000-"] * 3
        assert part_of(destination).read_bytes() == DATA[:1000]


def test_retries_pause_one_two_and_three_seconds(exhausted):
    reply, destination, requests = exhausted["500"]
    gaps = [b.time - a.time for a, b in zip(requests, requests[1:])]
    assert gaps[0] >= 1.0 and gaps[1] >= 2.0, gaps
    assert reply["elapsed_ms"] >= 6000, reply
    # Loose upper bounds: the pauses are not much longer either.
    assert gaps[0] < 3.0 and gaps[1] < 4.0 and reply["elapsed_ms"] < 12000, (gaps, reply)


def test_the_size_limit_stops_before_writing(exhausted):
    reply, destination, requests = exhausted["longer"]
    kept = part_of(destination).read_bytes() if part_of(destination).exists() else b""
    assert len(kept) <= SIZE and DATA.startswith(kept)
