"""Chunks fetched side by side against the test server, which answers each
request on a connection of its own: how many at once, an answer that stops
given up and asked for again, a slow one that keeps moving left alone,
cancellation, and what ends the fetch."""
import hashlib
import os
import time
import zlib

import pytest

from conftest import windows_path
from distribution_server import dripping_headers, file_answer, held, raw_answer, slow, stalled
from network_fixtures import _extra_servers, network_client, own_server, servers  # noqa: F401
from small_volume import SmallVolume

CONNECTIONS = 8       # chunks fetched at once
STALL_SECONDS = 3     # an answer with no byte for this long is given up


def deflated(data: bytes) -> bytes:
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


class Chunk:
    def __init__(self, name, raw):
        self.name, self.raw = name, raw
        self.stored = deflated(raw)
        self.hash = hashlib.sha256(raw).hexdigest()
        self.path = f"/chunks/{self.hash}.deflate"


def chunks_of(count, size=20000):
    return [Chunk(f"c{i}", os.urandom(size)) for i in range(count)]


def fetch(client, server, chunks, folder, **arguments):
    return client.call("chunks", chunks=[
        {"url": server.url + c.path, "hash": c.hash, "size": len(c.raw), "stored": len(c.stored),
         "destination": windows_path(folder / c.hash)} for c in chunks], **arguments)


def serve(server, chunks, *answers_of):
    """Each chunk answered by file_answer, or by the answers `answers_of`
    gives for it (a list, in turn) when it gives any."""
    for chunk in chunks:
        answers = [a for make in answers_of for a in make(chunk)]
        server.route(chunk.path, *(answers or [file_answer(chunk.stored)]))


def arrivals(server, chunk):
    return [r.time for r in server.requests_for(chunk.path)]


def assert_fetched(folder, chunks):
    assert sorted(p.name for p in folder.iterdir()) == sorted(c.hash for c in chunks)
    for chunk in chunks:
        assert (folder / chunk.hash).read_bytes() == chunk.raw


def test_chunks_are_fetched_side_by_side_eight_at_a_time(network_client, servers, tmp_path):
    chunks = chunks_of(12)
    serve(servers.main, chunks, lambda c: [slow(file_answer(c.stored), 1.5)])
    reply = fetch(network_client, servers.main, chunks, tmp_path)
    assert reply["ok"], reply
    assert_fetched(tmp_path, chunks)
    times = sorted(t for c in chunks for t in arrivals(servers.main, c))
    assert len(times) == 12
    # Eight asked for at once; the ninth only when one of them is answered.
    assert times[CONNECTIONS - 1] - times[0] < 1.0
    assert times[CONNECTIONS] - times[0] > 1.4
    # Two rounds of 1.5 s, not twelve.
    assert reply["elapsed_ms"] < 8000
    total = sum(len(c.stored) for c in chunks)
    done = [d for d, _ in reply["progress"]]
    assert {t for _, t in reply["progress"]} == {total}
    assert done == sorted(done) and done[-1] == total
    assert reply["progress_on_caller"], reply


STOPPED = {
    "in the body": lambda c: [stalled(c.stored)],
    "before the headers": lambda c: [slow(file_answer(c.stored), 30)],
    # A byte a second: no wait for a byte is long, the headers never end.
    "headers that drip": lambda c: [dripping_headers],
}


@pytest.mark.parametrize("where", list(STOPPED))
def test_an_answer_that_stops_is_asked_for_again_within_seconds(
        network_client, servers, tmp_path, where):
    chunks = chunks_of(3)
    stopping = chunks[1]
    serve(servers.main, [stopping], STOPPED[where], lambda c: [file_answer(c.stored)])
    serve(servers.main, [chunks[0], chunks[2]])
    reply = fetch(network_client, servers.main, chunks, tmp_path)
    assert reply["ok"], reply
    assert_fetched(tmp_path, chunks)
    first, second = arrivals(servers.main, stopping)
    assert STALL_SECONDS - 0.5 < second - first < STALL_SECONDS + 3
    assert reply["progress"][-1] == [sum(len(c.stored) for c in chunks)] * 2


def test_a_slow_answer_that_keeps_moving_is_not_cut(network_client, servers, tmp_path):
    [chunk] = chunks_of(1, 8000)
    # About 5 s in all, a piece every half second: longer than the stall time.
    serve(servers.main, [chunk], lambda c: [file_answer(c.stored, chunk_size=800,
                                                        chunk_delay=0.5)])
    reply = fetch(network_client, servers.main, [chunk], tmp_path)
    assert reply["ok"], reply
    assert len(arrivals(servers.main, chunk)) == 1
    assert reply["elapsed_ms"] > (STALL_SECONDS + 1) * 1000
    assert_fetched(tmp_path, [chunk])


def test_a_chunk_that_stops_every_time_ends_the_fetch_in_three_attempts(
        network_client, servers, tmp_path):
    chunks = chunks_of(2)
    serve(servers.main, chunks[:1], STOPPED["in the body"])
    serve(servers.main, chunks[1:])
    reply = fetch(network_client, servers.main, chunks, tmp_path)
    assert (reply["failure"], reply["code"]) == ("Download connection interrupted", 0)
    assert len(arrivals(servers.main, chunks[0])) == 3
    assert reply["elapsed_ms"] < 3 * STALL_SECONDS * 1000 + 3000
    assert not (tmp_path / chunks[0].hash).exists()


