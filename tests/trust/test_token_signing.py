"""Signing with keys that stay on a PKCS#11 token: zeltar-publish signs the
distribution document and tools/sign_setup.sh the setup from a SoftHSM2
token made here. PKCS#1 v1.5 signatures are deterministic, so what the token
signs equals, byte for byte, what the same key signs from its file. A wrong
PIN, a missing object and a module that does not load are each refused
with their own message, and nothing is written."""
import base64
import json
import os
import pathlib
import pty
import select
import subprocess
import termios

import pytest

from conftest import BUILD_DIR, CONFIGURATION, SETUP_EXE, TEST_KEY
from sample_release import SampleRelease
from soft_token import MODULE, SoftToken
from time_stamp_authority import TimeStampAuthority

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
SIGN_SETUP = SOURCE_DIR / "tools" / "sign_setup.sh"
TOOL = pathlib.Path(os.environ.get("ZELTAR_HOST_TOOLS_DIR", "build/host")) / "zeltar-publish"
LAUNCHER_EXE = BUILD_DIR / "test-programs" / "sample_launcher.exe"
WEBVIEW2_EXE = BUILD_DIR / "signed-programs" / "signed.exe"
BASE_URL = CONFIGURATION["server"]
PASSWORD = "p12 password"


@pytest.fixture(scope="module")
def token(tmp_path_factory, test_certificates):
    """The test build's distribution key, the code-signing key and its
    certificate, and a key too small for the setup, on a fresh token."""
    work = tmp_path_factory.mktemp("token")
    made = SoftToken(work / "softhsm")
    made.distribution = made.import_key(TEST_KEY, "distribution", "01")
    made.code_signing = made.import_key(test_certificates.code_signing.key, "code-signing", "02")
    made.certificate = made.import_certificate(test_certificates.code_signing.certificate,
                                               "code-signing", "02")
    small = work / "small.pem"
    subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024",
                    "-out", str(small)], check=True, capture_output=True)
    made.small = made.import_key(small, "small", "03")
    return made


def publish(*arguments, env, stdin=None):
    return subprocess.run([str(TOOL), *map(str, arguments)], capture_output=True, text=True,
                          input=stdin, stdin=None if stdin is not None else subprocess.DEVNULL,
                          env=env, timeout=120)


def b64url_decode(text: str) -> bytes:
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def openssl_verifies(key, payload: bytes, signature: bytes, work: pathlib.Path) -> bool:
    public, data, sig = work / "public.pem", work / "data", work / "sig"
    subprocess.run(["openssl", "pkey", "-in", str(key), "-pubout", "-out", str(public)],
                   check=True, capture_output=True)
    data.write_bytes(payload)
    sig.write_bytes(signature)
    return subprocess.run(["openssl", "dgst", "-sha256", "-verify", str(public), "-signature",
                           str(sig), str(data)], capture_output=True).returncode == 0


def test_documents_signed_on_the_token_equal_those_signed_from_the_key_file(tmp_path, token):
    payload = tmp_path / "payload.json"
    payload.write_bytes('{"schema": 1, "purpose": "distribution", "note": "токен"}\n'.encode())
    with_pin = token.environment(ZELTAR_PKCS11_PIN=token.pin)
    without_pin = token.environment()

    from_file = publish("sign", TEST_KEY, payload, "-o", tmp_path / "file.json", env=without_pin)
    assert from_file.returncode == 0, from_file.stderr
    expected = (tmp_path / "file.json").read_bytes()
    envelope = json.loads(expected)
    assert b64url_decode(envelope["payload"]) == payload.read_bytes()
    assert openssl_verifies(TEST_KEY, payload.read_bytes(), b64url_decode(envelope["signature"]),
                            tmp_path)

    # The PIN from the environment, then from standard input.
    done = publish("sign", token.distribution, payload, "-o", tmp_path / "token.json",
                   env=with_pin)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    assert (tmp_path / "token.json").read_bytes() == expected
    done = publish("sign", token.distribution, payload, env=without_pin, stdin=token.pin + "\n")
    assert done.returncode == 0, done.stderr
    assert done.stdout.encode() == expected

    # The public half needs no PIN, for the configuration and for checking.
    from_token = publish("public-key", token.distribution, env=without_pin)
    assert from_token.returncode == 0, from_token.stderr
    assert json.loads(from_token.stdout) == CONFIGURATION["public_key"]
    configuration = tmp_path / "configuration.json"
    done = publish("configure", "--key", token.distribution, "--server", BASE_URL,
                   "-o", configuration, env=without_pin)
    assert done.returncode == 0, done.stderr
    assert json.loads(configuration.read_text())["public_key"] == CONFIGURATION["public_key"]


