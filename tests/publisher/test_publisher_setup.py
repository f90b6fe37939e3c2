"""zeltar-publish release --setup and verify: a release names the signed setup
that installed copies become, and only one that can go on updating players:
signed, unchanged since, and built for this release's key and server; one
whose signature carries no time stamp that holds is named with a warning."""
import base64
import hashlib
import json
import os
import pathlib
import struct
import subprocess
import time

import pytest

from conftest import BUILD_DIR, CONFIGURATION, SETUP_EXE, TEST_KEY
from published_release import write_release
from sample_release import SampleRelease
from test_certificates import issue_time_stamping_certificate
from time_stamp_authority import TimeStampAuthority

TOOL = pathlib.Path(os.environ.get("ZELTAR_HOST_TOOLS_DIR", "build/host")) / "zeltar-publish"
CONFIGURATION_FILE = pathlib.Path(
    os.environ.get("ZELTAR_CONFIG", BUILD_DIR / "keys" / "configuration.json"))
LAUNCHER_EXE = BUILD_DIR / "test-programs" / "sample_launcher.exe"
WEBVIEW2_EXE = BUILD_DIR / "signed-programs" / "signed.exe"
BASE_URL = CONFIGURATION["server"]
VERSION = "3.1.0"


def publish(*arguments):
    return subprocess.run([str(TOOL), *map(str, arguments)], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=300)


def with_configuration(change) -> bytes:
    """The test build's setup with the configuration it carries changed, at
    the same length, as another build would carry it."""
    image = SETUP_EXE.read_bytes()
    text = CONFIGURATION_FILE.read_bytes()
    assert image.count(text) == 1
    changed = change(text)
    assert len(changed) == len(text) and changed != text
    return image.replace(text, changed)


def another_server(text: bytes) -> bytes:
    host = b"127.0.0.1"
    assert host in text
    return text.replace(host, b"127.0.0.2")


def another_key(text: bytes) -> bytes:
    n = CONFIGURATION["public_key"]["n"].encode()
    return text.replace(n, n[:-8] + bytes(reversed(n[-8:])))


def signature_end(image: bytes) -> int:
    """Where the signature (its PKCS#7 bytes, without the padding) ends."""
    header = struct.unpack_from("<I", image, 0x3C)[0]
    optional = header + 24
    directories = optional + (112 if struct.unpack_from("<H", image, optional)[0] == 0x20B else 96)
    offset = struct.unpack_from("<I", image, directories + 4 * 8)[0]
    return offset + struct.unpack_from("<I", image, offset)[0]


