"""zeltar-publish release and verify: a launcher build folder becomes a
signed static release that the setup installs; every input the setup would
refuse is refused before anything is written; verify finds what was changed
in a published release."""
import base64
import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import time
import zipfile

import pytest

from conftest import BUILD_DIR, CONFIGURATION, TEST_KEY, run_setup, windows_path
from distribution_server import file_answer, raw_answer
from published_release import sign_unchecked
from sample_release import package_files

TOOL = pathlib.Path(os.environ.get("ZELTAR_HOST_TOOLS_DIR", "build/host")) / "zeltar-publish"
CONFIGURATION_FILE = pathlib.Path(
    os.environ.get("ZELTAR_CONFIG", BUILD_DIR / "keys" / "configuration.json"))
LAUNCHER_EXE = BUILD_DIR / "test-programs" / "sample_launcher.exe"
WEBVIEW2 = {
    "signed": BUILD_DIR / "signed-programs" / "signed.exe",
    "unsigned": BUILD_DIR / "test-programs" / "webview2_standin.exe",
    "tampered": BUILD_DIR / "signed-programs" / "tampered.exe",
}
BASE_URL = CONFIGURATION["server"]
VERSION = "2.4.0"


def publish(*arguments):
    return subprocess.run([str(TOOL), *map(str, arguments)], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=300)


def write_folder(folder: pathlib.Path, files: dict) -> pathlib.Path:
    for name, data in files.items():
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    return folder


def launcher_folder(folder: pathlib.Path, version=VERSION, manifest=False) -> pathlib.Path:
    """A launcher build folder; without `manifest` it lacks launcher-release.json,
    which the release adds."""
    files = package_files(version, LAUNCHER_EXE)
    if not manifest:
        del files["launcher-release.json"]
    return write_folder(folder, files)


def release(package, out, *extra, version=VERSION, webview2="signed", key=TEST_KEY):
    return publish("release", "--package", package, "--version", version,
                   "--webview2", WEBVIEW2.get(webview2, webview2), "--key", key,
                   "--base-url", BASE_URL, "--out", out, *extra)


def snapshot(directory: pathlib.Path) -> dict:
    return {str(p.relative_to(directory)): (p.read_bytes() if p.is_file() else None)
            for p in sorted(directory.rglob("*"))}


def document_payload(out: pathlib.Path) -> dict:
    envelope = json.loads((out / "api/v1/distribution").read_text())
    text = envelope["payload"]
    return json.loads(base64.urlsafe_b64decode(text + "=" * (-len(text) % 4)))


@pytest.fixture(scope="module")
def other_key(tmp_path_factory):
    path = tmp_path_factory.mktemp("other") / "other.pem"
    assert publish("keygen", path).returncode == 0
    return path


@pytest.fixture(scope="module")
def published(tmp_path_factory):
    """One release published from a folder, for the cases that only read or copy it."""
    work = tmp_path_factory.mktemp("published")
    out = work / "out"
    result = release(launcher_folder(work / "launcher"), out, "--json")
    assert result.returncode == 0, result.stderr
    return out, json.loads(result.stdout)