def test_the_pin_is_asked_for_on_a_terminal_without_echo(tmp_path, token):
    """With standard input a terminal, the prompt goes to standard error, the
    PIN typed is not shown, and the terminal is left as it was."""
    payload = tmp_path / "payload.json"
    payload.write_text('{"schema":1,"purpose":"distribution"}')
    controller, terminal = pty.openpty()
    try:
        process = subprocess.Popen([str(TOOL), "sign", token.distribution, str(payload), "-o",
                                    str(tmp_path / "token.json")], stdin=terminal,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=token.environment())
        prompt = f"PIN for {token.distribution}: ".encode()
        seen = b""
        while not seen.endswith(prompt):
            ready, _, _ = select.select([process.stderr], [], [], 30)
            assert ready, seen
            seen += os.read(process.stderr.fileno(), 1024)
        os.write(controller, token.pin.encode() + b"\n")
        assert process.wait(timeout=60) == 0, process.stderr.read()
        assert termios.tcgetattr(terminal)[3] & termios.ECHO
        echoed = b""
        while select.select([controller], [], [], 0)[0]:
            echoed += os.read(controller, 1024)
        assert token.pin.encode() not in echoed, echoed
        process.stdout.close()
        process.stderr.close()
    finally:
        os.close(controller)
        os.close(terminal)
    from_file = publish("sign", TEST_KEY, payload, env=token.environment())
    assert (tmp_path / "token.json").read_text() == from_file.stdout


def test_a_release_signed_on_the_token_verifies_with_the_key_file(tmp_path, token):
    package = SampleRelease(tmp_path / "package", "5.0.0", LAUNCHER_EXE)
    site = tmp_path / "site"
    env = token.environment()
    # The module named by the option this time, the PIN on standard input.
    del env["ZELTAR_PKCS11_MODULE"]
    done = publish("release", "--package", package.archive, "--version", "5.0.0",
                   "--webview2", WEBVIEW2_EXE, "--key", token.distribution,
                   "--pkcs11-module", MODULE, "--base-url", BASE_URL, "--out", site,
                   env=env, stdin=token.pin + "\n")
    assert done.returncode == 0, done.stderr
    envelope = json.loads((site / "api/v1/distribution").read_text())
    assert openssl_verifies(TEST_KEY, b64url_decode(envelope["payload"]),
                            b64url_decode(envelope["signature"]), tmp_path)
    for key in (TEST_KEY, token.distribution):
        checked = publish("verify", site, "--key", key, "--json", env=token.environment())
        assert checked.returncode == 0, checked.stdout
        assert json.loads(checked.stdout)["signed_by"]["key"] == "--key"


