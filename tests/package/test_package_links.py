"""A launcher package holding a link must be refused, and removing a staging
tree must remove its links without following them. Wine cannot make links
from a Windows program, so they are made here and the unit test's link cases
run against them."""
import os

from conftest import BUILD_DIR, run_link_cases

UNITTESTS = BUILD_DIR / "tests" / "package_unittests.exe"
SAMPLE_FILES = {
    "ZELTAR Launcher.exe": "MZ launcher",
    "bootstrap.jar": "PK jar",
    "ui/index.html": "<!doctype html>",
    "ui/app.js": "start();",
    "ui/style.css": "body{}",
    "launcher-release.json": '{"schema":1,"version":"1.2.3"}',
}


def write_package(root):
    for name, text in SAMPLE_FILES.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def test_packages_with_links_are_refused(tmp_path):
    write_package(tmp_path / "file-link")
    os.symlink("style.css", tmp_path / "file-link" / "ui" / "extra.css")
    write_package(tmp_path / "dir-link")
    os.symlink("ui", tmp_path / "dir-link" / "assets")
    # Leads to a name that only the widest fold takes for its own.
    write_package(tmp_path / "title-case-link")
    (tmp_path / "title-case-link" / "ui" / "\u01c6.txt").write_text("target")
    os.symlink("\u01c6.txt", tmp_path / "title-case-link" / "ui" / "\u01c5.txt")

    outside = tmp_path / "outside"
    (outside / "sub").mkdir(parents=True)
    (outside / "a.txt").write_text("outside a")
    (outside / "sub" / "b.txt").write_text("outside b")
    (tmp_path / "outside.txt").write_text("outside file")
    staging = tmp_path / "versions" / ".staging-00112233445566778899aabb"
    write_package(staging)
    os.symlink(outside, staging / "assets")
    os.symlink(tmp_path / "outside.txt", staging / "ui" / "extra.css")

    run_link_cases(UNITTESTS, tmp_path, 2)
    # Only the links are left (Wine cannot remove them), not what they lead to.
    assert sorted(str(p.relative_to(staging)) for p in staging.rglob("*")) == [
        "assets", "ui", "ui/extra.css"]
    assert (staging / "assets").is_symlink() and (staging / "ui" / "extra.css").is_symlink()
    assert (outside / "a.txt").read_text() == "outside a"
    assert (outside / "sub" / "b.txt").read_text() == "outside b"
    assert (tmp_path / "outside.txt").read_text() == "outside file"