def test_release_writes_the_layout_and_a_document_naming_its_files(published):
    out, report = published
    payload = document_payload(out)
    launcher, webview2 = payload["launcher"], payload["webview2"]
    package = out / "files" / f"{launcher['hash']}.zip"
    installer = out / "files" / f"{webview2['hash']}.exe"
    manifest = out / "files" / launcher["content_manifest"]["url"].rsplit("/", 1)[1]
    chunks = [str(p.relative_to(out)) for p in (out / "chunks").iterdir()]
    assert chunks
    document = (out / "api/v1/distribution").read_bytes()
    entry = f"history/{payload['sequence']}-{hashlib.sha256(document).hexdigest()}.json"
    assert sorted(str(p.relative_to(out)) for p in out.rglob("*") if p.is_file()) == sorted(
        ["api/v1/distribution", str(package.relative_to(out)), str(installer.relative_to(out)),
         str(manifest.relative_to(out)), entry, "zeltar-publish.lock", *chunks])
    assert (out / entry).read_bytes() == document
    assert report["history"] == entry
    assert payload["schema"] == 1 and payload["purpose"] == "distribution"
    assert abs(payload["sequence"] - time.time()) < 600
    assert "expires" not in payload
    for entry, path in ((launcher, package), (webview2, installer)):
        data = path.read_bytes()
        assert entry["algorithm"] == "sha256"
        assert entry["hash"] == hashlib.sha256(data).hexdigest()
        assert entry["size"] == len(data)
        assert entry["url"] == f"{BASE_URL}/files/{path.name}"
    assert installer.read_bytes() == WEBVIEW2["signed"].read_bytes()
    assert launcher["version"] == VERSION
    with zipfile.ZipFile(package) as archive:
        assert archive.testzip() is None
        names = archive.namelist()
        assert names == sorted(names)
        assert json.loads(archive.read("launcher-release.json")) == {"schema": 1,
                                                                     "version": VERSION}
        assert {info.date_time for info in archive.infolist()} == {(1980, 1, 1, 0, 0, 0)}
    assert report["version"] == VERSION and report["sequence"] == payload["sequence"]
    assert [f["sha256"] for f in report["files"]] == [launcher["hash"], webview2["hash"]]


def test_the_same_folder_gives_the_same_package_bytes(tmp_path, published):
    out, _ = published
    folder = launcher_folder(tmp_path / "again")
    for path in folder.rglob("*"):
        os.utime(path, (1234567890, 1234567890))
    (folder / "ui" / "app.js").chmod(0o600)
    second = tmp_path / "out"
    assert release(folder, second).returncode == 0
    assert document_payload(second)["launcher"]["hash"] == document_payload(out)["launcher"]["hash"]


def test_a_release_installs_over_https_and_keeps_the_previous_release_files(
        tmp_path, distribution_server, install_dir):
    out = tmp_path / "out"
    assert release(launcher_folder(tmp_path / "first", "1.0.0"), out,
                   version="1.0.0").returncode == 0
    first = document_payload(out)
    result = release(launcher_folder(tmp_path / "second", "1.1.0"), out,
                     "--expires", "2099-01-01T00:00:00Z", version="1.1.0")
    assert result.returncode == 0, result.stderr
    second = document_payload(out)
    assert second["sequence"] > first["sequence"]
    assert second["expires"] == "2099-01-01T00:00:00Z"
    assert (out / "files" / f"{first['launcher']['hash']}.zip").is_file()

    # Served as static files, exactly as written.
    distribution_server.route("/api/v1/distribution",
                              raw_answer((out / "api/v1/distribution").read_bytes(), 200,
                                         {"Content-Type": "application/json"}))
    for folder in ("files", "chunks"):
        for path in (out / folder).iterdir():
            distribution_server.route(f"/{folder}/{path.name}", file_answer(str(path)))
    run = run_setup("--silent", "--no-shortcuts", "--install-dir", windows_path(install_dir))
    assert run.returncode == 0, run.stdout
    record = json.loads((install_dir / "installation.json").read_text(encoding="utf-8"))
    assert record["version"] == "1.1.0"
    assert pathlib.Path(record["executable"].replace("\\", "/")).parent.name == \
        f"1.1.0-{second['launcher']['hash'][:12]}"

    # What players get over https verifies too.
    verified = publish("verify", BASE_URL, "--configuration", CONFIGURATION_FILE,
                       "--ca-file", BUILD_DIR / "certificates" / "root.pem", "--json")
    assert verified.returncode == 0, verified.stdout + verified.stderr
    report = json.loads(verified.stdout)
    assert report["problems"] == [] and report["version"] == "1.1.0"
    assert [f["ok"] for f in report["files"]] == [True, True, True]

    # A chunk the host lacks is found over https too.
    missing = next((out / "chunks").iterdir()).name
    distribution_server.route(f"/chunks/{missing}", raw_answer(b"not here", 404))
    damaged = publish("verify", BASE_URL, "--configuration", CONFIGURATION_FILE,
                      "--ca-file", BUILD_DIR / "certificates" / "root.pem", "--json")
    assert damaged.returncode == 1
    assert any(missing in p and "404" in p for p in json.loads(damaged.stdout)["problems"])


