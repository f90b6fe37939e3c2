"""The publisher's tool (zeltar-publish), run directly on the build machine;
its results are checked with the openssl command."""
import base64
import json
import os
import pathlib
import re
import stat
import subprocess

import pytest

TOOL = pathlib.Path(os.environ.get("ZELTAR_HOST_TOOLS_DIR", "build/host")) / "zeltar-publish"


def publish(*arguments, cwd=None):
    return subprocess.run([str(TOOL), *map(str, arguments)], cwd=cwd, capture_output=True,
                          text=True, stdin=subprocess.DEVNULL, timeout=120)


def b64url_decode(text: str) -> bytes:
    assert re.fullmatch(r"[A-Za-z0-9_-]+", text), text
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def openssl_public_numbers(key) -> dict:
    text = subprocess.run(["openssl", "pkey", "-in", str(key), "-noout", "-text"], check=True,
                          capture_output=True, text=True).stdout
    modulus = re.search(r"modulus:\s*((?:[0-9a-f]{2}:?\s*)+)", text).group(1)
    n = bytes.fromhex(re.sub(r"[:\s]", "", modulus)).lstrip(b"\0")
    e = int(re.search(r"publicExponent: (\d+)", text).group(1))
    return {"n": n, "e": e.to_bytes((e.bit_length() + 7) // 8, "big")}


def openssl_verifies(key, payload: bytes, signature: bytes, tmp_path) -> bool:
    public = tmp_path / "verify-public.pem"
    subprocess.run(["openssl", "pkey", "-in", str(key), "-pubout", "-out", str(public)], check=True)
    (tmp_path / "verify-payload").write_bytes(payload)
    (tmp_path / "verify-signature").write_bytes(signature)
    result = subprocess.run(["openssl", "dgst", "-sha256", "-verify", str(public), "-signature",
                             str(tmp_path / "verify-signature"), str(tmp_path / "verify-payload")],
                            capture_output=True)
    return result.returncode == 0


@pytest.fixture(scope="module")
def key(tmp_path_factory):
    path = tmp_path_factory.mktemp("key") / "distribution.pem"
    result = publish("keygen", path)
    assert result.returncode == 0, result.stderr
    return path, json.loads(result.stdout)


def test_keygen_writes_an_owner_only_key_and_prints_its_public_half(key):
    path, printed = key
    assert stat.S_IMODE(path.stat().st_mode) == 0o600
    assert path.read_text().startswith("-----BEGIN PRIVATE KEY-----")
    numbers = openssl_public_numbers(path)
    assert sorted(printed) == ["e", "n"]
    assert b64url_decode(printed["n"]) == numbers["n"]
    assert b64url_decode(printed["e"]) == numbers["e"] == b"\x01\x00\x01"
    assert len(numbers["n"]) == 384 and len(printed["n"]) == 512


def test_public_key_prints_the_same_object_again(key):
    path, printed = key
    result = publish("public-key", path)
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout) == printed


def test_keygen_never_replaces_an_existing_file(tmp_path):
    existing = tmp_path / "existing.pem"
    existing.write_text("keep me")
    result = publish("keygen", existing)
    assert result.returncode == 1
    assert "already exists" in result.stderr
    assert existing.read_text() == "keep me"


@pytest.mark.parametrize("bits", ["1024", "4104", "3071", "many"])
def test_keygen_refuses_sizes_the_setup_cannot_use(tmp_path, bits):
    result = publish("keygen", tmp_path / "k.pem", "--bits", bits)
    assert result.returncode != 0
    assert "bits" in result.stderr
    assert not (tmp_path / "k.pem").exists()


def test_sign_covers_the_exact_bytes_of_the_payload(key, tmp_path):
    path, printed = key
    payload = '{ "schema": 1,\n  "purpose": "distribution", "note": "Привет" }\n'.encode()
    (tmp_path / "payload.json").write_bytes(payload)
    result = publish("sign", path, tmp_path / "payload.json", "-o", tmp_path / "envelope.json")
    assert result.returncode == 0, result.stderr
    envelope = json.loads((tmp_path / "envelope.json").read_text())
    assert sorted(envelope) == ["payload", "signature"]
    assert b64url_decode(envelope["payload"]) == payload
    signature = b64url_decode(envelope["signature"])
    assert len(signature) == len(b64url_decode(printed["n"]))
    assert openssl_verifies(path, payload, signature, tmp_path)
    assert not openssl_verifies(path, payload.replace(b"\n", b""), signature, tmp_path)


def test_sign_prints_the_envelope_without_an_output_file(key, tmp_path):
    path, _ = key
    (tmp_path / "payload.json").write_text('{"schema":1,"purpose":"release-notes"}')
    result = publish("sign", path, tmp_path / "payload.json")
    assert result.returncode == 0, result.stderr
    envelope = json.loads(result.stdout)
    assert json.loads(b64url_decode(envelope["payload"])) == {"schema": 1,
                                                              "purpose": "release-notes"}


@pytest.mark.parametrize("payload, message", [
    (b'{"schema":1,"purpose":"distribution"', "not JSON"),
    (b'{"schema":1,"purpose":"distribution"} {}', "not JSON"),
    (b'{"schema":1,"purpose":"distribution"} // note', "not JSON"),
    (b'{"schema":1,"purpose":"caf\xe9"}', "not JSON"),
    (b'[{"schema":1,"purpose":"distribution"}]', "not a JSON object"),
    (b'{"schema":2,"purpose":"distribution"}', "schema"),
    (b'{"schema":"1","purpose":"distribution"}', "schema"),
    # Schemas that a cast would read as 1; the setup refuses them.
    *[(b'{"schema":%s,"purpose":"distribution"}' % schema, "schema")
      for schema in (b"1.5", b"1.0", b"1e308", b"4294967297", b"-4294967295",
                     b"18446744073709551616", b"true")],
    (b'{"purpose":"distribution"}', "schema"),
    (b'{"schema":1}', "purpose"),
    (b'{"schema":1,"purpose":7}', "purpose"),
    (b'{"schema":1,"purpose":""}', "purpose"),
])
def test_sign_refuses_payloads_the_setup_would_not_accept(key, tmp_path, payload, message):
    path, _ = key
    (tmp_path / "payload.json").write_bytes(payload)
    result = publish("sign", path, tmp_path / "payload.json", "-o", tmp_path / "envelope.json")
    assert result.returncode == 1
    assert message in result.stderr
    assert "payload.json" in result.stderr
    assert not (tmp_path / "envelope.json").exists()


def make_openssl_key(path, *arguments):
    subprocess.run(["openssl", "genpkey", *arguments, "-out", str(path)], check=True,
                   capture_output=True)
    return path


def test_sign_and_public_key_refuse_unusable_keys(tmp_path):
    (tmp_path / "payload.json").write_text('{"schema":1,"purpose":"distribution"}')
    (tmp_path / "garbage.pem").write_text("not a key\n")
    keys = {
        tmp_path / "missing.pem": "No such file",
        tmp_path / "garbage.pem": "no unencrypted PEM private key",
        tmp_path: "directory",
        make_openssl_key(tmp_path / "ec.pem", "-algorithm", "EC", "-pkeyopt",
                         "ec_paramgen_curve:P-256"): "not an RSA private key",
        make_openssl_key(tmp_path / "small.pem", "-algorithm", "RSA", "-pkeyopt",
                         "rsa_keygen_bits:1024"): "1024-bit key",
        make_openssl_key(tmp_path / "locked.pem", "-algorithm", "RSA", "-pkeyopt",
                         "rsa_keygen_bits:2048", "-aes-128-cbc", "-pass",
                         "pass:secret"): "no unencrypted PEM private key",
    }
    for path, message in keys.items():
        for result in (publish("sign", path, tmp_path / "payload.json"),
                       publish("public-key", path)):
            assert result.returncode == 1, path
            assert message in result.stderr, (path, result.stderr)
            assert result.stdout == ""


def test_sign_refuses_an_unreadable_payload(key, tmp_path):
    path, _ = key
    result = publish("sign", path, tmp_path / "missing.json")
    assert result.returncode == 1
    assert "missing.json" in result.stderr


def test_configure_writes_the_committed_format(key, tmp_path):
    path, printed = key
    out = tmp_path / "configuration.json"
    result = publish("configure", "--key", path, "--server", "https://127.0.0.1:48443", "-o", out)
    assert result.returncode == 0, result.stderr
    text = out.read_text(encoding="utf-8")
    configuration = json.loads(text)
    assert list(configuration) == ["schema", "server", "development", "public_key", "recovery"]
    assert text == json.dumps(configuration, indent=2, ensure_ascii=False) + "\n"
    assert configuration["schema"] == 1
    assert configuration["server"] == "https://127.0.0.1:48443"
    assert configuration["development"] is False
    assert configuration["public_key"] == printed
    recovery = configuration["recovery"]
    assert list(recovery) == ["salt", "iterations", "digest"]
    assert re.fullmatch(r"[A-Za-z0-9]{32}", recovery["salt"])
    assert recovery["iterations"] == 600000
    assert len(b64url_decode(recovery["digest"])) == 32 and len(recovery["digest"]) == 43
    # The committed configuration has the same shape.
    committed = json.loads((pathlib.Path(__file__).parents[2] / "resources" /
                            "configuration.json").read_text())
    assert list(committed) == list(configuration)
    assert list(committed["public_key"]) == list(configuration["public_key"])


def test_configure_leaves_an_unchanged_deployment_alone(key, tmp_path):
    path, _ = key
    out = tmp_path / "configuration.json"
    arguments = ["configure", "--key", path, "--server", "http://localhost:48080",
                 "--development", "-o", out]
    assert publish(*arguments).returncode == 0
    before = out.read_bytes()
    os.utime(out, (1, 1))
    assert publish(*arguments).returncode == 0
    assert out.read_bytes() == before and out.stat().st_mtime == 1
    # Another server, or dropping the development flag, writes anew.
    assert publish("configure", "--key", path, "--server", "http://[::1]:48080", "--development",
                   "-o", out).returncode == 0
    assert json.loads(out.read_text())["server"] == "http://[::1]:48080"
    assert publish("configure", "--key", path, "--server", "https://[::1]:48080",
                   "-o", out).returncode == 0
    assert json.loads(out.read_text())["development"] is False


@pytest.mark.parametrize("server", [
    "https://downloads.example.com/", "https://downloads.example.com/api",
    "https://user@downloads.example.com", "https://downloads.example.com?x=1",
    "downloads.example.com", "ftp://downloads.example.com", "https://",
    'https://a"b', "http://127.0.0.1:48080",
])
def test_configure_refuses_servers_the_setup_cannot_use(key, tmp_path, server):
    path, _ = key
    out = tmp_path / "configuration.json"
    result = publish("configure", "--key", path, "--server", server, "-o", out)
    assert result.returncode == 1
    assert "server" in result.stderr
    assert not out.exists()


@pytest.mark.parametrize("arguments", [
    [], ["frobnicate"], ["sign"], ["sign", "k.pem"], ["keygen", "a.pem", "b.pem"],
    ["configure", "--server", "https://x"], ["sign", "k.pem", "p.json", "--bogus"],
    ["keygen", "k.pem", "--bits"],
])
def test_misuse_prints_the_usage(arguments, tmp_path):
    result = publish(*arguments, cwd=tmp_path)
    assert result.returncode == 2
    assert "usage:" in result.stderr
    assert list(tmp_path.iterdir()) == []