def refusals(token, tmp_path):
    """case -> (key, environment, expected message, or its start when the
    rest is the system's own words)."""
    pin = {"ZELTAR_PKCS11_PIN": token.pin}
    missing = tmp_path / "no-such-module.so"
    not_pkcs11 = "/lib/x86_64-linux-gnu/libz.so.1"
    wrong_object = token.uri("not-there")
    wrong_token = token.uri("distribution", token="another-token")
    with_pin_value = token.distribution + ";pin-value=" + token.pin
    return {
        "wrong PIN": (token.distribution, {"ZELTAR_PKCS11_PIN": "000000"},
                      f"the token refused the PIN for {token.distribution}: wrong PIN (given in "
                      "ZELTAR_PKCS11_PIN or on standard input)"),
        "missing object": (wrong_object, pin,
                           f"no private key object matches {wrong_object} on the tokens of "
                           f"{MODULE} (check its token= and object=)"),
        "missing token": (wrong_token, pin,
                          f"no private key object matches {wrong_token} on the tokens of "
                          f"{MODULE} (check its token= and object=)"),
        "missing module": (token.distribution, {**pin, "ZELTAR_PKCS11_MODULE": str(missing)},
                           f"the PKCS#11 module {missing} does not load: ..."),
        "not a PKCS#11 module": (token.distribution, {**pin, "ZELTAR_PKCS11_MODULE": not_pkcs11},
                                 f"{not_pkcs11} is not a PKCS#11 module: it has no "
                                 "C_GetFunctionList"),
        "no module named": (token.distribution, {**pin, "ZELTAR_PKCS11_MODULE": ""},
                            "a pkcs11: key needs its token's PKCS#11 module: --pkcs11-module "
                            "PATH or ZELTAR_PKCS11_MODULE"),
        "no PIN": (token.distribution, {},
                   f"no PIN for {token.distribution}: set ZELTAR_PKCS11_PIN or give it on "
                   "standard input"),
        "PIN in the URI": (with_pin_value, {},
                           "the pkcs11: URI carries a PIN (pin-value), which a command line "
                           "shows to every user of the machine: give the PIN in "
                           "ZELTAR_PKCS11_PIN or on standard input"),
        "key too small": (token.small, pin,
                          f"{token.small} is a 1024-bit key; the setup accepts 2048 to 4096 "
                          "bits"),
    }


def assert_refused(result, expected):
    assert result.returncode == 1, (result.stdout, result.stderr)
    if expected.endswith("..."):
        assert result.stderr.startswith("zeltar-publish: " + expected[:-3]), result.stderr
        assert result.stderr.count("\n") == 1, result.stderr
    else:
        assert result.stderr == f"zeltar-publish: {expected}\n"


def test_token_keys_that_cannot_sign_are_refused_and_nothing_is_written(tmp_path, token):
    payload = tmp_path / "payload.json"
    payload.write_text('{"schema":1,"purpose":"distribution"}')
    package = SampleRelease(tmp_path / "package", "5.0.1", LAUNCHER_EXE)
    for case, (key, extra, expected) in refusals(token, tmp_path).items():
        env = token.environment(**extra)
        envelope, site = tmp_path / f"{case}.json", tmp_path / f"{case} site"
        signed = publish("sign", key, payload, "-o", envelope, env=env)
        released = publish("release", "--package", package.archive, "--version", "5.0.1",
                           "--webview2", WEBVIEW2_EXE, "--key", key, "--base-url", BASE_URL,
                           "--out", site, "--json", env=env)
        for result in (signed, released):
            assert_refused(result, expected)
        assert json.loads(released.stdout)["error"] == released.stderr.removeprefix(
            "zeltar-publish: ").rstrip("\n"), case
        assert not envelope.exists() and not site.exists(), case


def sign_setup(key, output, env):
    return subprocess.run(["bash", str(SIGN_SETUP), str(SETUP_EXE), str(key), str(output)],
                          capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          env={**env, "SOURCE_DATE_EPOCH": "1700000000"}, timeout=120)


@pytest.fixture(scope="module")
def pkcs12(tmp_path_factory, test_certificates):
    work = tmp_path_factory.mktemp("pkcs12")
    path = work / "code.p12"
    subprocess.run(["openssl", "pkcs12", "-export", "-in",
                    test_certificates.code_signing.certificate, "-inkey",
                    test_certificates.code_signing.key, "-out", str(path), "-passout",
                    f"pass:{PASSWORD}"], check=True, capture_output=True)
    return path