def zip_with(tmp_path, files: dict, links=()) -> pathlib.Path:
    archive = tmp_path / "ready.zip"
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as out:
        for name, data in files.items():
            out.writestr(name, data)
        for name in links:
            info = zipfile.ZipInfo(name)
            info.external_attr = 0o120777 << 16
            out.writestr(info, "ui/index.html")
    return archive


def complete_files(**changes):
    files = package_files(VERSION, LAUNCHER_EXE)
    for name, data in changes.items():
        name = name.replace("__", "/").replace("_dot_", ".")
        if data is None:
            del files[name]
        else:
            files[name] = data
    return files


def broken_folder_missing_file(tmp_path):
    return write_folder(tmp_path / "f", complete_files(ui__style_dot_css=None))


def broken_folder_other_manifest(tmp_path):
    return write_folder(tmp_path / "f", complete_files(
        **{"launcher-release_dot_json": json.dumps({"schema": 1, "version": "2.4.1"}).encode()}))


def broken_folder_manifest_schema(tmp_path):
    return write_folder(tmp_path / "f", complete_files(
        **{"launcher-release_dot_json": json.dumps({"version": VERSION}).encode()}))


def broken_folder_link(tmp_path):
    folder = launcher_folder(tmp_path / "f")
    (folder / "ui" / "alias.html").symlink_to(folder / "ui" / "index.html")
    return folder


def broken_folder_reserved_name(tmp_path):
    folder = launcher_folder(tmp_path / "f")
    (folder / "ui" / "aux.txt").write_text("device")
    return folder


def broken_zip_dotdot(tmp_path):
    return zip_with(tmp_path, {**complete_files(), "ui/../../evil.exe": b"MZ"})


def broken_zip_link(tmp_path):
    return zip_with(tmp_path, complete_files(), links=["ui/link.html"])


def broken_zip_oversized(tmp_path):
    archive = tmp_path / "huge.zip"
    with open(archive, "wb") as f:
        f.truncate(128 * 1024 * 1024 + 1)
    return archive


def broken_folder_ui_in_capitals(tmp_path):
    files = complete_files()
    for name in ("index.html", "app.js", "style.css"):
        files["UI/" + name] = files.pop("ui/" + name)
    return write_folder(tmp_path / "f", files)


def broken_folder_receipt_name(tmp_path):
    return write_folder(tmp_path / "f", complete_files(**{"Package-Receipt_dot_json": b"{}"}))


def broken_folder_receipt_temporary_name(tmp_path):
    return write_folder(tmp_path / "f",
                        complete_files(**{"package-receipt_dot_json_dot_tmp": b"{}"}))


def broken_folder_receipt_folder(tmp_path):
    folder = launcher_folder(tmp_path / "f")
    (folder / "package-receipt.json").mkdir()
    return folder


def broken_zip_receipt_folder(tmp_path):
    return zip_with(tmp_path, {**complete_files(), "PACKAGE-RECEIPT.JSON/": b""})


def broken_folder_long_receipt(tmp_path):
    # 2,000 names of about 490 bytes: a receipt of more than 1 MiB.
    folder = launcher_folder(tmp_path / "f")
    deep = folder / "ui" / ("a" * 240) / ("b" * 240)
    deep.mkdir(parents=True)
    for i in range(2000):
        (deep / f"f{10000 + i}").write_bytes(b"x")
    return folder


def complete_folder(tmp_path):
    return launcher_folder(tmp_path / "f")


