"""The launcher's shortcuts in the test prefix, and what lnkinfo reads from
a shortcut file."""
import pathlib
import re
import subprocess

from conftest import WINEPREFIX


def user_folder(*parts) -> pathlib.Path:
    users = [u for u in (WINEPREFIX / "drive_c" / "users").iterdir()
             if u.name not in ("Public",) and (u / "AppData").exists()]
    assert len(users) == 1, users
    return users[0].joinpath(*parts)


def desktop_link() -> pathlib.Path:
    return user_folder("Desktop", "ZELTAR Launcher.lnk")


def menu_link() -> pathlib.Path:
    return user_folder("AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs",
                       "ZELTAR Launcher", "ZELTAR Launcher.lnk")


def lnk_fields(link: pathlib.Path) -> dict:
    text = subprocess.run(["lnkinfo", str(link)], capture_output=True, text=True,
                          check=True).stdout
    fields = {}
    for line in text.splitlines():
        match = re.match(r"\s+([A-Za-z ]+?)\s*:\s(.*)$", line)
        if match:
            fields.setdefault(match.group(1), match.group(2).strip())
    return fields
