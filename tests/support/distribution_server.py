#!/usr/bin/env python3
"""A distribution server for tests and the demo: HTTPS (or plain HTTP) on
loopback, routes set up by the test, and a record of every request it saw.

A route is a function that answers one exchange. The helpers below build the
common ones: files with range support, JSON answers, raw bytes, redirects,
the signed distribution document, and scripted misbehaviour (a dropped
connection, a wrong Content-Range, a server that ignores Range, slow answers,
answers that stop, requests never answered, headers that drip).

    with DistributionServer(port, certificate=certs.server) as server:
        server.route("/api/v1/distribution", signed_document(payload, key))
        server.route("/files/a.zip", file_bytes(data))
        ...
        assert server.requests_for("/files/a.zip")[0].headers["range"] == "bytes=1000-"

Run as a program it serves a directory (see main) for the demo.
"""
import argparse
import dataclasses
import http.server
import json
import os
import pathlib
import select
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

CHUNK = 1 << 20


@dataclasses.dataclass
class RecordedRequest:
    method: str
    target: str          # path with query, as sent
    path: str            # path without query
    headers: dict        # lower-case names
    body: bytes
    time: float          # time.monotonic() when it arrived


class Exchange:
    """What a route sees of one request, and how it answers."""

    def __init__(self, handler, request: RecordedRequest):
        self._handler = handler
        self.request = request

    @property
    def headers(self):
        return self.request.headers

    def send(self, status: int, body: bytes = b"", headers=None, length=None):
        """Status, headers and a body; Content-Length is the body's unless given."""
        self.start(status, headers, len(body) if length is None else length)
        self.write(body)

    def start(self, status: int, headers=None, length=None):
        h = self._handler
        h.send_response(status)
        for name, value in (headers or {}).items():
            h.send_header(name, value)
        if length is not None:
            h.send_header("Content-Length", str(length))
        h.send_header("Connection", "close")
        h.end_headers()

    def write(self, data: bytes):
        if data:
            self._handler.wfile.write(data)

    def send_file_range(self, path, offset: int, count: int):
        """Sends part of a file from disk (sendfile where the socket allows)."""
        self._handler.wfile.flush()
        with open(path, "rb") as f:
            self._handler.connection.sendfile(f, offset, count)

    def flush(self):
        self._handler.wfile.flush()

    def hold(self, seconds: float) -> bool:
        """Keeps the connection open and silent for `seconds`, or until the
        server stops; True when it stops."""
        return self._handler.server.owner._stopping.wait(seconds)

    def drop(self, reset: bool = True):
        """Ends the connection at once; with `reset`, the peer sees a reset
        instead of an orderly close."""
        h = self._handler
        h.wfile.flush()
        h.close_connection = True
        if reset:
            h.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            # Closing the descriptor itself: no TLS close, no orderly shutdown.
            socket.socket.close(h.connection)
        raise _Dropped()


class _Dropped(Exception):
    pass


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ZeltarTestServer/1.0"

    def log_message(self, *args):
        pass

    def _dispatch(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        target = self.path
        path = urllib.parse.urlsplit(target).path
        headers = {name.lower(): value for name, value in self.headers.items()}
        request = RecordedRequest(self.command, target, path, headers, body, time.monotonic())
        server = self.server.owner
        route = server._take_route(path)
        server._record(request)
        self.close_connection = True
        try:
            if route is None:
                Exchange(self, request).send(404, b"", {"Content-Type": "text/plain"})
            else:
                route(Exchange(self, request))
            self.wfile.flush()
        except (_Dropped, OSError):
            pass

    do_GET = _dispatch
    do_POST = _dispatch
    do_HEAD = _dispatch
    do_PUT = _dispatch


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, owner, context):
        self.owner = owner
        self.context = context
        super().__init__(address, _Handler)

    def get_request(self):
        connection, address = super().get_request()
        if self.context is not None:
            connection = self.context.wrap_socket(connection, server_side=True,
                                                  do_handshake_on_connect=False)
        return connection, address

    def finish_request(self, request, client_address):
        if self.context is not None:
            try:
                request.do_handshake()
            except (ssl.SSLError, OSError):
                return  # a client that refuses the certificate, for example
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass


