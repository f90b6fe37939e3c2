"""The launcher release installed end to end: silent runs of the real setup
under Wine against the test distribution server over HTTPS."""
import hashlib
import json
import pathlib
import subprocess
import time

import pytest

from conftest import BUILD_DIR, SETUP_EXE, TEST_KEY, run_setup, wine_environment, windows_path
from distribution_server import file_answer, signed_document, slow
from sample_release import SampleRelease, distribution_payload, package_files
from shortcut_links import desktop_link, lnk_fields, menu_link
from small_volume import SmallVolume

LAUNCHER_EXE = BUILD_DIR / "test-programs" / "sample_launcher.exe"
ARCHIVE_ROUTE = "/files/ZELTAR-Launcher.zip"
LOCK_MESSAGE = ("Другая копия ZELTAR уже устанавливает обновление. "
                "Повтори запуск немного позже.")
DESKTOP_LINK = desktop_link
MENU_LINK = menu_link


@pytest.fixture
def release(tmp_path):
    return SampleRelease(tmp_path / "release", "1.4.0", LAUNCHER_EXE)


@pytest.fixture
def publish(distribution_server):
    def publish_release(release, archive_answer=None):
        entry = release.launcher_entry(distribution_server.url + ARCHIVE_ROUTE)
        distribution_server.route("/api/v1/distribution",
                                  signed_document(distribution_payload(entry), TEST_KEY))
        distribution_server.route(ARCHIVE_ROUTE,
                                  archive_answer or file_answer(str(release.archive)))
        return distribution_server
    return publish_release


@pytest.fixture
def clean_shortcuts():
    for link in (DESKTOP_LINK(), MENU_LINK()):
        link.unlink(missing_ok=True)
    yield
    for link in (DESKTOP_LINK(), MENU_LINK()):
        if link.is_dir():
            link.rmdir()
        link.unlink(missing_ok=True)


def test_first_install_then_a_second_run_that_only_rewrites_records(
        install_dir, release, publish, clean_shortcuts):
    server = publish(release)
    first = run_setup("--silent", "--install-dir", windows_path(install_dir))
    assert first.returncode == 0, first.stdout
    download_label = "Скачиваем ZELTAR Launcher 1.4.0"
    assert first.labels[0] == "Подключаемся к серверу ZELTAR"
    assert download_label in first.labels
    assert first.events[-2]["label"] == "Проверяем и устанавливаем новую версию"
    assert first.events[-1] == {"type": "setup-progress", "label": "Готово. Можно открыть лаунчер.",
                                "done": 1, "total": 1}
    downloads = [e for e in first.events if e["label"] == download_label]
    assert downloads[0]["done"] == 0 and downloads[-1]["done"] == release.size
    assert all(e["total"] == release.size for e in downloads)

    version_dir = install_dir / "versions" / release.version_directory_name
    assert (version_dir / "package-receipt.json").is_file()
    for name, data in release.files.items():
        assert (version_dir / name).read_bytes() == data
    assert (install_dir / "cache" / f"{release.hash}.zip").read_bytes() == release.data

    record_text = (install_dir / "installation.json").read_text(encoding="utf-8")
    record = json.loads(record_text)
    executable = windows_path(version_dir / "ZELTAR Launcher.exe")
    assert record == {"executable": executable, "server": json.loads(
        (BUILD_DIR / "keys" / "configuration.json").read_text())["server"],
        "shortcuts": True, "version": "1.4.0"}
    assert record_text == json.dumps(record, indent=2, ensure_ascii=False)
    assert not record_text.endswith("\n")

    for link in (DESKTOP_LINK(), MENU_LINK()):
        fields = lnk_fields(link)
        assert fields["Local path"].lower() == executable.lower(), fields
        assert fields["Working directory"].lower() == windows_path(version_dir).lower()
        assert fields["Description"] == "ZELTAR Launcher"
        assert fields["Icon location"].lower() == executable.lower()

    # The same release again: no package progress, no download request, and
    # the record and the shortcuts are written anew.
    server.reset()
    publish(release)
    (install_dir / "installation.json").unlink()
    DESKTOP_LINK().unlink()
    second = run_setup("--silent", "--install-dir", windows_path(install_dir))
    assert second.returncode == 0, second.stdout
    assert second.labels == ["Подключаемся к серверу ZELTAR", "Готово. Можно открыть лаунчер."]
    assert server.requests_for(ARCHIVE_ROUTE) == []
    assert json.loads((install_dir / "installation.json").read_text()) == record
    assert DESKTOP_LINK().is_file()


