"""The example nginx configuration in tools/serve serves a published release
the way the setup needs it: the document as short-lived JSON, the
content-addressed files cached for good and resumable with ranges. nginx runs
on loopback with the test certificates, started and stopped here."""
import json
import os
import pathlib
import re
import socket
import ssl
import subprocess
import time
import urllib.error
import urllib.request

import pytest

from conftest import BUILD_DIR, TEST_KEY
from nginx_server import free_port
from test_publisher_release import WEBVIEW2, launcher_folder, publish

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "tools" / "serve" / "nginx.conf"


def local_configuration(example: str, port: int, redirect_port: int, root, certificates) -> str:
    """The example with loopback addresses, the test certificate and `root`;
    nothing else changed."""
    text = example.replace("listen 443 ssl http2;", f"listen 127.0.0.1:{port} ssl http2;")
    text = text.replace("listen 80;", f"listen 127.0.0.1:{redirect_port};")
    text = re.sub(r"\n\s*listen \[::\]:\d+[^;]*;", "", text)
    text = text.replace("downloads.example.com", "localhost")
    text = text.replace("/etc/ssl/zeltar/fullchain.pem", str(certificates.server.certificate))
    text = text.replace("/etc/ssl/zeltar/privkey.pem", str(certificates.server.key))
    text = text.replace("/srv/zeltar/release", str(root))
    assert text.count(str(root)) == 1 and text.count(f"127.0.0.1:{port}") == 1
    return text


@pytest.fixture
def nginx(tmp_path, test_certificates):
    port, redirect_port = free_port(), free_port()
    out = tmp_path / "out"
    result = publish("release", "--package", launcher_folder(tmp_path / "launcher"),
                     "--version", "3.0.0", "--webview2", WEBVIEW2["signed"], "--key", TEST_KEY,
                     "--base-url", f"https://127.0.0.1:{port}", "--out", out)
    assert result.returncode == 0, result.stderr
    prefix = tmp_path / "nginx"
    (prefix / "logs").mkdir(parents=True)
    servers = local_configuration(EXAMPLE.read_text(), port, redirect_port, out, test_certificates)
    # As root, nginx's workers would otherwise run as "nobody", who cannot read
    # the test's private directories.
    user = "user root root;" if os.geteuid() == 0 else ""
    (prefix / "nginx.conf").write_text(f"""
{user}
daemon off;
pid {prefix}/nginx.pid;
error_log {prefix}/logs/error.log;
events {{ }}
http {{
    access_log {prefix}/logs/access.log;
    client_body_temp_path {prefix}/body;
    proxy_temp_path {prefix}/proxy;
    fastcgi_temp_path {prefix}/fastcgi;
    uwsgi_temp_path {prefix}/uwsgi;
    scgi_temp_path {prefix}/scgi;
    default_type application/octet-stream;
{servers}
}}
""")
    process = subprocess.Popen(["nginx", "-c", str(prefix / "nginx.conf"), "-p", str(prefix)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 20
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            if process.poll() is not None or time.monotonic() > deadline:
                process.kill()
                pytest.fail("nginx did not start: " + process.stderr.read().decode())
            time.sleep(0.1)
    try:
        yield f"https://127.0.0.1:{port}", out
    finally:
        process.terminate()
        process.wait(timeout=20)


def get(url, root_pem, headers=None):
    context = ssl.create_default_context(cafile=str(root_pem))
    request = urllib.request.Request(url, headers=headers or {})
    try:
        with urllib.request.urlopen(request, context=context, timeout=20) as answer:
            return answer.status, dict(answer.headers), answer.read()
    except urllib.error.HTTPError as error:
        return error.code, dict(error.headers), error.read()


def test_the_example_configuration_serves_a_release_as_the_setup_needs(nginx, test_certificates):
    base, out = nginx
    root = test_certificates.root_pem
    status, headers, body = get(base + "/api/v1/distribution", root)
    assert status == 200
    assert headers["Content-Type"] == "application/json"
    assert "max-age=60" in headers["Cache-Control"]
    assert body == (out / "api/v1/distribution").read_bytes()

    package = next((out / "files").glob("*.zip"))
    status, headers, body = get(f"{base}/files/{package.name}", root)
    assert status == 200 and body == package.read_bytes()
    assert "immutable" in headers["Cache-Control"] and "max-age=31536000" in headers["Cache-Control"]
    status, headers, body = get(f"{base}/files/{package.name}", root, {"Range": "bytes=100-"})
    assert status == 206
    assert headers["Content-Range"] == f"bytes 100-{package.stat().st_size - 1}/{package.stat().st_size}"
    assert body == package.read_bytes()[100:]

    # Nothing else is served: not the lock file a later release or prune takes.
    (out / "zeltar-publish.lock").touch()
    for path in ("/", "/files/", "/files/notes.txt", "/api/v1/distribution.tmp",
                 "/zeltar-publish.lock"):
        assert get(base + path, root)[0] == 404, path

    verified = publish("verify", base, "--key", TEST_KEY, "--ca-file", root, "--json")
    assert verified.returncode == 0, verified.stdout + verified.stderr
    assert json.loads(verified.stdout)["problems"] == []