class DistributionServer:
    """One listening server. Routes and the request record can be cleared
    between tests while the server keeps running."""

    def __init__(self, port: int, certificate=None, host: str = "127.0.0.1"):
        context = None
        if certificate is not None:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(certificate.certificate, certificate.key)
        self.scheme = "https" if context else "http"
        self.host = host
        self.port = port
        self._lock = threading.Lock()
        self._routes = {}
        self._requests = []
        self._server = _Server((host, port), self, context)
        self._thread = None
        self._stopping = threading.Event()

    @property
    def url(self) -> str:
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"{self.scheme}://{host}:{self.port}"

    def start(self):
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.05}, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stopping.set()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def route(self, path: str, *answers):
        """Answers requests for `path` with `answers` in turn; the last one
        answers every further request."""
        with self._lock:
            self._routes[path] = list(answers)
        return self

    def reset(self):
        with self._lock:
            self._routes.clear()
            self._requests.clear()

    @property
    def requests(self):
        with self._lock:
            return list(self._requests)

    def requests_for(self, path: str):
        return [r for r in self.requests if r.path == path]

    def _take_route(self, path):
        with self._lock:
            answers = self._routes.get(path)
            if not answers:
                return None
            return answers.pop(0) if len(answers) > 1 else answers[0]

    def _record(self, request):
        with self._lock:
            self._requests.append(request)


# --- answers -----------------------------------------------------------------

def json_answer(value, status: int = 200):
    body = json.dumps(value, ensure_ascii=False).encode()
    return raw_answer(body, status, {"Content-Type": "application/json"})


def raw_answer(body: bytes, status: int = 200, headers=None):
    def answer(exchange):
        exchange.send(status, body, headers)
    return answer


def redirect(location: str, status: int = 302):
    def answer(exchange):
        exchange.send(status, b"", {"Location": location})
    return answer


def slow(answer, seconds: float):
    """Waits before answering at all."""
    def delayed(exchange):
        time.sleep(seconds)
        answer(exchange)
    return delayed


def held(exchange):
    """Reads the request and never answers: the connection stays open and
    silent until the client closes it or the server stops."""
    connection = exchange._handler.connection
    while not exchange.hold(0.2):
        readable, _, _ = select.select([connection], [], [], 0)
        if readable:
            return  # the client gave up (all it had to send was read)


def dripping_headers(exchange):
    """A status line, then header bytes one a second, never ending the
    headers, until the server stops."""
    handler = exchange._handler
    handler.wfile.write(b"HTTP/1.1 200 OK\r\n")
    handler.wfile.flush()
    while not exchange.hold(1.0):
        handler.wfile.write(b"X")
        handler.wfile.flush()