BROKEN_INPUTS = [
    # (name, package maker, extra arguments, expected words in the message)
    ("missing required file", broken_folder_missing_file, {}, ["ui/style.css", "incomplete"]),
    ("manifest of another version", broken_folder_other_manifest, {},
     ["launcher-release.json", "does not match the signed catalog"]),
    ("manifest without schema", broken_folder_manifest_schema, {},
     ["does not match the signed catalog"]),
    ("bad version string", complete_folder, {"version": "2.04.0"}, ["Invalid launcher version"]),
    ("dot-dot entry", broken_zip_dotdot, {}, ["ui/../../evil.exe",
                                              "Invalid installation path component"]),
    ("link entry in a ZIP", broken_zip_link, {}, ["ui/link.html", "Archive symlinks are forbidden"]),
    ("link in a folder", broken_folder_link, {}, ["ui/alias.html",
                                                  "Archive symlinks are forbidden"]),
    ("reserved device name", broken_folder_reserved_name, {}, ["ui/aux.txt", "Reserved Windows path"]),
    ("required folder in capitals", broken_folder_ui_in_capitals, {},
     ["ui/index.html", "incomplete"]),
    ("the receipt's name in another case", broken_folder_receipt_name, {},
     ["Package-Receipt.json", "reserved name"]),
    ("the receipt's temporary name", broken_folder_receipt_temporary_name, {},
     ["package-receipt.json.tmp", "reserved name"]),
    ("a folder at the receipt's name", broken_folder_receipt_folder, {},
     ["package-receipt.json", "reserved name"]),
    ("a folder entry at the receipt's name in a ZIP", broken_zip_receipt_folder, {},
     ["PACKAGE-RECEIPT.JSON", "reserved name"]),
    ("receipt longer than the setup reads back", broken_folder_long_receipt, {},
     ["receipt", "1048576", "Launcher package is incomplete"]),
    ("oversized package", broken_zip_oversized, {}, ["134217728"]),
    ("unsigned WebView2 installer", complete_folder, {"webview2": "unsigned"},
     ["WebView2", "no Authenticode signature"]),
    ("WebView2 installer changed after signing", complete_folder, {"webview2": "tampered"},
     ["WebView2", "changed after it was signed"]),
    ("key of another configuration", complete_folder, {"key": "other"},
     ["does not match", "configuration"]),
    ("expiry in a wrong form", complete_folder, {"extra": ["--expires", "2099-01-01 00:00"]},
     ["--expires", "YYYY-MM-DDTHH:MM:SSZ"]),
    ("expiry in the past", complete_folder, {"extra": ["--expires", "2001-01-01T00:00:00Z"]},
     ["not in the future"]),
    ("plain http base URL", complete_folder, {"extra": ["--base-url", "http://127.0.0.1:1"]},
     ["base URL", "https"]),
]


@pytest.mark.parametrize("name, make, options, words", BROKEN_INPUTS,
                         ids=[case[0] for case in BROKEN_INPUTS])
def test_broken_inputs_are_refused_and_the_output_is_untouched(
        tmp_path, published, other_key, name, make, options, words):
    out = tmp_path / "out"
    shutil.copytree(published[0], out)
    before = snapshot(out)
    package = make(tmp_path)
    key = other_key if options.get("key") == "other" else TEST_KEY
    extra = list(options.get("extra", []))
    arguments = ["release", "--package", package, "--version", options.get("version", VERSION),
                 "--webview2", WEBVIEW2[options.get("webview2", "signed")], "--key", key,
                 "--out", out, "--configuration", CONFIGURATION_FILE]
    if "--base-url" not in extra:
        arguments += ["--base-url", BASE_URL]
    result = publish(*arguments, *extra)
    assert result.returncode == 1, (result.stdout, result.stderr)
    for word in words:
        assert word in result.stderr, result.stderr
    assert snapshot(out) == before


