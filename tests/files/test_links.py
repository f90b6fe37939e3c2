"""Links and junctions cannot be made from a Windows program under Wine
(CreateSymbolicLinkW makes nothing), but Wine reports Unix symbolic links as
reparse points. So the links are made here, on the Linux side, and the link
cases of the files unit tests run against them."""
import os

from conftest import BUILD_DIR, run_link_cases

UNITTESTS = BUILD_DIR / "tests" / "files_unittests.exe"


def test_link_cases_of_the_unit_tests(tmp_path):
    directory = tmp_path / "D"
    (directory / "sub").mkdir(parents=True)
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "secret.txt").write_text("secret")
    (tmp_path / "D2").mkdir()
    os.symlink("sub", directory / "inner")
    os.symlink("../outside", directory / "out")
    os.symlink("../outside/secret.txt", directory / "filelink")
    os.symlink("../D2", directory / "sibling")
    os.symlink("D", tmp_path / "Dlink")
    # Two folders that Wine, as some Windows volumes, keeps apart, though the
    # widest fold takes them for one.
    (tmp_path / "\u01c5").mkdir()
    (tmp_path / "\u01c6").mkdir()
    os.symlink("../\u01c6", tmp_path / "\u01c5" / "j")

    run_link_cases(UNITTESTS, tmp_path, 5)
    # Nothing was written through the links.
    assert sorted(p.name for p in outside.iterdir()) == ["secret.txt"]