def moving_slowly(chunk):
    """20 s for 40000 bytes, a piece every quarter of a second."""
    return [file_answer(chunk.stored, chunk_size=500, chunk_delay=0.25)]


@pytest.mark.parametrize("status", [404, 403])
def test_a_final_status_ends_the_fetch_at_once(network_client, servers, tmp_path, status):
    chunks = chunks_of(10, 40000)
    serve(servers.main, chunks[:1], lambda c: [slow(raw_answer(b"", status), 0.5)])
    serve(servers.main, chunks[1:], moving_slowly)
    reply = fetch(network_client, servers.main, chunks, tmp_path)
    assert (reply["failure"], reply["code"]) == (f"Download failed (HTTP {status})", 0)
    assert len(arrivals(servers.main, chunks[0])) == 1
    # The other transfers are stopped, not waited for.
    assert reply["elapsed_ms"] < 3000


def test_a_server_error_is_asked_for_again_after_a_pause(network_client, servers, tmp_path):
    [chunk] = chunks_of(1)
    serve(servers.main, [chunk], lambda c: [raw_answer(b"", 503), raw_answer(b"", 500),
                                            file_answer(c.stored)])
    reply = fetch(network_client, servers.main, [chunk], tmp_path)
    assert reply["ok"], reply
    first, second, third = arrivals(servers.main, chunk)
    assert second - first >= 0.45 and third - second >= 0.95
    assert_fetched(tmp_path, [chunk])


@pytest.mark.parametrize("one_stops, bound_ms",
                         [(False, 1000), (True, STALL_SECONDS * 1000 + 1000)],
                         ids=["moving", "one stopped"])
def test_cancelling_stops_every_transfer(network_client, servers, tmp_path, one_stops, bound_ms):
    chunks = chunks_of(10, 40000)
    # Every answer moves on slowly; with `one_stops` one stops.
    serve(servers.main, chunks[:1] if one_stops else [], STOPPED["in the body"])
    serve(servers.main, chunks[1:] if one_stops else chunks, moving_slowly)
    reply = fetch(network_client, servers.main, chunks, tmp_path, cancel_after_ms=1500)
    assert (reply["failure"], reply["code"]) == ("Operation cancelled", -1)
    assert reply["cancel_to_end_ms"] < bound_ms
    asked = len(servers.main.requests)
    assert asked == CONNECTIONS
    time.sleep(1.5)
    assert len(servers.main.requests) == asked
    assert list(tmp_path.iterdir()) == []


def test_cancelling_a_fetch_blocked_on_the_server_ends_it_at_once(
        network_client, own_server, tmp_path):
    # Every connection waits for headers: four from a server that never
    # answers, four from one that drips them.
    silent, dripping = own_server(), own_server()
    chunks = chunks_of(CONNECTIONS)
    serve(silent, chunks[:4], lambda c: [held])
    serve(dripping, chunks[4:], lambda c: [dripping_headers])
    reply = network_client.call("chunks", chunks=[
        {"url": server.url + c.path, "hash": c.hash, "size": len(c.raw),
         "stored": len(c.stored), "destination": windows_path(tmp_path / c.hash)}
        for server, group in ((silent, chunks[:4]), (dripping, chunks[4:])) for c in group],
        cancel_after_ms=1000, count_threads=True)
    assert (reply["failure"], reply["code"]) == ("Operation cancelled", -1), reply
    assert reply["cancel_to_end_ms"] < 2000
    # Cancelled while every request was still waiting, none tried again.
    assert len(silent.requests) == 4 and len(dripping.requests) == 4
    # No thread of the fetch outlives it.
    assert reply["threads_after"] <= reply["threads_before"], reply
    assert list(tmp_path.iterdir()) == []


def test_progress_never_falls_when_a_chunk_is_tried_again(network_client, servers, tmp_path):
    [chunk] = chunks_of(1, 200000)
    half = len(chunk.stored) // 2
    # Half of it, then a reset; the next answer comes after a pause in which
    # a count taken back would show.
    serve(servers.main, [chunk], lambda c: [
        file_answer(c.stored, drop_after=half, drop_delay=0.3),
        slow(file_answer(c.stored), 0.5)])
    reply = fetch(network_client, servers.main, [chunk], tmp_path)
    assert reply["ok"], reply
    assert len(arrivals(servers.main, chunk)) == 2
    done = [d for d, _ in reply["progress"]]
    assert done == sorted(done), done
    assert done[-1] == len(chunk.stored)
    assert_fetched(tmp_path, [chunk])


@pytest.fixture
def full_volume(tmp_path):
    """A folder on a volume of 64 KiB: room for three chunks of 20000 bytes."""
    with SmallVolume(tmp_path / "volume", "64k") as volume:
        yield volume.path


def test_a_chunk_that_cannot_be_stored_ends_the_fetch_without_retries(
        network_client, servers, full_volume):
    chunks = chunks_of(12)
    serve(servers.main, chunks)
    reply = fetch(network_client, servers.main, chunks, full_volume)
    assert reply.get("failure", "").startswith("Cannot "), reply
    assert max(len(arrivals(servers.main, c)) for c in chunks) == 1
    # Nothing torn under a chunk's name: whatever is there is whole.
    for path in full_volume.iterdir():
        if len(path.name) == 64:
            assert hashlib.sha256(path.read_bytes()).hexdigest() == path.name