def test_the_setup_signed_on_the_token_equals_the_one_signed_from_its_pkcs12_file(
        tmp_path, token, pkcs12, test_certificates):
    from_file = tmp_path / "from-file.exe"
    done = sign_setup(pkcs12, from_file, token.environment(ZELTAR_SIGN_PASSWORD=PASSWORD))
    assert done.returncode == 0, done.stderr
    expected = from_file.read_bytes()
    assert expected != SETUP_EXE.read_bytes()

    certificate = test_certificates.code_signing.certificate
    # certificate as a file or on the token; the PIN from the environment
    for certificate_source in (certificate, token.certificate):
        signed = tmp_path / "from-token.exe"
        done = sign_setup(token.code_signing, signed, token.environment(
            ZELTAR_SIGN_CERTIFICATE=certificate_source, ZELTAR_PKCS11_PIN=token.pin))
        assert done.returncode == 0, done.stderr
        assert signed.read_bytes() == expected, certificate_source
        signed.unlink()


def test_the_setup_signed_on_the_token_is_time_stamped_as_before(
        tmp_path, token, test_certificates):
    signed = tmp_path / "stamped.exe"
    with TimeStampAuthority(test_certificates, tmp_path / "tsa") as authority:
        done = subprocess.run(
            ["bash", str(SIGN_SETUP), str(SETUP_EXE), token.code_signing, str(signed)],
            capture_output=True, text=True, input=token.pin + "\n", timeout=120,
            env=token.environment(ZELTAR_SIGN_CERTIFICATE=test_certificates.code_signing
                                  .certificate, ZELTAR_SIGN_TIMESTAMP_URL=authority.url))
        assert done.returncode == 0 and "no time stamp" not in done.stderr, done.stderr
        assert authority.queries == 1
    root = str(test_certificates.root_pem)
    checked = subprocess.run(["osslsigncode", "verify", "-CAfile", root, "-TSA-CAfile", root,
                              "-in", str(signed)], capture_output=True, text=True, timeout=120)
    assert checked.returncode == 0, checked.stdout
    assert "Timestamp Server Signature verification: ok" in checked.stdout, checked.stdout


def test_the_setup_is_not_signed_when_the_token_refuses(tmp_path, token, test_certificates):
    certificate = test_certificates.code_signing.certificate
    missing = tmp_path / "no-such-module.so"
    wrong_object = token.uri("not-there")
    cases = {
        "wrong PIN": (token.code_signing, {"ZELTAR_PKCS11_PIN": "000000"},
                      f"sign_setup: the token refused the PIN for {token.code_signing}: "
                      "wrong PIN"),
        "missing object": (wrong_object, {"ZELTAR_PKCS11_PIN": token.pin},
                           f"sign_setup: no private key object matches {wrong_object} on the "
                           f"tokens of {MODULE} (check its token= and object=)"),
        "missing module": (token.code_signing, {"ZELTAR_PKCS11_PIN": token.pin,
                                                "ZELTAR_PKCS11_MODULE": str(missing)},
                           f"sign_setup: the PKCS#11 module {missing} is not there"),
        "module that does not load": (
            token.code_signing, {"ZELTAR_PKCS11_PIN": token.pin,
                                 "ZELTAR_PKCS11_MODULE": "/lib/x86_64-linux-gnu/libz.so.1"},
            "sign_setup: the PKCS#11 module /lib/x86_64-linux-gnu/libz.so.1 does not load"),
        "no PIN": (token.code_signing, {},
                   f"sign_setup: no PIN for {token.code_signing}: set ZELTAR_PKCS11_PIN or give "
                   "it on standard input"),
    }
    for case, (key, extra, message) in cases.items():
        output = tmp_path / "signed.exe"
        done = sign_setup(key, output, token.environment(ZELTAR_SIGN_CERTIFICATE=certificate,
                                                         **extra))
        assert done.returncode == 1, (case, done.stderr)
        assert message + "\n" in done.stderr, (case, done.stderr)
        assert not output.exists(), case
