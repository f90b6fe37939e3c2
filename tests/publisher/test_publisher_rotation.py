"""A change of the distribution key, as the publisher makes it: configure
writes a configuration that trusts a further key; release --setup refuses a
setup that would not trust this document or, with --next-key, the next
ones, and a release that changes the document's key and the setup's signer
at once; verify says which key signed."""
import json
import os
import pathlib
import subprocess

import pytest

from conftest import BUILD_DIR, CONFIGURATION, NEXT_KEY, TEST_KEY
from key_rotation import key_fingerprint, signed_setups
from sample_release import SampleRelease

TOOL = pathlib.Path(os.environ.get("ZELTAR_HOST_TOOLS_DIR", "build/host")) / "zeltar-publish"
LAUNCHER_EXE = BUILD_DIR / "test-programs" / "sample_launcher.exe"
WEBVIEW2_EXE = BUILD_DIR / "signed-programs" / "signed.exe"
BASE_URL = CONFIGURATION["server"]
VERSION = "4.2.0"


def publish(*arguments):
    return subprocess.run([str(TOOL), *map(str, arguments)], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=300)


def public_key(key):
    done = publish("public-key", key)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.fixture(scope="module")
def configurations(tmp_path_factory):
    """Configurations trusting the test key, both keys, the second key."""
    work = tmp_path_factory.mktemp("configurations")
    made = {}
    for name, keys in {"A": [TEST_KEY], "A+B": [TEST_KEY, NEXT_KEY], "B": [NEXT_KEY]}.items():
        path = work / f"{name.replace('+', '')}.json"
        also = [word for key in keys[1:] for word in ("--also-trust", key)]
        done = publish("configure", "--key", keys[0], *also, "--server", BASE_URL, "-o", path)
        assert done.returncode == 0, done.stderr
        made[name] = path
    return made


@pytest.fixture(scope="module")
def setups(tmp_path_factory, test_certificates):
    work = tmp_path_factory.mktemp("setups")
    made = signed_setups(work / "ours", test_certificates.code_signing)
    made["A+B by another publisher"] = signed_setups(
        work / "theirs", test_certificates.other_publisher, ["A+B"])["A+B"]
    return made


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    return SampleRelease(tmp_path_factory.mktemp("package"), VERSION, LAUNCHER_EXE)


def release(package, out, key, *options):
    return publish("release", "--package", package.archive, "--version", VERSION,
                   "--webview2", WEBVIEW2_EXE, "--key", key, "--base-url", BASE_URL,
                   "--out", out, "--json", *options)


def test_configure_trusts_further_keys_after_the_public_key(tmp_path, configurations):
    both = json.loads(configurations["A+B"].read_text())
    assert list(both) == ["schema", "server", "development", "public_key",
                          "additional_public_keys", "recovery"]
    assert both["public_key"] == public_key(TEST_KEY) == CONFIGURATION["public_key"]
    assert both["additional_public_keys"] == [public_key(NEXT_KEY)]
    assert "additional_public_keys" not in json.loads(configurations["A"].read_text())

    out = tmp_path / "configuration.json"
    arguments = ["configure", "--key", TEST_KEY, "--also-trust", NEXT_KEY, "--server", BASE_URL,
                 "-o", out]
    assert publish(*arguments).returncode == 0
    before = out.read_bytes()
    os.utime(out, (1, 1))
    assert publish(*arguments).returncode == 0
    assert out.read_bytes() == before and out.stat().st_mtime == 1
    # Dropping the further key is another deployment.
    assert publish("configure", "--key", TEST_KEY, "--server", BASE_URL,
                   "-o", out).returncode == 0
    assert "additional_public_keys" not in json.loads(out.read_text())

    twice = tmp_path / "twice.json"
    done = publish("configure", "--key", TEST_KEY, "--also-trust", TEST_KEY, "--server", BASE_URL,
                   "-o", twice)
    assert done.returncode == 1
    assert done.stderr == (f"zeltar-publish: the key of sha256 {key_fingerprint(TEST_KEY)} is "
                           "given twice: a configuration trusts each key once\n")
    assert not twice.exists()


# case -> (signing key, options, what the refusal says)
REFUSED = {
    "setup trusts the signing key only, not the next":
        ("A", ["--next-key", "B", "--setup", "A"], "does not trust the next key (--next-key)"),
    "setup does not trust the signing key":
        ("B", ["--setup", "A"], "was built with another public key than the one this release "
                                "is signed with"),
    "setup trusts the next key alone, too early":
        ("A", ["--setup", "B"], "was built with another public key than the one this release "
                                "is signed with"),
    "configuration does not trust the next key":
        ("A", ["--next-key", "B", "--configuration", "A", "--setup", "A+B"],
         "the next key (--next-key) is not among the keys"),
    "configuration does not trust the signing key":
        ("B", ["--configuration", "A"], "the key does not match the public key of"),
}


