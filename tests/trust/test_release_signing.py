"""The release setup signed with Authenticode by tools/sign_setup.sh (as
tools/release.sh does with a PKCS#12 certificate): Windows trusts it in the
test prefix, whose root issued the certificate; one changed byte breaks it;
a time stamp from the tests' own authority keeps it valid after the
certificate has expired."""
import datetime
import os
import pathlib
import subprocess

import pytest

from conftest import BUILD_DIR, SETUP_EXE, wine_environment, windows_path
from time_stamp_authority import TimeStampAuthority

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
SIGN = SOURCE_DIR / "tools" / "sign_setup.sh"
SIGNATURE_STATUS = BUILD_DIR / "test-programs" / "signature_status.exe"
PASSWORD = "correct horse battery staple"


def signature_status(program: pathlib.Path) -> str:
    completed = subprocess.run(["wine", str(SIGNATURE_STATUS), windows_path(program)],
                               env=wine_environment(), capture_output=True, timeout=120)
    assert completed.returncode == 0, completed.stderr
    return completed.stdout.decode().strip()


@pytest.fixture(scope="module")
def certificate(tmp_path_factory, test_certificates):
    """The test code-signing certificate as a password-protected PKCS#12 file."""
    work = tmp_path_factory.mktemp("pkcs12")
    password_file = work / "password"
    password_file.write_text(PASSWORD)
    password_file.chmod(0o600)
    pkcs12 = work / "code.p12"
    subprocess.run(["openssl", "pkcs12", "-export", "-in",
                    test_certificates.code_signing.certificate, "-inkey",
                    test_certificates.code_signing.key, "-out", str(pkcs12), "-passout",
                    f"file:{password_file}"], check=True, capture_output=True)
    return pkcs12, password_file


def sign(program, pkcs12, output, **environment):
    env = {key: value for key, value in os.environ.items() if not key.startswith("ZELTAR_SIGN")}
    env.update(environment, SOURCE_DATE_EPOCH="1700000000")
    return subprocess.run(["bash", str(SIGN), str(program), str(pkcs12), str(output)], env=env,
                          capture_output=True, text=True, timeout=120)


def test_the_signed_setup_passes_windows_trust_and_a_changed_byte_fails(tmp_path, certificate):
    pkcs12, password_file = certificate
    signed = tmp_path / "ZELTAR Setup.exe"
    result = sign(SETUP_EXE, pkcs12, signed, ZELTAR_SIGN_PASSWORD_FILE=str(password_file))
    assert result.returncode == 0, result.stderr
    assert signature_status(signed) == "00000000"

    changed = tmp_path / "changed.exe"
    image = bytearray(signed.read_bytes())
    image[len(image) // 3] ^= 0x01
    changed.write_bytes(bytes(image))
    # TRUST_E_BAD_DIGEST: the signature stands, the bytes no longer match it.
    assert signature_status(changed) == "80096010"
    # The unsigned build, for comparison: TRUST_E_NOSIGNATURE.
    assert signature_status(SETUP_EXE) == "800b0100"


def test_the_password_from_the_environment_gives_the_same_program(tmp_path, certificate):
    pkcs12, password_file = certificate
    from_file = tmp_path / "from-file.exe"
    from_environment = tmp_path / "from-environment.exe"
    assert sign(SETUP_EXE, pkcs12, from_file,
                ZELTAR_SIGN_PASSWORD_FILE=str(password_file)).returncode == 0
    assert sign(SETUP_EXE, pkcs12, from_environment,
                ZELTAR_SIGN_PASSWORD=PASSWORD).returncode == 0
    assert from_file.read_bytes() == from_environment.read_bytes()


@pytest.mark.parametrize("environment, message", [
    ({"ZELTAR_SIGN_PASSWORD": "wrong"}, "was not signed"),
    ({}, "ZELTAR_SIGN_PASSWORD"),
    # Nothing answers there: never signed without the time stamp asked for.
    ({"ZELTAR_SIGN_PASSWORD": PASSWORD, "ZELTAR_SIGN_TIMESTAMP_URL": "http://127.0.0.1:9/"},
     "time stamp asked of http://127.0.0.1:9/"),
])
def test_signing_without_the_right_password_fails_and_writes_nothing(
        tmp_path, certificate, environment, message):
    pkcs12, _ = certificate
    output = tmp_path / "signed.exe"
    result = sign(SETUP_EXE, pkcs12, output, **environment)
    assert result.returncode != 0
    assert message in result.stderr
    assert not output.exists()


@pytest.fixture(scope="module")
def time_stamp_authority(tmp_path_factory, test_certificates):
    with TimeStampAuthority(test_certificates, tmp_path_factory.mktemp("tsa")) as authority:
        yield authority


def not_after(certificate) -> datetime.datetime:
    end = subprocess.run(["openssl", "x509", "-in", str(certificate), "-noout", "-enddate"],
                         check=True, capture_output=True, text=True).stdout.strip()
    return datetime.datetime.strptime(end.removeprefix("notAfter="), "%b %d %H:%M:%S %Y %Z")


def osslsigncode_verifies(program, test_certificates, at=None) -> bool:
    """osslsigncode's own check, chains to the test root, at the present time
    or (faketime) at `at`: a signer's certificate is judged at its time stamp's
    time when there is one, else at the present time."""
    root = str(test_certificates.root_pem)
    command = ["osslsigncode", "verify", "-CAfile", root, "-TSA-CAfile", root, "-in", str(program)]
    if at:
        command = ["faketime", at.strftime("%Y-%m-%d %H:%M:%S"), *command]
    return subprocess.run(command, capture_output=True, timeout=120,
                          env={**os.environ, "TZ": "UTC"}).returncode == 0


def test_a_time_stamped_signature_outlives_its_certificate(
        tmp_path, certificate, time_stamp_authority, test_certificates):
    pkcs12, password_file = certificate
    stamped, unstamped = tmp_path / "stamped.exe", tmp_path / "unstamped.exe"
    queries = time_stamp_authority.queries
    result = sign(SETUP_EXE, pkcs12, stamped, ZELTAR_SIGN_PASSWORD_FILE=str(password_file),
                  ZELTAR_SIGN_TIMESTAMP_URL=time_stamp_authority.url)
    assert result.returncode == 0 and "no time stamp" not in result.stderr, result.stderr
    assert time_stamp_authority.queries == queries + 1
    result = sign(SETUP_EXE, pkcs12, unstamped, ZELTAR_SIGN_PASSWORD_FILE=str(password_file))
    assert result.returncode == 0, result.stderr
    assert "sign_setup: no time stamp (set ZELTAR_SIGN_TIMESTAMP_URL)" in result.stderr

    # Wine accepts both alike: its trust check neither fails an expired
    # signer nor reads the time stamp, so osslsigncode judges the time.
    assert signature_status(stamped) == "00000000"
    expired = not_after(test_certificates.code_signing.certificate) + datetime.timedelta(days=1)
    assert expired < not_after(test_certificates.time_stamping.certificate)
    assert osslsigncode_verifies(stamped, test_certificates)
    assert osslsigncode_verifies(unstamped, test_certificates)
    assert osslsigncode_verifies(stamped, test_certificates, at=expired)
    assert not osslsigncode_verifies(unstamped, test_certificates, at=expired)
