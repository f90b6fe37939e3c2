"""The setups of a change of the distribution key, signed as releases are:
"A" is the test build itself (it trusts the test key alone), "A+B" trusts
the test key and the second key, "B" the second key alone. The build links
the last two once (tests/CMakeLists.txt); here they are signed with the
test code-signing certificate, or with another publisher's."""
import hashlib
import pathlib
import subprocess

from conftest import SETUP_EXE, TEST_SETUPS
from test_certificates import sign_program

UNSIGNED = {"A": SETUP_EXE,
            "A+B": TEST_SETUPS / "both-keys" / "ZELTAR Setup.exe",
            "B": TEST_SETUPS / "next-key" / "ZELTAR Setup.exe"}


def signed_setups(directory: pathlib.Path, signer, names=UNSIGNED) -> dict:
    """name -> path of that setup signed by `signer`, in `directory`."""
    directory.mkdir(parents=True, exist_ok=True)
    made = {}
    for name in names:
        assert UNSIGNED[name].is_file(), f"{UNSIGNED[name]} was not built"
        made[name] = sign_program(UNSIGNED[name], signer,
                                  directory / (name.replace("+", "") + ".exe"))
    return made


def key_fingerprint(private_key) -> str:
    """SHA-256 of the key's DER SubjectPublicKeyInfo, by the openssl command."""
    der = subprocess.run(["openssl", "pkey", "-in", str(private_key), "-pubout", "-outform",
                          "DER"], check=True, capture_output=True).stdout
    return hashlib.sha256(der).hexdigest()