@pytest.mark.parametrize("case", REFUSED)
def test_release_refuses_what_would_not_trust_this_or_the_next_document(
        tmp_path, package, setups, configurations, case):
    key, options, message = REFUSED[case]
    keys = {"A": TEST_KEY, "B": NEXT_KEY}
    resolved = []
    for option, value in zip(options[::2], options[1::2]):
        resolved += [option, {"--next-key": keys, "--setup": setups,
                              "--configuration": configurations}[option][value]]
    out = tmp_path / "out"
    done = release(package, out, keys[key], *resolved)
    assert done.returncode == 1, done.stdout
    assert message in json.loads(done.stdout)["error"], done.stdout
    assert not out.exists()


def verify(site, configuration):
    done = publish("verify", site, "--configuration", configuration, "--json")
    return done.returncode, json.loads(done.stdout)


def test_the_rotation_is_published_step_by_step_and_verify_names_the_signer(
        tmp_path, package, setups, configurations):
    site = tmp_path / "site"
    document = site / "api" / "v1" / "distribution"

    # 1: setups that trust both keys, the document still signed with the old one.
    done = release(package, site, TEST_KEY, "--next-key", NEXT_KEY,
                   "--configuration", configurations["A+B"], "--setup", setups["A+B"])
    assert done.returncode == 0, done.stdout
    code, report = verify(site, configurations["A+B"])
    assert code == 0 and report["problems"] == [], report
    assert report["signed_by"] == {"key": "public_key", "sha256": key_fingerprint(TEST_KEY)}

    # Not both at once: the new key and a setup of another signer.
    before = document.read_bytes()
    files = sorted(p.name for p in (site / "files").iterdir())
    done = release(package, site, NEXT_KEY, "--configuration", configurations["A+B"],
                   "--setup", setups["A+B by another publisher"])
    assert done.returncode == 1
    assert json.loads(done.stdout)["error"] == (
        "this release changes both the key that signs the document and the subject that signs "
        f"the setup: {document} is signed with another key, and the setup it names is signed by "
        "\"CN=ZELTAR Test Code Signing\", AB.exe by \"CN=Another Test Publisher\". Installed "
        "setups accept a document only with a key they trust and a new setup only from their "
        "own signer: change one of the two, let installed setups follow, then the other")
    assert document.read_bytes() == before
    assert sorted(p.name for p in (site / "files").iterdir()) == files

    # 2: the new key signs; the same setups stay.
    done = release(package, site, NEXT_KEY, "--configuration", configurations["A+B"],
                   "--setup", setups["A+B"])
    assert done.returncode == 0, done.stdout
    code, report = verify(site, configurations["A+B"])
    assert code == 0, report
    assert report["signed_by"] == {"key": "additional_public_keys[0]",
                                   "sha256": key_fingerprint(NEXT_KEY)}
    text = publish("verify", site, "--configuration", configurations["A+B"])
    assert (f"\n  signed by additional_public_keys[0] (sha256 {key_fingerprint(NEXT_KEY)})\n"
            in text.stdout), text.stdout
    # A setup built before the change refuses it, and verify says so.
    code, report = verify(site, configurations["A"])
    assert code == 1 and "signed_by" not in report
    assert report["problems"] == ["the document's signature does not verify with this key: "
                                  "The server signature is invalid"]

    # 3: setups that trust the new key alone.
    done = release(package, site, NEXT_KEY, "--configuration", configurations["B"],
                   "--setup", setups["B"])
    assert done.returncode == 0, done.stdout
    code, report = verify(site, configurations["B"])
    assert code == 0, report
    assert report["signed_by"] == {"key": "public_key", "sha256": key_fingerprint(NEXT_KEY)}
    # Another signer with the key unchanged is one change, and released.
    done = release(package, site, NEXT_KEY, "--setup", setups["A+B by another publisher"])
    assert done.returncode == 0, done.stdout

    # The history holds releases of both keys: a configuration that trusts
    # both accounts for all of them, one of the new key alone not for the old.
    pruned = publish("prune", site, "--keep", "10", "--dry-run", "--json",
                     "--configuration", configurations["A+B"])
    assert pruned.returncode == 0 and json.loads(pruned.stdout)["problems"] == [], pruned.stdout
    pruned = publish("prune", site, "--keep", "10", "--dry-run", "--json",
                     "--configuration", configurations["B"])
    problems = json.loads(pruned.stdout)["problems"]
    assert pruned.returncode == 1 and len(problems) == 1, pruned.stdout
    assert "counts for nothing" in problems[0], problems
