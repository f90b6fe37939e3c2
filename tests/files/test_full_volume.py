"""A volume that runs out of room cannot be made from a Windows program
under Wine; here a small tmpfs is mounted (as root), and the full-volume
cases of the files unit tests write to it through Z:."""
from conftest import BUILD_DIR, run_fixture_cases
from small_volume import SmallVolume

UNITTESTS = BUILD_DIR / "tests" / "files_unittests.exe"


def test_full_volume_cases_of_the_unit_tests(tmp_path):
    with SmallVolume(tmp_path / "volume", "64k") as volume:
        (volume.path / "installation.json").write_bytes(b"old")
        run_fixture_cases(UNITTESTS, "*OnAFullVolume*", "ZELTAR_FULL_VOLUME", volume.path, 1)
        # The refused write left the volume as it found it.
        assert [p.name for p in volume.path.iterdir()] == ["installation.json"]
        assert (volume.path / "installation.json").read_bytes() == b"old"