def test_a_clock_behind_the_published_sequence_is_refused(tmp_path, published):
    out = tmp_path / "out"
    shutil.copytree(published[0], out)
    envelope = json.loads((out / "api/v1/distribution").read_text())
    payload = document_payload(out)
    payload["sequence"] = int(time.time()) + 3600
    envelope["payload"] = base64.urlsafe_b64encode(
        json.dumps(payload).encode()).decode().rstrip("=")
    (out / "api/v1/distribution").write_text(json.dumps(envelope))
    before = snapshot(out)
    result = release(launcher_folder(tmp_path / "f"), out)
    assert result.returncode == 1
    assert "sequence" in result.stderr and str(payload["sequence"]) in result.stderr
    assert snapshot(out) == before


def test_a_release_in_the_second_of_the_published_sequence_waits_for_the_next(
        tmp_path, published):
    """The tool's clock is set (faketime) to start in the very second the
    published document names, so the wait is taken on every run."""
    out = tmp_path / "out"
    shutil.copytree(published[0], out)
    envelope = json.loads((out / "api/v1/distribution").read_text())
    payload = document_payload(out)
    start = int(time.time()) + 120
    payload["sequence"] = start
    envelope["payload"] = base64.urlsafe_b64encode(
        json.dumps(payload).encode()).decode().rstrip("=")
    (out / "api/v1/distribution").write_text(json.dumps(envelope))
    clock = time.strftime("@%Y-%m-%d %H:%M:%S", time.gmtime(start))
    result = subprocess.run(
        ["faketime", "-f", clock, str(TOOL), "release", "--package",
         str(launcher_folder(tmp_path / "f")), "--version", VERSION, "--webview2",
         str(WEBVIEW2["signed"]), "--key", TEST_KEY, "--base-url", BASE_URL, "--out", str(out)],
        capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=300,
        env={**os.environ, "TZ": "UTC"})
    assert result.returncode == 0, result.stderr
    assert document_payload(out)["sequence"] == start + 1


def test_a_ready_zip_is_published_unchanged(tmp_path):
    archive = zip_with(tmp_path, complete_files())
    out = tmp_path / "out"
    result = release(archive, out)
    assert result.returncode == 0, result.stderr
    payload = document_payload(out)
    assert (out / "files" / f"{payload['launcher']['hash']}.zip").read_bytes() == archive.read_bytes()


