"""Archives made by tools nobody here wrote extract byte for byte: Python's
zipfile and Info-ZIP's zip, with stored and deflated entries, data
descriptors, ZIP64 records and Unix attributes."""
import os
import random
import subprocess
import zipfile

import pytest

from conftest import BUILD_DIR, wine_environment, windows_path

EXTRACT = BUILD_DIR / "test-programs" / "extract_archive.exe"


def extract(archive, destination):
    completed = subprocess.run(
        ["wine", str(EXTRACT), windows_path(archive), windows_path(destination)],
        env=wine_environment(), capture_output=True, timeout=300)
    return completed.returncode, completed.stdout.decode(errors="replace").strip()


def make_tree(root):
    rng = random.Random(7)
    files = {
        "ZELTAR Launcher.exe": rng.randbytes(300_000),
        "bootstrap.jar": rng.randbytes(1000) * 50,
        "ui/index.html": b"<!doctype html>\n" * 5000,
        "ui/app.js": b"",
        "ui/deep/er/style.css": b"body{}\r\n",
        "лаунчер/данные.txt": "Привет".encode(),
        "name with spaces.txt": b"spaces",
        ".hidden": b"h",
    }
    for name, data in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    (root / "empty dir").mkdir()
    return root


def snapshot(root):
    """Every directory and file below root, with the files' bytes."""
    items = {}
    for directory, subdirectories, files in os.walk(root):
        for name in subdirectories:
            items[os.path.relpath(os.path.join(directory, name), root) + "/"] = None
        for name in files:
            path = os.path.join(directory, name)
            with open(path, "rb") as stream:
                items[os.path.relpath(path, root)] = stream.read()
    return items


def info_zip(tree, archive, *options):
    subprocess.run(["zip", "-q", "-r", *options, str(archive), "."], cwd=tree, check=True)


def info_zip_streamed(tree, archive):
    # Written to a pipe, zip cannot seek back: sizes and CRCs follow the data
    # in data descriptors.
    with open(archive, "wb") as out:
        subprocess.run(["zip", "-q", "-r", "-", "."], cwd=tree, stdout=out, check=True)


def python_zip(tree, archive, compression, force_zip64=False):
    with zipfile.ZipFile(archive, "w", compression) as z:
        for directory, subdirectories, files in os.walk(tree):
            for name in subdirectories:
                path = os.path.join(directory, name)
                z.write(path, os.path.relpath(path, tree))
            for name in files:
                path = os.path.join(directory, name)
                info = zipfile.ZipInfo.from_file(path, os.path.relpath(path, tree))
                info.compress_type = compression
                with open(path, "rb") as source, z.open(info, "w", force_zip64=force_zip64) as sink:
                    sink.write(source.read())


MAKERS = {
    "info-zip deflated": lambda t, a: info_zip(t, a),
    "info-zip stored": lambda t, a: info_zip(t, a, "-0"),
    "info-zip zip64": lambda t, a: info_zip(t, a, "-fz"),
    "info-zip streamed": info_zip_streamed,
    "python deflated": lambda t, a: python_zip(t, a, zipfile.ZIP_DEFLATED),
    "python stored": lambda t, a: python_zip(t, a, zipfile.ZIP_STORED),
    "python zip64": lambda t, a: python_zip(t, a, zipfile.ZIP_DEFLATED, force_zip64=True),
}


@pytest.mark.parametrize("maker", sorted(MAKERS))
def test_archive_extracts_byte_for_byte(tmp_path, maker):
    tree = make_tree(tmp_path / "tree")
    archive = tmp_path / "package.zip"
    MAKERS[maker](tree, archive)
    destination = tmp_path / "staging"
    code, output = extract(archive, destination)
    assert code == 0, output
    assert snapshot(destination) == snapshot(tree)


def test_stdin_entry_with_zip64_data_descriptor(tmp_path):
    data = random.Random(3).randbytes(100_000) * 3
    archive = tmp_path / "piped.zip"
    # zip reads "-" from standard input and, not knowing its size, marks it ZIP64.
    subprocess.run(["zip", "-q", str(archive), "-"], input=data, check=True)
    with zipfile.ZipFile(archive) as z:
        assert z.namelist() == ["-"]
    destination = tmp_path / "staging"
    code, output = extract(archive, destination)
    assert code == 0, output
    assert (destination / "-").read_bytes() == data


def test_link_stored_by_info_zip_is_refused(tmp_path):
    tree = tmp_path / "tree"
    tree.mkdir()
    (tree / "a.txt").write_text("a")
    os.symlink("/etc/passwd", tree / "z-link")
    archive = tmp_path / "links.zip"
    subprocess.run(["zip", "-q", "-y", str(archive), "a.txt", "z-link"], cwd=tree, check=True)
    destination = tmp_path / "staging"
    code, output = extract(archive, destination)
    assert (code, output) == (1, "failure: Archive symlinks are forbidden")
    assert sorted(p.name for p in destination.iterdir()) == ["a.txt"]


# The extractor inflates through a 256 KiB output buffer; sizes just around
# its multiples end the compressed data while output is still pending.
OUTPUT_BUFFER = 256 * 1024
SIZES = sorted({k * OUTPUT_BUFFER + d for k in (1, 2, 4) for d in (-1, 0, 1, 21, 50, 156)})
CONTENTS = {
    "letter a": lambda n: b"a" * n,
    "zero bytes": lambda n: bytes(n),
    "text": lambda n: (b"".join(b"line %d of the launcher's notes\n" % i for i in range(n // 20 + 1)))[:n],
    "random": lambda n: random.Random(n).randbytes(n),
}


def test_deflated_entries_around_the_output_buffer_size(tmp_path):
    arguments, expected = [], {}
    for content in sorted(CONTENTS):
        for size in SIZES:
            case = f"{content.replace(' ', '-')}-{size}"
            archive = tmp_path / f"{case}.zip"
            with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
                z.writestr("data.bin", CONTENTS[content](size))
            with zipfile.ZipFile(archive) as z:
                expected[case] = z.read("data.bin")
            arguments += [windows_path(archive), windows_path(tmp_path / case)]
    # The sizes first reported, zipped by Info-ZIP as well.
    tree = tmp_path / "info-zip"
    tree.mkdir()
    for name, data in {"a-262165": b"a" * 262_165, "a-262194": b"a" * 262_194,
                       "zero-262165": bytes(262_165), "zero-262300": bytes(262_300)}.items():
        (tree / "data.bin").write_bytes(data)
        archive = tmp_path / f"info-zip-{name}.zip"
        subprocess.run(["zip", "-q", str(archive), "data.bin"], cwd=tree, check=True)
        with zipfile.ZipFile(archive) as z:
            expected[f"info-zip-{name}"] = z.read("data.bin")
        arguments += [windows_path(archive), windows_path(tmp_path / f"info-zip-{name}")]

    completed = subprocess.run(["wine", str(EXTRACT), *arguments], env=wine_environment(),
                               capture_output=True, timeout=600)
    lines = completed.stdout.decode(errors="replace").splitlines()
    outcomes = {case: line.startswith("extracted") for case, line in zip(expected, lines)}
    assert len(lines) == len(expected), completed.stdout
    assert [case for case, ok in outcomes.items() if not ok] == []
    for case, data in expected.items():
        assert (tmp_path / case / "data.bin").read_bytes() == data, case
