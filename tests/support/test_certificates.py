#!/usr/bin/env python3
"""Test certificates, made with the openssl command into the build tree: a
root that the Wine prefix trusts, a server certificate it issued for the
loopback names, and a self-signed server certificate nobody trusts; beside
them (in "code-signing") a code-signing certificate the trusted root issued,
and one issued by a root nobody trusts, for Authenticode-signed test programs;
(in "code-signing-publishers") a renewal of the first with the same
subject, and another publisher's certificate from the trusted root; and (in
"time-stamping") the certificate of the tests' time-stamp authority; a test
makes the other authority certificates it needs from the same root
(issue_time_stamping_certificate).

Usage as a program: test_certificates.py DIRECTORY (prints nothing; makes the
files once)."""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
from types import SimpleNamespace

SERVER_EXTENSIONS = """basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1,DNS:127.0.0.1
"""
# Wine's certificate name check reads only DNS names, so the loopback address
# is named as a DNS name as well as an IP address.

CODE_SIGNING_EXTENSIONS = """basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
"""

def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _make(directory: pathlib.Path):
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "root.key",
             "-out", "root.pem", "-days", "3650", "-subj", "/CN=ZELTAR Test Root",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=directory)
    _openssl("x509", "-in", "root.pem", "-outform", "DER", "-out", "root.der", cwd=directory)
    (directory / "server.ext").write_text(SERVER_EXTENSIONS)
    _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out",
             "server.csr", "-subj", "/CN=localhost", cwd=directory)
    _openssl("x509", "-req", "-in", "server.csr", "-CA", "root.pem", "-CAkey", "root.key",
             "-CAcreateserial", "-out", "server.pem", "-days", "825",
             "-extfile", "server.ext", cwd=directory)
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "untrusted.key",
             "-out", "untrusted.pem", "-days", "825", "-subj", "/CN=localhost",
             "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", cwd=directory)


def _issue_code_signing(directory: pathlib.Path, name: str, ca_certificate, ca_key):
    _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out",
             f"{name}.csr", "-subj", "/CN=ZELTAR Test Code Signing", cwd=directory)
    _openssl("x509", "-req", "-in", f"{name}.csr", "-CA", str(ca_certificate), "-CAkey",
             str(ca_key), "-set_serial", "0x" + os.urandom(8).hex(), "-out", f"{name}.pem",
             "-days", "825", "-extfile", "code.ext", cwd=directory)


def _make_code_signing(directory: pathlib.Path, root: pathlib.Path):
    (directory / "code.ext").write_text(CODE_SIGNING_EXTENSIONS)
    _issue_code_signing(directory, "code", root / "root.pem", root / "root.key")
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "untrusted-root.key",
             "-out", "untrusted-root.pem", "-days", "3650", "-subj", "/CN=ZELTAR Untrusted Root",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=directory)
    _issue_code_signing(directory, "untrusted-code", directory / "untrusted-root.pem",
                        directory / "untrusted-root.key")
    # The whole chain goes into the signature, so only the root's trust differs.
    (directory / "untrusted-chain.pem").write_bytes(
        (directory / "untrusted-code.pem").read_bytes()
        + (directory / "untrusted-root.pem").read_bytes())


def _make_publishers(directory: pathlib.Path, root: pathlib.Path):
    """A renewal of the code-signing certificate (same subject, new key and
    serial) and a certificate of another publisher, both from the trusted root."""
    (directory / "code.ext").write_text(CODE_SIGNING_EXTENSIONS)
    for name, subject in (("renewed", "/CN=ZELTAR Test Code Signing"),
                          ("other", "/CN=Another Test Publisher")):
        _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out",
                 f"{name}.csr", "-subj", subject, cwd=directory)
        _openssl("x509", "-req", "-in", f"{name}.csr", "-CA", str(root / "root.pem"),
                 "-CAkey", str(root / "root.key"), "-set_serial", "0x" + os.urandom(8).hex(),
                 "-out", f"{name}.pem", "-days", "825", "-extfile", "code.ext", cwd=directory)