def test_no_shortcuts_leaves_shortcuts_alone(install_dir, release, publish, clean_shortcuts):
    publish(release)
    DESKTOP_LINK().write_bytes(b"an earlier shortcut")
    run = run_setup("--silent", "--no-shortcuts", "--install-dir", windows_path(install_dir))
    assert run.returncode == 0, run.stdout
    assert DESKTOP_LINK().read_bytes() == b"an earlier shortcut"
    assert not MENU_LINK().exists()
    assert json.loads((install_dir / "installation.json").read_text())["shortcuts"] is False


def test_failing_shortcut_step_still_succeeds(install_dir, release, publish, clean_shortcuts):
    publish(release)
    DESKTOP_LINK().mkdir()  # a folder where the shortcut file must go
    run = run_setup("--silent", "--install-dir", windows_path(install_dir))
    assert run.returncode == 0, run.stdout
    assert run.events[-2] == {"type": "setup-progress", "done": 1, "total": 1,
                              "label": "Лаунчер обновлён. Ярлыки можно восстановить через Setup."}
    assert run.labels[-1] == "Готово. Можно открыть лаунчер."
    assert not MENU_LINK().exists()  # not attempted after the desktop failed
    assert json.loads((install_dir / "installation.json").read_text())["shortcuts"] is True


