"""A launcher package of thousands of files in nested folders: the repeated
run confirms every installed file, so damage to any one of them (deep in the
tree, the last one the receipt lists, a file turned into a folder) is found
and the package is installed again beside the damaged version."""
import hashlib
import json

import pytest

from conftest import BUILD_DIR, TEST_KEY, run_setup, windows_path
from distribution_server import file_answer, signed_document
from sample_release import SampleRelease, distribution_payload, package_files

LAUNCHER_EXE = BUILD_DIR / "test-programs" / "sample_launcher.exe"
ARCHIVE_ROUTE = "/files/many.zip"
DEEP_FILE = "ui/modules/m7/part3/set1/module5.js"


def many_files(version: str) -> dict:
    files = package_files(version, LAUNCHER_EXE)
    for a in range(10):
        for b in range(10):
            for c in range(3):
                for d in range(10):
                    files[f"ui/modules/m{a}/part{b}/set{c}/module{d}.js"] = (
                        f"export const id = '{a}.{b}.{c}.{d}';\n".encode() * (1 + d))
    return files


@pytest.fixture(scope="module")
def release(tmp_path_factory):
    directory = tmp_path_factory.mktemp("many-files")
    return SampleRelease(directory, "3.1.0", LAUNCHER_EXE, many_files("3.1.0"))


def change_one_byte(path):
    data = bytearray(path.read_bytes())
    data[len(data) // 2] ^= 0x01
    path.write_bytes(bytes(data))


def replace_with_folder(path):
    path.unlink()
    path.mkdir()


def package_digests(release):
    return {name: hashlib.sha256(data).hexdigest() for name, data in release.files.items()}


def receipt_files(version_dir):
    receipt = json.loads((version_dir / "package-receipt.json").read_text(encoding="utf-8"))
    return receipt["files"]


# Each damage takes the version directory and the package's last file name:
# the receipt lists its files in key order, so a receipt cut short leaves
# that one out first.
DAMAGE = [
    ("one byte changed deep in the tree", lambda d, last: change_one_byte(d / DEEP_FILE)),
    ("last listed file removed", lambda d, last: (d / last).unlink()),
    ("listed file replaced by a folder", lambda d, last: replace_with_folder(d / last)),
]


@pytest.mark.parametrize("damage", [d[1] for d in DAMAGE], ids=[d[0] for d in DAMAGE])
def test_damage_anywhere_is_found_and_installed_again_beside(
        install_dir, release, distribution_server, damage):
    entry = release.launcher_entry(distribution_server.url + ARCHIVE_ROUTE)
    distribution_server.route("/api/v1/distribution",
                              signed_document(distribution_payload(entry), TEST_KEY))
    distribution_server.route(ARCHIVE_ROUTE, file_answer(str(release.archive)))
    assert len(release.files) > 3000

    first = run_setup("--silent", "--no-shortcuts", "--install-dir", windows_path(install_dir))
    assert first.returncode == 0, first.stdout
    versions = install_dir / "versions"
    installed = versions / release.version_directory_name
    assert installed.is_dir()
    assert receipt_files(installed) == package_digests(release)

    intact = run_setup("--silent", "--no-shortcuts", "--install-dir", windows_path(install_dir))
    assert intact.returncode == 0, intact.stdout
    assert intact.labels == ["Подключаемся к серверу ZELTAR", "Готово. Можно открыть лаунчер."]

    last_file = max(release.files)
    damage(installed, last_file)
    again = run_setup("--silent", "--no-shortcuts", "--install-dir", windows_path(install_dir))
    assert again.returncode == 0, again.stdout
    assert "Проверяем и устанавливаем новую версию" in again.labels
    beside = [d for d in versions.iterdir() if d.name.startswith(release.version_directory_name + "-")]
    assert len(beside) == 1, list(versions.iterdir())
    record = json.loads((install_dir / "installation.json").read_text(encoding="utf-8"))
    assert record["executable"] == windows_path(beside[0] / "ZELTAR Launcher.exe")
    assert (beside[0] / DEEP_FILE).read_bytes() == release.files[DEEP_FILE]
    assert (beside[0] / last_file).read_bytes() == release.files[last_file]
    assert receipt_files(beside[0]) == package_digests(release)