def _issue_time_stamping(directory: pathlib.Path, root_pem, root_key, usage="critical,timeStamping",
                         valid_days=3000, issued_days_ago=0):
    extensions = "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
    if usage:
        extensions += f"extendedKeyUsage={usage}\n"
    (directory / "tsa.ext").write_text(extensions)
    _openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "tsa.key", "-out", "tsa.csr",
             "-subj", "/CN=ZELTAR Test Time Stamping", cwd=directory)
    # Issued in the past, for a certificate that has expired since.
    clock = ["faketime", "-f", f"-{issued_days_ago}d"] if issued_days_ago else []
    subprocess.run([*clock, "openssl", "x509", "-req", "-in", "tsa.csr", "-CA", str(root_pem),
                    "-CAkey", str(root_key), "-set_serial", "0x" + os.urandom(8).hex(),
                    "-out", "tsa.pem", "-days", str(valid_days), "-extfile", "tsa.ext"],
                   cwd=directory, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _make_time_stamping(directory: pathlib.Path, root: pathlib.Path):
    """A time-stamp authority's certificate from the trusted root. It outlives
    the code-signing certificates, as real ones do, so that a signature can
    be checked after its own certificate has expired."""
    _issue_time_stamping(directory, root / "root.pem", root / "root.key")


def issue_time_stamping_certificate(certificates, directory, usage="critical,timeStamping",
                                    valid_days=3000, issued_days_ago=0) -> SimpleNamespace:
    """Another time-stamp authority's certificate from the test root, made
    into `directory` for a test: with `usage` as its extended key usage
    (None: no such extension), valid for `valid_days` from `issued_days_ago`
    days ago. `time_stamping` tells whether it carries that usage."""
    directory = pathlib.Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    _issue_time_stamping(directory, certificates.root_pem, certificates.root_key, usage,
                         valid_days, issued_days_ago)
    return SimpleNamespace(certificate=str(directory / "tsa.pem"), key=str(directory / "tsa.key"),
                           time_stamping="timeStamping" in (usage or ""))


def _make_once(directory: pathlib.Path, marker: str, make):
    """Runs make(work) in a fresh directory and renames it to `directory`,
    unless `directory` already holds `marker`; concurrent callers agree on
    one result."""
    if (directory / marker).exists():
        return
    directory.parent.mkdir(parents=True, exist_ok=True)
    work = pathlib.Path(tempfile.mkdtemp(prefix=f".{directory.name}-", dir=directory.parent))
    try:
        make(work)
        try:
            os.rename(work, directory)
        except OSError:
            if not (directory / marker).exists():
                raise
    finally:
        shutil.rmtree(work, ignore_errors=True)


def ensure_test_certificates(directory) -> SimpleNamespace:
    """Makes the certificates once (atomically: concurrent callers agree on
    one set) and returns their paths."""
    directory = pathlib.Path(directory)
    _make_once(directory, "server.pem", _make)
    code_signing = directory / "code-signing"
    _make_once(code_signing, "untrusted-chain.pem",
               lambda work: _make_code_signing(work, directory))
    publishers = directory / "code-signing-publishers"
    _make_once(publishers, "other.pem", lambda work: _make_publishers(work, directory))
    time_stamping = directory / "time-stamping"
    _make_once(time_stamping, "tsa.pem", lambda work: _make_time_stamping(work, directory))
    return SimpleNamespace(
        root_pem=directory / "root.pem",
        root_key=directory / "root.key",
        root_der=directory / "root.der",
        server=SimpleNamespace(certificate=str(directory / "server.pem"),
                               key=str(directory / "server.key")),
        untrusted=SimpleNamespace(certificate=str(directory / "untrusted.pem"),
                                  key=str(directory / "untrusted.key")),
        # For osslsigncode: -certs certificate -key key.
        code_signing=SimpleNamespace(certificate=str(code_signing / "code.pem"),
                                     key=str(code_signing / "code.key")),
        untrusted_code_signing=SimpleNamespace(
            certificate=str(code_signing / "untrusted-chain.pem"),
            leaf=str(code_signing / "untrusted-code.pem"),
            key=str(code_signing / "untrusted-code.key")),
        renewed_code_signing=SimpleNamespace(certificate=str(publishers / "renewed.pem"),
                                             key=str(publishers / "renewed.key")),
        other_publisher=SimpleNamespace(certificate=str(publishers / "other.pem"),
                                        key=str(publishers / "other.key")),
        time_stamping=SimpleNamespace(certificate=str(time_stamping / "tsa.pem"),
                                      key=str(time_stamping / "tsa.key")),
    )


def sign_program(program, signer, output):
    """Signs a copy of `program` into `output` (Authenticode, SHA-256) with
    one of the code-signing certificates above."""
    pathlib.Path(output).unlink(missing_ok=True)
    subprocess.run(["osslsigncode", "sign", "-certs", signer.certificate, "-key", signer.key,
                    "-h", "sha256", "-in", str(program), "-out", str(output)],
                   check=True, stdout=subprocess.DEVNULL)
    return pathlib.Path(output)


if __name__ == "__main__":
    ensure_test_certificates(sys.argv[1])
