"""Debian's nginx as the distribution server: static files of a published
release over HTTPS on loopback, run from a configuration of its own in the
build tree (never the system's service or /etc/nginx).

    with NginxServer(work, root, certificates, port) as nginx:
        ...                       # https://127.0.0.1:port/ serves root
        nginx.access_log()        # one dict per request, oldest first

Beside the plain file tree it serves:
- "/slow/..." the same files at `slow_rate` bytes per second, so that a test
  can stop a client in the middle of a download without sleeping;
- `untrusted_url`: the same files over HTTPS with a certificate nobody trusts;
- `plain_url`: the same files over plain HTTP;
- whatever extra `location` blocks a test sets with `set_locations` (error
  answers, redirects), which restarts the server.

Run as a program (see main) it serves a directory until SIGTERM, for scripts.
"""
import argparse
import grp
import json
import os
import pathlib
import pwd
import signal
import socket
import subprocess
import sys
import time

NGINX = "/usr/sbin/nginx"

LOG_FORMAT = ('escape=json \'{"method":"$request_method","uri":"$request_uri",'
              '"status":$status,"range":"$http_range","sent":$body_bytes_sent,'
              '"bytes":$bytes_sent,"agent":"$http_user_agent","port":$server_port,'
              '"connection":$connection,"msec":$msec,"request_time":$request_time}\'')


def passed_on(path: str, port: int) -> str:
    """A location that hands requests for `path` to a plain HTTP server on
    loopback (a test's own, answering as the test says), as they come."""
    return (f"location = {path} {{ proxy_pass http://127.0.0.1:{port}; "
            "proxy_buffering off; }")


def free_port(host="127.0.0.1") -> int:
    with socket.socket() as probe:
        probe.bind((host, 0))
        return probe.getsockname()[1]


class NginxServer:
    def __init__(self, work, root, certificates, port=None, slow_rate="2m"):
        self.work = pathlib.Path(work).resolve()
        self.root = pathlib.Path(root).resolve()
        self.certificates = certificates
        self.port = port or free_port()
        self.untrusted_port = free_port()
        self.plain_port = free_port()
        self.slow_rate = slow_rate
        self.locations = ""
        self._process = None

    @property
    def url(self) -> str:
        return f"https://127.0.0.1:{self.port}"

    @property
    def untrusted_url(self) -> str:
        return f"https://127.0.0.1:{self.untrusted_port}"

    @property
    def plain_url(self) -> str:
        return f"http://127.0.0.1:{self.plain_port}"

    @property
    def access_log_path(self) -> pathlib.Path:
        return self.work / "logs" / "access.log"

    def configuration(self) -> str:
        work, root = self.work, self.root
        server = self.certificates.server
        untrusted = self.certificates.untrusted
        document = "location = /api/v1/distribution { default_type application/json; }"
        common = f"""
        root {root};
        location /slow/ {{ alias {root}/; limit_rate {self.slow_rate}; }}
"""
        overrides = self.locations
        if "location = /api/v1/distribution" not in overrides:
            overrides = document + "\n" + overrides
        # Workers read the tree as whoever runs the tests (pytest's
        # directories are private to their owner).
        user = ""
        if os.geteuid() == 0:
            user = f"user {pwd.getpwuid(0).pw_name} {grp.getgrgid(os.getegid()).gr_name};"
        return f"""daemon off;
master_process on;
{user}
worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/logs/error.log warn;
events {{ worker_connections 64; }}
http {{
    log_format zeltar {LOG_FORMAT};
    access_log {self.access_log_path} zeltar;
    client_body_temp_path {work}/temp/client;
    proxy_temp_path {work}/temp/proxy;
    fastcgi_temp_path {work}/temp/fastcgi;
    uwsgi_temp_path {work}/temp/uwsgi;
    scgi_temp_path {work}/temp/scgi;
    types {{ application/json json; application/zip zip; application/octet-stream exe; }}
    default_type application/octet-stream;
    sendfile on;
    server {{
        listen 127.0.0.1:{self.port} ssl;
        ssl_certificate {server.certificate};
        ssl_certificate_key {server.key};
{common}
        {overrides}
    }}
    server {{
        listen 127.0.0.1:{self.untrusted_port} ssl;
        ssl_certificate {untrusted.certificate};
        ssl_certificate_key {untrusted.key};
{common}
        {document}
    }}
    server {{
        listen 127.0.0.1:{self.plain_port};
{common}
        {document}
    }}
}}
"""

    def start(self):
        for folder in ("logs", "temp"):
            (self.work / folder).mkdir(parents=True, exist_ok=True)
        conf = self.work / "nginx.conf"
        conf.write_text(self.configuration(), encoding="utf-8")
        self._process = subprocess.Popen(
            [NGINX, "-c", str(conf), "-p", str(self.work), "-e", str(self.work / "logs" / "error.log")],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while not self._listening():
            if self._process.poll() is not None:
                error = self._process.stderr.read().decode(errors="replace")
                raise RuntimeError(f"nginx did not start: {error}")
            if time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("nginx did not start listening")
            time.sleep(0.02)
        return self

    def _listening(self) -> bool:
        for port in (self.port, self.untrusted_port, self.plain_port):
            with socket.socket() as probe:
                if probe.connect_ex(("127.0.0.1", port)) != 0:
                    return False
        return True

    def stop(self):
        if self._process is None:
            return
        self._process.send_signal(signal.SIGTERM)  # fast shutdown: open transfers end
        try:
            self._process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        self._process.stderr.close()
        self._process = None

    def set_locations(self, text: str = ""):
        """Extra configuration inside the trusted server block (e.g.
        `location = /api/v1/distribution { return 503 '...'; }`, which then
        replaces the document's own location); restarts the server."""
        self.stop()
        self.locations = text
        self.start()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def access_log(self):
        """Every request logged so far: method, uri, status, range, sent
        (body bytes), bytes (with headers), agent, port, the connection's
        serial number, when it ended (msec, seconds since the epoch) and how
        long it took (request_time). nginx writes a line when a request ends."""
        if not self.access_log_path.exists():
            return []
        return [json.loads(line) for line in self.access_log_path.read_text().splitlines()
                if line.strip()]

    def clear_access_log(self):
        self.access_log_path.write_text("")


def main():
    """Serves DIRECTORY over HTTPS on 127.0.0.1:PORT until SIGTERM or SIGINT;
    prints "serving URL" once listening."""
    parser = argparse.ArgumentParser(description=main.__doc__)
    parser.add_argument("--root", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--certificates", required=True, help="test certificate directory")
    args = parser.parse_args()
    sys.path.insert(0, str(pathlib.Path(__file__).parent))
    from test_certificates import ensure_test_certificates
    server = NginxServer(args.work, args.root, ensure_test_certificates(args.certificates),
                         args.port)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    signal.signal(signal.SIGINT, lambda *_: stop.append(1))
    with server:
        print(f"serving {server.url}", flush=True)
        while not stop:
            signal.pause() if hasattr(signal, "pause") else time.sleep(1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