def test_second_setup_on_the_same_directory_fails_at_once(install_dir, release, publish):
    # The first setup holds the lock while its download hangs.
    server = publish(release, slow(file_answer(str(release.archive)), 60))
    holder = subprocess.Popen(
        ["wine", str(SETUP_EXE), "--silent", "--no-shortcuts", "--install-dir",
         windows_path(install_dir)],
        env=wine_environment(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        while not server.requests_for(ARCHIVE_ROUTE):
            assert time.monotonic() < deadline, "the first setup never started its download"
            assert holder.poll() is None, holder.stdout.read()
            time.sleep(0.1)
        started = time.monotonic()
        other_case = windows_path(install_dir).upper()
        second = run_setup("--silent", "--no-shortcuts", "--install-dir", other_case)
        assert second.returncode == 1
        assert second.events[-1] == {"type": "error", "message": LOCK_MESSAGE}
        assert time.monotonic() - started < 20  # no waiting for the lock
    finally:
        holder.kill()  # killed while holding the lock
        holder.wait()

    # A killed holder does not block the next run.
    server.reset()
    publish(release)
    third = run_setup("--silent", "--no-shortcuts", "--install-dir", windows_path(install_dir))
    assert third.returncode == 0, third.stdout


@pytest.fixture
def small_volume(tmp_path):
    """A volume of 100 MiB of its own."""
    with SmallVolume(tmp_path / "volume", "100m") as volume:
        yield volume.path


def test_free_space_is_checked_before_the_package_download(small_volume, release, publish):
    # 3 x 13 MiB + 64 MiB = 103 MiB would be needed on a volume of 100 MiB:
    # nothing may be downloaded.
    server = publish(release)
    entry = release.launcher_entry(server.url + ARCHIVE_ROUTE)
    entry["size"] = 13 * 1024 * 1024
    server.route("/api/v1/distribution", signed_document(distribution_payload(entry), TEST_KEY))
    install_dir = small_volume / "ZELTAR Launcher"
    run = run_setup("--silent", "--no-shortcuts", "--install-dir", windows_path(install_dir))
    assert run.returncode == 1, run.stdout
    assert run.events[-1] == {"type": "error", "message": "Недостаточно места для обновления лаунчера."}
    assert server.requests_for(ARCHIVE_ROUTE) == []
    assert not (install_dir / "cache").exists()


def test_paths_longer_than_260_characters_install_and_are_reused(tmp_path, publish):
    install_dir = tmp_path.joinpath(*[f"profile-folder-of-a-player-with-a-long-name-{i}"
                                      for i in range(4)], "ZELTAR Launcher")
    deep_name = "ui/modules/" + "/".join(f"feature-module-number-{i}-with-assets" for i in range(3)) \
        + "/localised-strings-for-the-launcher-interface.json"
    files = package_files("1.4.0", LAUNCHER_EXE)
    files[deep_name] = b'{"hello": "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"}'
    release = SampleRelease(tmp_path / "release", "1.4.0", LAUNCHER_EXE, files)
    version_dir = install_dir / "versions" / release.version_directory_name
    assert len(windows_path(install_dir)) > 200
    assert len(windows_path(version_dir / deep_name)) > 300

    server = publish(release)
    first = run_setup("--silent", "--no-shortcuts", "--install-dir", windows_path(install_dir))
    assert first.returncode == 0, first.events[-1]["message"]
    assert (version_dir / deep_name).read_bytes() == files[deep_name]
    receipt = json.loads((version_dir / "package-receipt.json").read_text())
    assert receipt["files"][deep_name] == hashlib.sha256(files[deep_name]).hexdigest()
    record = json.loads((install_dir / "installation.json").read_text(encoding="utf-8"))
    assert record["executable"] == windows_path(version_dir / "ZELTAR Launcher.exe")

    # Reused: the receipt check reads every file again, the deep one too.
    server.reset()
    publish(release)
    second = run_setup("--silent", "--no-shortcuts", "--install-dir", windows_path(install_dir))
    assert second.returncode == 0, second.events[-1]["message"]
    assert second.labels == ["Подключаемся к серверу ZELTAR", "Готово. Можно открыть лаунчер."]
    assert server.requests_for(ARCHIVE_ROUTE) == []

    # A damaged deep file fails the receipt: the package is installed anew
    # beside it, from the cached archive.
    (version_dir / deep_name).write_bytes(b"damaged")
    third = run_setup("--silent", "--no-shortcuts", "--install-dir", windows_path(install_dir))
    assert third.returncode == 0, third.events[-1]["message"]
    record = json.loads((install_dir / "installation.json").read_text(encoding="utf-8"))
    reinstalled = pathlib.PureWindowsPath(record["executable"]).parent.name
    assert reinstalled.startswith(release.version_directory_name + "-")
    assert (install_dir / "versions" / reinstalled / deep_name).read_bytes() == files[deep_name]


def with_ui_in_capitals(files):
    for name in ("index.html", "app.js", "style.css"):
        files["UI/" + name] = files.pop("ui/" + name)


RECEIPT_SHAPES = [
    # (name, change to the package's files, the refusal or None when installed)
    ("required folder in capitals", with_ui_in_capitals, "Launcher package is incomplete"),
    ("the receipt's name in another case",
     lambda files: files.update({"Package-Receipt.json": b'{"files":{}}'}),
     "Launcher package contains a reserved name"),
    ("the receipt's temporary name",
     lambda files: files.update({"package-receipt.json.tmp": b"{}"}),
     "Launcher package contains a reserved name"),
    ("a folder at the receipt's name",
     lambda files: files.update({"package-receipt.json/": b""}),
     "Launcher package contains a reserved name"),
    ("the receipt's name inside a folder",
     lambda files: files.update({"ui/package-receipt.json": b"{}"}), None),
]


@pytest.mark.parametrize("change, refusal", [s[1:] for s in RECEIPT_SHAPES],
                         ids=[s[0] for s in RECEIPT_SHAPES])
def test_a_package_is_refused_unless_its_receipt_is_recognised_later(
        tmp_path, install_dir, publish, change, refusal):
    files = package_files("1.4.0", LAUNCHER_EXE)
    change(files)
    release = SampleRelease(tmp_path / "release", "1.4.0", LAUNCHER_EXE, files)
    publish(release)
    versions = install_dir / "versions"

    first = run_setup("--silent", "--no-shortcuts", "--install-dir", windows_path(install_dir))
    if refusal is not None:
        assert first.returncode == 1, first.stdout
        assert first.events[-1] == {"type": "error", "message": refusal}
        assert list(versions.iterdir()) == []
        assert not (install_dir / "installation.json").exists()
        return

    assert first.returncode == 0, first.stdout
    installed = sorted(versions.iterdir())
    assert [d.name for d in installed] == [release.version_directory_name]
    for run in range(2):
        again = run_setup("--silent", "--no-shortcuts", "--install-dir", windows_path(install_dir))
        assert again.returncode == 0, again.stdout
        assert again.labels == ["Подключаемся к серверу ZELTAR", "Готово. Можно открыть лаунчер."]
        assert sorted(versions.iterdir()) == installed
