"""Writes the upper-case table by which names are compared as Windows compares
them, from the Unicode Character Database that Debian's unicode-data package
installs:

    make_windows_upper_case.py UnicodeData.txt DerivedAge.txt OUT.cpp

Windows upper-cases each UTF-16 unit of a name by a table: NTFS keeps the one
the volume was formatted with, other file systems (and Wine) the system's.
Tables differ, so every mapping carries whether all of them hold it:

- a mapping is the simple upper case of a character of the Basic Multilingual
  Plane, except one from a non-ASCII character into ASCII (dotless i and long
  s stay apart from I and S). Together they are the widest fold.
- it is in every table when it is a case pair both ways (the upper case maps
  back: Wine leaves title-case digraphs, final sigma, the micro sign and
  symbol variants alone) and both characters were in Unicode 1.1, the first
  tables NTFS was formatted with.

The output depends on the two input files alone.
"""
import pathlib
import re
import sys


def read_fields(path):
    for line in pathlib.Path(path).read_text(encoding="utf-8").splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            yield [field.strip() for field in line.split(";")]


def read_ages(path):
    ages = {}
    for points, age in read_fields(path):
        first, _, last = points.partition("..")
        for point in range(int(first, 16), int(last or first, 16) + 1):
            ages[point] = tuple(int(part) for part in age.split("."))
    return ages


def unicode_version(derived_age_path):
    first = pathlib.Path(derived_age_path).read_text(encoding="utf-8").splitlines()[0]
    found = re.match(r"# DerivedAge-(\d+\.\d+\.\d+)\.txt", first)
    if not found:
        sys.exit(f"{derived_age_path}: no version in its first line")
    return found.group(1)


def main(unicode_data, derived_age, out):
    upper, lower = {}, {}
    for fields in read_fields(unicode_data):
        point = int(fields[0], 16)
        if fields[12]:
            upper[point] = int(fields[12], 16)
        if fields[13]:
            lower[point] = int(fields[13], 16)
    ages = read_ages(derived_age)
    first_tables = (1, 1)

    rows = []
    for point, mapped in sorted(upper.items()):
        if point > 0xFFFF or mapped > 0xFFFF or (point >= 0x80 and mapped < 0x80):
            continue
        everywhere = lower.get(mapped) == point and max(ages[point], ages[mapped]) <= first_tables
        rows.append((point, mapped, everywhere))

    # The rule folds each unit once: a folded name must fold to itself.
    widest = {point: mapped for point, mapped, _ in rows}
    common = {point: mapped for point, mapped, everywhere in rows if everywhere}
    for table in (widest, common):
        for point, mapped in table.items():
            if table.get(mapped, mapped) != mapped:
                sys.exit(f"U+{point:04X} folds to U+{mapped:04X}, which folds again")
    if len(rows) < 1000 or any(chr(p) in "/\\" or chr(m) in "/\\" for p, m, _ in rows):
        sys.exit("the table does not look like Unicode's upper case")

    lines = [
        f"// Generated from Unicode {unicode_version(derived_age)} (UnicodeData.txt, DerivedAge.txt)",
        "// by cmake/make_windows_upper_case.py. Do not edit.",
        '#include "files/windows_upper_case.h"',
        "",
        "namespace zeltar {",
        "",
        f'const char windows_upper_case_unicode_version[] = "{unicode_version(derived_age)}";',
        "",
        "const WindowsUpperCase windows_upper_case[] = {",
    ]
    lines += [f"    {{0x{p:04X}, 0x{m:04X}, {'true' if e else 'false'}}}," for p, m, e in rows]
    lines += [
        "};",
        "",
        "const std::size_t windows_upper_case_size =",
        "    sizeof windows_upper_case / sizeof windows_upper_case[0];",
        "",
        "}  // namespace zeltar",
        "",
    ]
    text = "\n".join(lines)
    target = pathlib.Path(out)
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