@pytest.fixture(scope="module")
def setups(tmp_path_factory, test_certificates):
    """Setup files by kind: signed and good (time-stamped or not), and each way
    of being refused or of carrying a time stamp that does not hold."""
    directory = tmp_path_factory.mktemp("setups")
    signer = test_certificates.code_signing

    def signed(name, image: bytes, time_stamp_url=None):
        unsigned = directory / f"{name}.unsigned"
        unsigned.write_bytes(image)
        out = directory / f"{name}.exe"
        stamp = ["-ts", time_stamp_url] if time_stamp_url else []
        subprocess.run(["osslsigncode", "sign", "-certs", signer.certificate, "-key", signer.key,
                        "-h", "sha256", *stamp, "-in", str(unsigned), "-out", str(out)],
                       check=True, stdout=subprocess.DEVNULL)
        return out

    image = SETUP_EXE.read_bytes()
    made = {"good": signed("good", image),
            "another key": signed("another-key", with_configuration(another_key)),
            "another server": signed("another-server", with_configuration(another_server)),
            "unsigned": SETUP_EXE}
    changed = bytearray(made["good"].read_bytes())
    changed[len(changed) // 3] ^= 0x01
    made["changed after signing"] = directory / "changed.exe"
    made["changed after signing"].write_bytes(bytes(changed))

    # Authorities whose stamps do not hold: one whose certificate expired
    # before it stamped, and ones whose certificate is not for time stamping.
    authorities = {
        "stamped by an expired authority": dict(valid_days=10, issued_days_ago=20),
        "stamped by a code-signing certificate": dict(usage="codeSigning"),
        "stamped by a certificate without key usages": dict(usage=None),
    }
    with TimeStampAuthority(test_certificates, directory / "tsa") as authority:
        made["time-stamped"] = signed("stamped", image, authority.url)
        made["stamped of something else"] = signed("stamped-else", image,
                                                   authority.url_of_something_else)
        expired = int(time.time()) + 900 * 86400  # the certificate lasts 825 days
        made["stamped after expiry"] = signed("stamped-late", image, authority.url_at(expired))
        for index, (kind, certificate) in enumerate(authorities.items()):
            stamper = issue_time_stamping_certificate(
                test_certificates, directory / f"authority-{index}", **certificate)
            made[kind] = signed(f"stamped-{index}", image, authority.url_signed_by(stamper))
    # The authority's signature ends the token, which ends the signature: a
    # byte of it changed leaves the program's own signature whole.
    altered = bytearray(made["time-stamped"].read_bytes())
    altered[signature_end(altered) - 16] ^= 0x01
    made["stamp altered"] = directory / "stamp-altered.exe"
    made["stamp altered"].write_bytes(bytes(altered))
    return made


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    return SampleRelease(tmp_path_factory.mktemp("package"), VERSION, LAUNCHER_EXE)


def release(package, out, setup):
    return publish("release", "--package", package.archive, "--version", VERSION,
                   "--webview2", WEBVIEW2_EXE, "--key", TEST_KEY, "--base-url", BASE_URL,
                   "--configuration", CONFIGURATION_FILE, "--out", out, "--setup", setup, "--json")


def test_release_names_the_signed_setup_and_verify_accepts_it(tmp_path, setups, package):
    out = tmp_path / "out"
    done = release(package, out, setups["good"])
    assert done.returncode == 0, done.stderr
    envelope = json.loads((out / "api/v1/distribution").read_text())
    text = envelope["payload"]
    payload = json.loads(base64.urlsafe_b64decode(text + "=" * (-len(text) % 4)))
    data = setups["good"].read_bytes()
    digest = hashlib.sha256(data).hexdigest()
    assert payload["setup"] == {"url": f"{BASE_URL}/files/{digest}.exe", "algorithm": "sha256",
                                "hash": digest, "size": len(data)}
    assert (out / "files" / f"{digest}.exe").read_bytes() == data
    report = json.loads(done.stdout)
    assert [f["role"] for f in report["files"]] == ["launcher", "webview2", "setup"]

    checked = publish("verify", out, "--configuration", CONFIGURATION_FILE, "--json")
    assert checked.returncode == 0, checked.stdout
    assert json.loads(checked.stdout)["problems"] == []


def no_time_stamp_warning(name, what="no RFC 3161 time stamp"):
    return (f"{name}: its signature carries {what}: Windows stops accepting the signature when "
            "its certificate expires, and installed setups then stop updating themselves (sign "
            "with a time stamp: ZELTAR_SIGN_TIMESTAMP_URL)")


# kind of setup -> how its signature is time-stamped, as the warning says it
TIME_STAMPS = {
    "time-stamped": None,
    "good": "no RFC 3161 time stamp",
    "stamped of something else": "a time stamp of something else than this signature",
    "stamp altered": "a time stamp whose signature does not verify",
    "stamped after expiry": "a time stamp from outside its certificate's validity",
    "stamped by an expired authority":
        "a time stamp by a certificate that was not valid at the stamp's time",
    "stamped by a code-signing certificate":
        "a time stamp by a certificate without the time-stamping extended key usage",
    "stamped by a certificate without key usages":
        "a time stamp by a certificate without the time-stamping extended key usage",
}


@pytest.mark.parametrize("kind", TIME_STAMPS)
def test_a_setup_without_a_time_stamp_that_holds_is_named_with_a_warning(
        tmp_path, setups, package, kind):
    out = tmp_path / "out"
    done = release(package, out, setups[kind])
    assert done.returncode == 0, done.stdout + done.stderr
    what = TIME_STAMPS[kind]
    expected = [no_time_stamp_warning(setups[kind].name, what)] if what else []
    assert json.loads(done.stdout)["warnings"] == expected

    # verify names the setup as published: by its digest.
    checked = publish("verify", out, "--configuration", CONFIGURATION_FILE, "--json")
    assert checked.returncode == 0, checked.stdout
    published = hashlib.sha256(setups[kind].read_bytes()).hexdigest() + ".exe"
    warnings = [w for w in json.loads(checked.stdout)["warnings"] if w.startswith("setup: ")]
    assert warnings == (["setup: " + no_time_stamp_warning(published, what)] if what else [])


def test_release_says_so_as_text_too(tmp_path, setups, package):
    done = publish("release", "--package", package.archive, "--version", VERSION,
                   "--webview2", WEBVIEW2_EXE, "--key", TEST_KEY, "--base-url", BASE_URL,
                   "--out", tmp_path / "out", "--setup", setups["good"])
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-1] == "warning: " + no_time_stamp_warning("good.exe")


# kind of setup -> words the refusal must hold
REFUSED = {
    "another key": "another public key",
    "another server": "127.0.0.2",
    "unsigned": "no Authenticode signature",
    "changed after signing": "changed after it was signed",
}


@pytest.mark.parametrize("kind", REFUSED)
def test_release_refuses_a_setup_that_could_not_update_players(tmp_path, setups, package, kind):
    out = tmp_path / "out"
    done = release(package, out, setups[kind])
    assert done.returncode == 1
    assert REFUSED[kind] in json.loads(done.stdout)["error"], done.stdout
    assert not out.exists()


@pytest.mark.parametrize("kind", REFUSED)
def test_verify_finds_a_setup_that_could_not_update_players(tmp_path, setups, package, kind):
    out = tmp_path / "out"
    write_release(out, key=TEST_KEY, base_url=BASE_URL, package=package.archive, version=VERSION,
                  webview2=WEBVIEW2_EXE, setup=setups[kind], tool=TOOL)
    checked = publish("verify", out, "--configuration", CONFIGURATION_FILE, "--json")
    assert checked.returncode == 1, checked.stdout
    problems = json.loads(checked.stdout)["problems"]
    assert len(problems) == 1 and problems[0].startswith("setup: "), problems
    assert REFUSED[kind] in problems[0], problems
