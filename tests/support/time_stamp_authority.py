"""An RFC 3161 time-stamp authority of the tests' own, on loopback: a tiny
HTTP endpoint that answers each time-stamp query (as osslsigncode's `-ts`
sends it) with `openssl ts -reply`, signed by the time-stamping certificate
of the test root (test_certificates.py).

    with TimeStampAuthority(test_certificates, work_directory) as authority:
        authority.url                  # honest time stamps, stamped now
        authority.url_at(unix_time)    # stamped at that time (faketime)
        authority.url_of_something_else  # stamps a digest it was not sent
        authority.url_signed_by(signer)  # signed by another certificate of the root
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


# TimeStampResp { status PKIStatusInfo { granted }, timeStampToken }, in DER.
GRANTED = bytes.fromhex("3003020100")


def _der_sequence(content: bytes) -> bytes:
    size = len(content)
    if size < 0x80:
        return b"\x30" + bytes([size]) + content
    length = size.to_bytes((size.bit_length() + 7) // 8, "big")
    return b"\x30" + bytes([0x80 | len(length)]) + length + content


class TimeStampAuthority:
    def __init__(self, certificates, work: pathlib.Path):
        self.work = pathlib.Path(work)
        self.work.mkdir(parents=True, exist_ok=True)
        (self.work / "serial").write_text("01\n")
        self.chain = certificates.root_pem
        self.configuration = self._configuration("tsa", certificates.time_stamping)
        self.signers = []
        self.queries = 0
        self._lock = threading.Lock()
        self._server = None

    def _configuration(self, name, signer) -> pathlib.Path:
        path = self.work / f"{name}.cnf"
        path.write_text(CONFIGURATION.format(work=self.work, certificate=signer.certificate,
                                             key=signer.key, chain=self.chain))
        return path

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self._server.server_address[1]}/"

    def url_at(self, unix_time: int) -> str:
        return f"{self.url}at/{unix_time}"

    @property
    def url_of_something_else(self) -> str:
        return f"{self.url}something-else"

    def url_signed_by(self, signer) -> str:
        """Stamped now and signed by `signer` (certificate, key,
        time_stamping), a certificate of the test root: by `openssl ts` when
        it carries the time-stamping usage; otherwise, since `openssl ts`
        signs with no other, the honest token's content signed again by it
        with `openssl cms`."""
        self.signers.append((signer, self._configuration(f"signer-{len(self.signers)}", signer)))
        return f"{self.url}signed-by/{len(self.signers) - 1}"

    def _signed_again(self, reply: pathlib.Path, signer, scratch: pathlib.Path) -> bytes:
        token, content, signed = (scratch / name for name in ("token", "content", "signed"))
        for command in (
                ["ts", "-reply", "-in", reply, "-token_out", "-out", token],
                ["cms", "-verify", "-noverify", "-binary", "-inform", "DER", "-in", token,
                 "-out", content],
                ["cms", "-sign", "-binary", "-nodetach", "-nosmimecap", "-md", "sha256",
                 "-econtent_type", "id-smime-ct-TSTInfo", "-signer", signer.certificate,
                 "-inkey", signer.key, "-certfile", self.chain, "-outform", "DER",
                 "-in", content, "-out", signed]):
            subprocess.run(["openssl", *map(str, command)], check=True, capture_output=True,
                           timeout=60)
        return _der_sequence(GRANTED + signed.read_bytes())

    def reply(self, path: str, query: bytes) -> bytes:
        clock, configuration, signed_again_by = [], self.configuration, None
        if path.startswith("/signed-by/"):
            signer, configuration = self.signers[int(path[len("/signed-by/"):])]
            if not signer.time_stamping:
                configuration, signed_again_by = self.configuration, signer
        elif path.startswith("/at/"):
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
            subprocess.run([*clock, "openssl", "ts", "-reply", "-config", str(configuration),
                            "-queryfile", str(query_file), "-out", str(reply_file)],
                           check=True, capture_output=True, timeout=60,
                           env={**os.environ, "TZ": "UTC"})
            self.queries += 1
            if signed_again_by:
                return self._signed_again(reply_file, signed_again_by, pathlib.Path(scratch))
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
