"""Photographs the setup window's client area at 100 % (LogPixels 96) as the
program in the build tree draws it when it opens, into
tests/shell/window_reference/ready-96.png, the picture the window tests
compare with. It photographs the way the tests do (same prefix, display and
driver), so the two pictures differ only where the program does.

    /usr/bin/python3 tests/shell/make_window_reference.py   # ZELTAR_BUILD_DIR: another tree
"""
import os
import pathlib
import sys
import tempfile

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
# What CTest gives the tests and the prefix's preparation.
os.environ.setdefault("ZELTAR_SOURCE_DIR", str(SOURCE_DIR))
os.environ.setdefault("ZELTAR_BUILD_DIR", str(SOURCE_DIR / "build" / "test"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))

from conftest import BUILD_DIR, windows_path  # noqa: E402
from window_session import GuiWine, WindowDriver  # noqa: E402
from x_display import private_x_display  # noqa: E402

REFERENCE = pathlib.Path(__file__).resolve().parent / "window_reference" / "ready-96.png"
INITIAL_STATUS = "Установщик загрузит актуальную версию лаунчера."


def main():
    with private_x_display() as display, tempfile.TemporaryDirectory() as install_dir:
        gui = GuiWine(display, BUILD_DIR / "wineprefix-window")
        gui.prepare()
        driver = WindowDriver(gui)
        process = gui.start_setup("--no-shortcuts", "--install-dir", windows_path(install_dir))
        try:
            driver.wait(found=True, visible=True, status=INITIAL_STATUS, timeout=60)
            picture = gui.client_picture(driver, "window-reference-96")
            REFERENCE.parent.mkdir(parents=True, exist_ok=True)
            REFERENCE.write_bytes(picture.path.read_bytes())
            print(f"{REFERENCE}: {picture.width}x{picture.height}")
            driver.close()
            process.wait(timeout=30)
        finally:
            if process.poll() is None:
                process.kill()
            driver.stop()
            gui.shutdown()


if __name__ == "__main__":
    main()
