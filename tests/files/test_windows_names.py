"""The table of name pairs (tests/support/windows_name_pairs.json) judged by a
file system rather than by the rule: Wine's, which folds letter case as a
Windows volume formatted with a recent table does. For each pair a file is
made under the first name, and `cmd /c if exist` asks Wine for the second."""
import concurrent.futures
import json
import pathlib
import subprocess

from conftest import wine_environment, windows_path

TABLE = json.loads((pathlib.Path(__file__).parents[1] / "support" /
                    "windows_name_pairs.json").read_text(encoding="utf-8"))


def wine_finds(path: pathlib.Path) -> bool:
    # Wine's cmd finds no quoted name, so the table's names hold no space;
    # Wine reads its command line in the locale's encoding.
    assert " " not in windows_path(path), path
    completed = subprocess.run(
        ["wine", "cmd", "/c", f"if exist {windows_path(path)} (echo found) else (echo missing)"],
        env=wine_environment({"LC_ALL": "C.UTF-8"}), capture_output=True, timeout=120)
    answer = completed.stdout.decode(errors="replace").split()
    assert answer in (["found"], ["missing"]), completed
    return answer == ["found"]


def test_wine_takes_each_pair_for_one_file_or_two_as_the_table_says(tmp_path):
    expected = [(pair, pair["same"]) for pair in TABLE["pairs"]] + \
               [(pair, pair["wine"]) for pair in TABLE["volume_dependent"]]
    probes = []
    for index, (pair, _) in enumerate(expected):
        made = tmp_path / str(index) / pair["a"]
        made.parent.mkdir(parents=True)
        made.write_bytes(b"")
        probes.append(tmp_path / str(index) / pair["b"])
    # Each asks on its own, all at once: one Wine process costs its start.
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        found = list(pool.map(wine_finds, probes))
    differing = [(pair["letters"], pair["a"], pair["b"], one)
                 for (pair, one), seen in zip(expected, found) if seen != one]
    assert differing == []