def flip_byte(path: pathlib.Path, position=None):
    data = bytearray(path.read_bytes())
    data[len(data) // 2 if position is None else position] ^= 0x01
    path.write_bytes(bytes(data))


def change_document(out):
    document = out / "api/v1/distribution"
    text = document.read_text()
    # A character of the payload text: still base64url, no longer what was signed.
    index = text.index('"payload":"') + len('"payload":"') + 40
    replacement = "A" if text[index] != "A" else "B"
    document.write_text(text[:index] + replacement + text[index + 1:])


def package_path(out):
    return out / "files" / f"{document_payload(out)['launcher']['hash']}.zip"


def installer_path(out):
    return out / "files" / f"{document_payload(out)['webview2']['hash']}.exe"


def sign_with_port_above_65535(out):
    """The document re-signed with the right key, naming the package at a
    port no setup accepts."""
    payload = document_payload(out)
    payload["launcher"]["url"] = payload["launcher"]["url"].replace(
        BASE_URL, "https://127.0.0.1:70000")
    payload_file = out.parent / "payload.json"
    payload_file.write_text(json.dumps(payload))
    assert publish("sign", TEST_KEY, payload_file, "-o", out / "api/v1/distribution").returncode == 0


VERIFY_CASES = [
    ("download URL at a port above 65535", sign_with_port_above_65535,
     ["launcher: https://127.0.0.1:70000/files/", "Untrusted download URL"]),
    ("changed byte in the document", change_document, ["signature does not verify"]),
    ("changed byte in the package", lambda out: flip_byte(package_path(out)),
     ["launcher: the file's SHA-256 differs"]),
    ("changed byte in the WebView2 installer", lambda out: flip_byte(installer_path(out)),
     ["webview2: the file's SHA-256 differs"]),
    ("package of another size", lambda out: package_path(out).write_bytes(
        package_path(out).read_bytes() + b"\0"), ["launcher: the file has"]),
    ("missing installer", lambda out: installer_path(out).unlink(), ["webview2: files/", "missing"]),
    ("two problems at once", lambda out: (flip_byte(package_path(out)),
                                          installer_path(out).unlink()),
     ["launcher: the file's SHA-256 differs", "webview2: files/"]),
]


@pytest.mark.parametrize("name, damage, words", VERIFY_CASES, ids=[c[0] for c in VERIFY_CASES])
def test_verify_finds_what_was_changed(tmp_path, published, name, damage, words):
    out = tmp_path / "out"
    shutil.copytree(published[0], out)
    assert publish("verify", out, "--key", TEST_KEY).returncode == 0
    damage(out)
    result = publish("verify", out, "--key", TEST_KEY, "--json")
    assert result.returncode == 1, result.stdout
    problems = json.loads(result.stdout)["problems"]
    for word in words:
        assert any(word in problem for problem in problems), problems
    text = publish("verify", out, "--key", TEST_KEY)
    assert text.returncode == 1 and "problem: " in text.stdout


@pytest.mark.parametrize("schema", ["1.0", "1.5", "1e308", "4294967297", "-4294967295",
                                    "18446744073709551616", "true"])
def test_verify_refuses_a_schema_the_setup_reads_as_no_integer(tmp_path, published, schema):
    out = tmp_path / "out"
    shutil.copytree(published[0], out)
    text = json.dumps(document_payload(out))
    assert text.startswith('{"schema": 1, ')
    payload = ('{"schema": ' + schema + ", " + text[len('{"schema": 1, '):]).encode()
    (out / "api/v1/distribution").write_text(json.dumps(sign_unchecked(payload, TEST_KEY)))
    result = publish("verify", out, "--key", TEST_KEY, "--json")
    assert result.returncode == 1, result.stdout
    problems = json.loads(result.stdout)["problems"]
    assert any("json.exception.type_error" in problem for problem in problems), problems


def test_verify_refuses_a_document_of_another_key(tmp_path, published, other_key):
    out = tmp_path / "out"
    result = release(launcher_folder(tmp_path / "f"), out, key=other_key)
    assert result.returncode == 0, result.stderr
    for trust in (["--key", TEST_KEY], ["--configuration", CONFIGURATION_FILE]):
        checked = publish("verify", out, *trust, "--json")
        assert checked.returncode == 1
        assert any("signature does not verify" in p
                   for p in json.loads(checked.stdout)["problems"])
    assert publish("verify", out, "--key", other_key).returncode == 0


def test_verify_warns_when_the_document_expires_soon(tmp_path):
    out = tmp_path / "out"
    soon = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + 2 * 86400))
    assert release(launcher_folder(tmp_path / "f"), out, "--expires", soon).returncode == 0
    result = publish("verify", out, "--key", TEST_KEY, "--json")
    assert result.returncode == 0, result.stdout
    report = json.loads(result.stdout)
    assert report["expires"] == soon
    assert any("re-sign" in warning for warning in report["warnings"])
    quiet = publish("verify", out, "--key", TEST_KEY, "--warn-days", "1", "--json")
    assert json.loads(quiet.stdout)["warnings"] == []


@pytest.mark.parametrize("arguments", [
    ["release", "--version", "1.0.0"],
    ["release", "--package", "p", "--version", "1.0.0", "--webview2", "w", "--key", "k",
     "--base-url", "https://x", "--out", "o", "--bogus"],
    ["verify"],
    ["verify", "somewhere"],
    ["verify", "somewhere", "--key", "k", "--configuration", "c"],
])
def test_misuse_of_release_and_verify_is_a_usage_error(arguments, tmp_path):
    result = subprocess.run([str(TOOL), *arguments], cwd=tmp_path, capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == 2
    assert "usage:" in result.stderr
    assert list(tmp_path.iterdir()) == []