def file_answer(source, *, ignore_range=False, content_range=None, drop_after=None,
                reset=True, drop_delay=0.0, chunk_delay=0.0, chunk_size=CHUNK,
                declared_length=None):
    """Serves a file (bytes, or a path on disk) with "Range: bytes=N-" support.

    ignore_range: always answer 200 with the whole file.
    content_range: a function (start, end, total) -> header text for 206 answers.
    drop_after: end the connection after sending this many body bytes;
      reset: with a reset rather than an orderly close; drop_delay: seconds to
      wait first (so that the client has read what was sent before a reset,
      which would otherwise discard it).
    chunk_delay: seconds to wait between chunks of chunk_size bytes.
    declared_length: a Content-Length other than what is sent.
    """
    def answer(exchange):
        size = len(source) if isinstance(source, (bytes, bytearray)) else os.path.getsize(source)
        start = 0
        requested = exchange.headers.get("range", "")
        status, headers = 200, {"Content-Type": "application/octet-stream",
                                "Accept-Ranges": "bytes"}
        if requested.startswith("bytes=") and not ignore_range:
            first, _, last = requested[len("bytes="):].partition("-")
            start = int(first)
            end = int(last) if last else size - 1
            if start >= size:
                exchange.send(416, b"", {"Content-Range": f"bytes */{size}"})
                return
            status = 206
            make = content_range or (lambda s, e, t: f"bytes {s}-{e}/{t}")
            headers["Content-Range"] = make(start, end, size)
            size_to_send = end - start + 1
        else:
            size_to_send = size
        exchange.start(status, headers, size_to_send if declared_length is None else declared_length)
        sent = 0
        limit = size_to_send if drop_after is None else min(drop_after, size_to_send)
        while sent < limit:
            count = min(chunk_size, limit - sent)
            if isinstance(source, (bytes, bytearray)):
                exchange.write(bytes(source[start + sent:start + sent + count]))
            else:
                exchange.send_file_range(source, start + sent, count)
            sent += count
            if chunk_delay:
                exchange.flush()
                time.sleep(chunk_delay)
        if drop_after is not None:
            exchange.flush()
            time.sleep(drop_delay)
            exchange.drop(reset=reset)
    return answer


def stalled(data: bytes, hold: float = 60.0):
    """An answer that stops: the headers and half the body, then nothing for
    `hold` seconds while the connection stays open."""
    return file_answer(data, drop_after=len(data) // 2, reset=False, drop_delay=hold)


# --- signed documents ----------------------------------------------------------

def publisher_tool() -> pathlib.Path:
    """zeltar-publish from the build machine's tools (ZELTAR_HOST_TOOLS_DIR)."""
    return pathlib.Path(os.environ["ZELTAR_HOST_TOOLS_DIR"]) / "zeltar-publish"


def sign_payload(payload: bytes, key_path, tool=None) -> dict:
    """The signed envelope {"payload", "signature"} of exact payload bytes,
    made by the publisher's tool with the private key at key_path."""
    with tempfile.TemporaryDirectory() as work:
        payload_file = pathlib.Path(work) / "payload.json"
        payload_file.write_bytes(payload)
        signed = subprocess.run([str(tool or publisher_tool()), "sign", str(key_path),
                                 str(payload_file)], capture_output=True, check=True)
    return json.loads(signed.stdout)


def signed_document(payload, key_path, status: int = 200, tool=None):
    """Answers with the envelope of a payload (a dict, or exact bytes)."""
    if not isinstance(payload, (bytes, bytearray)):
        payload = json.dumps(payload, ensure_ascii=False).encode()
    return json_answer(sign_payload(bytes(payload), key_path, tool), status)


# --- as a program: the demo's server ---------------------------------------------

def main():
    parser = argparse.ArgumentParser(description="Serve a distribution directory.")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--document", help="signed distribution document (JSON file)")
    parser.add_argument("--files", help="directory served below /files/")
    parser.add_argument("--certificate", help="server certificate (PEM); plain HTTP without")
    parser.add_argument("--key", help="the certificate's key (PEM)")
    args = parser.parse_args()

    certificate = None
    if args.certificate:
        certificate = argparse.Namespace(certificate=args.certificate, key=args.key)
    server = DistributionServer(args.port, certificate, args.host)
    if args.document:
        server.route("/api/v1/distribution",
                     raw_answer(pathlib.Path(args.document).read_bytes(), 200,
                                {"Content-Type": "application/json"}))
    if args.files:
        for path in sorted(pathlib.Path(args.files).rglob("*")):
            if path.is_file():
                relative = path.relative_to(args.files).as_posix()
                server.route("/files/" + urllib.parse.quote(relative), file_answer(str(path)))

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    server.start()
    print(f"serving {server.url}", flush=True)
    stop.wait()
    server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
