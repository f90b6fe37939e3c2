#!/usr/bin/env python3
"""A player's link on loopback, for the benchmarks: a TCP relay between the
setup and the server that adds round trips and shares one bandwidth.

    python3 player_link.py --listen PORT --upstream PORT [--rtt RTT] [--rate LINK_RATE]

It passes bytes through unchanged (TLS stays end to end) and models:

- a round trip for each new connection: the server is connected to, and the
  client's first bytes are passed on, one round trip after the client
  connected (TCP's handshake);
- a round trip for each turn: bytes the client sends after the server has
  answered (a TLS handshake flight, an HTTP request) reach the server one
  round trip later; more bytes of the same turn follow in order. The whole
  round trip is put on the way to the server, so an answer starts flowing
  when a real one would arrive;
- one bandwidth for every connection: bytes from the server to the client
  pass through one schedule (`--rate` bytes per second, in pieces of at most
  16 KiB), taken in turn by the connections that have bytes waiting.

It does not model loss, TCP's slow start or window limits, the bandwidth from
the client to the server (requests are small), or delay jitter. TLS handshake
round trips are counted as the flights seen: a client flight sent after the
server's costs a round trip, so TLS 1.3 adds one to a new connection and TLS
1.2 two, before the request's own.

With --rtt 0 and --rate 0 it is a plain relay. Prints "listening" once ready;
ends on SIGTERM or SIGINT and prints the connections it relayed.
"""
import argparse
import asyncio
import signal
import socket
import sys

PIECE = 16 * 1024
# The player's link every benchmark models, here and through nginx's limit.
RTT = 0.05  # seconds per round trip
LINK_RATE = 6_250_000  # bytes per second: 50 Mbit/s


class Bucket:
    """The server-to-client bytes of all connections together, scheduled
    in the order asked for at `rate` bytes per second. Idle time is credited
    for at most BURST seconds, so the rate holds however late a sleep ends."""

    BURST = 0.02

    def __init__(self, rate: float):
        self.rate = rate
        self.next_free = 0.0

    async def take(self, count: int):
        if self.rate <= 0:
            return
        now = asyncio.get_running_loop().time()
        start = max(self.next_free, now - self.BURST)
        self.next_free = start + count / self.rate
        if start > now:
            await asyncio.sleep(start - now)


class Link:
    def __init__(self, upstream_port: int, rtt: float, rate: float):
        self.upstream_port = upstream_port
        self.rtt = rtt
        self.bucket = Bucket(rate)
        self.connections = 0

    async def relay(self, client_reader, client_writer):
        self.connections += 1
        loop = asyncio.get_running_loop()
        try:
            await asyncio.sleep(self.rtt)  # TCP's handshake
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1",
                                                                         self.upstream_port)
        except OSError:
            client_writer.close()
            return
        for writer in (client_writer, server_writer):
            # Pieces go on at once, as the model says, not when an ACK comes.
            writer.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        # The client's first bytes open the first turn.
        state = {"answered": True, "turn_ready": 0.0}

        async def to_server():
            while data := await client_reader.read(65536):
                if state["answered"]:
                    state["answered"] = False
                    state["turn_ready"] = loop.time() + self.rtt
                delay = state["turn_ready"] - loop.time()
                if delay > 0:
                    await asyncio.sleep(delay)
                server_writer.write(data)
                await server_writer.drain()
            if server_writer.can_write_eof():
                server_writer.write_eof()

        async def to_client():
            while data := await server_reader.read(PIECE):
                await self.bucket.take(len(data))
                state["answered"] = True
                client_writer.write(data)
                await client_writer.drain()
            if client_writer.can_write_eof():
                client_writer.write_eof()

        tasks = [asyncio.create_task(to_server()), asyncio.create_task(to_client())]
        try:
            _, pending = await asyncio.wait(tasks, return_when=asyncio.FIRST_EXCEPTION)
            for task in pending:
                task.cancel()
        finally:
            for writer in (client_writer, server_writer):
                writer.close()


async def serve(arguments):
    link = Link(arguments.upstream, arguments.rtt, arguments.rate)
    server = await asyncio.start_server(link.relay, "127.0.0.1", arguments.listen,
                                        reuse_address=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, stop.set)
    print("listening", flush=True)
    async with server:
        await stop.wait()
    print(f"relayed {link.connections} connections", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--listen", type=int, required=True)
    parser.add_argument("--upstream", type=int, required=True)
    parser.add_argument("--rtt", type=float, default=RTT, help="seconds per round trip")
    parser.add_argument("--rate", type=float, default=LINK_RATE,
                        help="bytes per second from the server, all connections together")
    asyncio.run(serve(parser.parse_args()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
