"""An RFC 3161 time-stamp authority of the tests' own, on loopback: a tiny
HTTP endpoint that answers each time-stamp query (as osslsigncode's `-ts`
sends it) with `openssl ts -reply`, signed by the time-stamping certificate
of the test root (test_certificates.py).

    with TimeStampAuthority(test_certificates, work_directory) as authority:
        authority.url                  # honest time stamps, stamped now
        authority.url_at(unix_time)    # stamped at that time (faketime)
        authority.url_of_something_else  # stamps a digest it was not sent
"""
import http.server
import os
import pathlib
import subprocess
import tempfile
import threading
import time

CONFIGURATION = """[ tsa ]
default_tsa = tsa_config

[ tsa_config ]
serial = {work}/serial
crypto_device = builtin
signer_cert = {certificate}
certs = {chain}
signer_key = {key}
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""

SHA256_IMPRINT = bytes.fromhex("0420")  # the OCTET STRING of 32 bytes in a query


class TimeStampAuthority:
    def __init__(self, certificates, work: pathlib.Path):
        self.work = pathlib.Path(work)
        self.work.mkdir(parents=True, exist_ok=True)
        (self.work / "serial").write_text("01\n")
        self.configuration = self.work / "tsa.cnf"
        self.configuration.write_text(CONFIGURATION.format(
            work=self.work, certificate=certificates.time_stamping.certificate,
            key=certificates.time_stamping.key, chain=certificates.root_pem))
        self.queries = 0
        self._lock = threading.Lock()
        self._server = None

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self._server.server_address[1]}/"

    def url_at(self, unix_time: int) -> str:
        return f"{self.url}at/{unix_time}"

    @property
    def url_of_something_else(self) -> str:
        return f"{self.url}something-else"

    def reply(self, path: str, query: bytes) -> bytes:
        clock = []
        if path.startswith("/at/"):
            stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(int(path[len("/at/"):])))
            clock = ["faketime", stamp]
        elif path == "/something-else":
            query = bytearray(query)
            at = query.index(SHA256_IMPRINT) + len(SHA256_IMPRINT)
            query[at] ^= 0x01
        # One reply at a time: they share the serial number file.
        with self._lock, tempfile.TemporaryDirectory(dir=self.work) as scratch:
            query_file = pathlib.Path(scratch) / "query.tsq"
            reply_file = pathlib.Path(scratch) / "reply.tsr"
            query_file.write_bytes(bytes(query))
            subprocess.run([*clock, "openssl", "ts", "-reply", "-config", str(self.configuration),
                            "-queryfile", str(query_file), "-out", str(reply_file)],
                           check=True, capture_output=True, timeout=60,
                           env={**os.environ, "TZ": "UTC"})
            self.queries += 1
            return reply_file.read_bytes()

    def __enter__(self):
        authority = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                try:
                    body, status = authority.reply(self.path, query), 200
                except (subprocess.SubprocessError, ValueError):
                    body, status = b"", 500
                self.send_response(status)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *arguments):
                pass

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self._server.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exception):
        self._server.shutdown()
        self._server.server_close()
