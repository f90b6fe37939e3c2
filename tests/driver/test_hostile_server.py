"""A hostile or broken distribution server, met by the whole program: each
answer ends the silent setup with its own message and exit code 1, and the
installation made earlier stays recorded and intact."""
import hashlib
import json
import shutil
import zipfile

import pytest

from conftest import BUILD_DIR, TEST_KEY, run_setup, windows_path
from nginx_fixtures import _nginx, release_server  # noqa: F401
from published_release import publish_release, sign_unchecked, write_release
from sample_release import SampleRelease, package_files, write_package
from setup_process import InstallationSnapshot

LAUNCHER_EXE = BUILD_DIR / "test-programs" / "sample_launcher.exe"
WEBVIEW2_EXE = BUILD_DIR / "signed-programs" / "signed.exe"
VERSION = "1.1.0"


def slip_package(path):
    write_package(path, package_files(VERSION, LAUNCHER_EXE))
    with zipfile.ZipFile(path, "a") as archive:
        archive.writestr("../../escaped.txt", b"outside the staging directory")
    return path


def link_package(path):
    write_package(path, package_files(VERSION, LAUNCHER_EXE))
    link = zipfile.ZipInfo("ui/theme.css")
    link.create_system = 3  # Unix: the mode below is read from the upper half
    link.external_attr = 0o120777 << 16
    with zipfile.ZipFile(path, "a") as archive:
        archive.writestr(link, "style.css")
    return path


def other_version_package(path):
    return write_package(path, package_files("9.9.9", LAUNCHER_EXE))


def other_signature(envelope):
    envelope["signature"] = sign_unchecked(b'{"schema":1}', TEST_KEY)["signature"]
    return json.dumps(envelope).encode()


def third_member(envelope):
    envelope["key_id"] = "primary"
    return json.dumps(envelope).encode()


def set_members(launcher=None, **members):
    def edit(payload):
        payload.update(members)
        payload["launcher"].update(launcher or {})
    return edit


def document_location(text):
    return lambda server: f"location = /api/v1/distribution {{ {text} }}"


def package_location(text):
    return lambda server: f"location ~ \\.zip$ {{ {text} }}"


# id: (package maker or None, write_release arguments, nginx locations, message)
CASES = {
    "bad-signature": (None, {"envelope": other_signature}, None,
                      "The server signature is invalid"),
    "another-purpose": (None, {"edit_payload": set_members(purpose="launcher-news")}, None,
                        "Invalid signed document type"),
    "schema-2": (None, {"edit_payload": set_members(schema=2)}, None,
                 "Invalid signed document type"),
    "third-envelope-member": (None, {"envelope": third_member}, None,
                              "The server signature is invalid"),
    "oversized-document": (None, {"envelope": lambda e: json.dumps(e).encode().ljust(
        8388609, b" ")}, None, "Server response is too large"),
    "not-json": (None, {"envelope": lambda e: b"<html><body>Welcome to nginx!</body></html>"},
                 None, "Server returned invalid JSON"),
    "error-with-detail": (None, {}, document_location(
        "default_type application/json; "
        "return 503 '{\"detail\":\"Сервер на обслуживании до 10:00\"}';"),
        "Сервер на обслуживании до 10:00"),
    "document-redirect-to-http": (None, {}, lambda server: document_location(
        f"return 302 {server.plain_url}/api/v1/distribution;")(server),
        "Server is unavailable. Check your connection."),
    "document-redirect-to-untrusted-host": (None, {}, lambda server: document_location(
        f"return 302 {server.untrusted_url}/api/v1/distribution;")(server),
        "Server is unavailable. Check your connection."),
    "package-redirect-to-http": (None, {}, lambda server: package_location(
        f"return 302 {server.plain_url}$uri;")(server),
        "Server is unavailable. Check your connection."),
    # The first attempt stops at the declared size; the next ones ask for the
    # rest, and the server's total is not the declared one.
    "package-larger-than-declared": (None, {"edit_payload": lambda p: p["launcher"].update(
        size=p["launcher"]["size"] - 1)}, None, "Server returned an invalid download range"),
    "manifest-names-another-version": (other_version_package, {}, None,
                                       "Launcher package version does not match the signed "
                                       "catalog"),
    # The package on the server is not the one the signed document names.
    "package-not-the-signed-one": (None, {"edit_payload": set_members(launcher={
        "hash": hashlib.sha256(b"another package").hexdigest()})}, None,
        "Downloaded file failed integrity verification"),
    "zip-slip": (slip_package, {}, None, "Invalid installation path component"),
    "link-entry": (link_package, {}, None, "Archive symlinks are forbidden"),
}


@pytest.fixture(scope="module")
def earlier_installation(tmp_path_factory, _nginx):
    """A good installation of 1.0.0, made once, and a copy to restore it from."""
    work = tmp_path_factory.mktemp("earlier")
    release = SampleRelease(work / "release", "1.0.0", LAUNCHER_EXE)
    publish_release(_nginx.root, key=TEST_KEY, base_url=_nginx.url, package=release.archive,
                    version=release.version, webview2=WEBVIEW2_EXE)
    install_dir = work / "installation"
    run = run_setup("--silent", "--no-shortcuts", "--install-dir", windows_path(install_dir))
    assert run.returncode == 0, run.stdout
    shutil.copytree(install_dir, work / "pristine", symlinks=True)
    return install_dir, work / "pristine"


@pytest.mark.parametrize("name", list(CASES))
def test_hostile_answer_fails_the_run_and_keeps_the_earlier_installation(
        name, release_server, earlier_installation, tmp_path):
    make_package, arguments, locations, message = CASES[name]
    install_dir, pristine = earlier_installation
    shutil.rmtree(install_dir)
    shutil.copytree(pristine, install_dir, symlinks=True)
    snapshot = InstallationSnapshot(install_dir)

    package = tmp_path / "package.zip"
    if make_package:
        make_package(package)
    else:
        write_package(package, package_files(VERSION, LAUNCHER_EXE))
    write_release(release_server.root, key=TEST_KEY, base_url=release_server.url,
                  package=package, version=VERSION, webview2=WEBVIEW2_EXE, **arguments)
    if locations:
        release_server.set_locations(locations(release_server))

    run = run_setup("--silent", "--no-shortcuts", "--install-dir", windows_path(install_dir))
    assert run.returncode == 1, run.stdout
    assert run.events[-1] == {"type": "error", "message": message}
    snapshot.assert_unchanged()
    versions = sorted(p.name for p in (install_dir / "versions").iterdir())
    assert versions == [snapshot.version_dir.name]
    assert not (install_dir / "escaped.txt").exists()
    assert not (install_dir.parent / "escaped.txt").exists()
