"""Running the setup window under Wine on a private X display, driving it
with test-programs/window_driver.exe and photographing it.

The window tests use a Wine prefix of their own (prepared like the shared one,
with the same hooks): every process of a prefix shares one desktop, and a
console test started elsewhere without a display would leave that desktop
without a graphics driver.
"""
import json
import pathlib
import subprocess

from conftest import BUILD_DIR, SETUP_EXE, wine_environment

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
DRIVER_EXE = BUILD_DIR / "test-programs" / "window_driver.exe"
SCREENSHOT_DIR = BUILD_DIR / "screenshots"
IMPORT = "/usr/bin/import"
CONVERT = "/usr/bin/convert"

THEME_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\ThemeManager"

# A display scale (LogPixels: 96 = 100 %), where Wine reads it, and no
# themes, as in prepare().
SCALE_SETTINGS = """Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\\Control Panel\\Desktop]
"LogPixels"=dword:{log_pixels:08x}

[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts]
"LogPixels"=dword:{log_pixels:08x}

[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\ThemeManager]
"ThemeActive"="0"
"""


class GuiWine:
    """A Wine prefix whose processes draw on one X display."""

    def __init__(self, display: str, prefix: pathlib.Path):
        self.display = display
        self.prefix = prefix
        self.env = wine_environment({"WINEPREFIX": str(prefix), "DISPLAY": display})

    def prepare(self):
        subprocess.run(["bash", str(SOURCE_DIR / "tests/support/prepare_wine_prefix.sh")],
                       env=self.env, check=True, stdout=subprocess.DEVNULL, timeout=300)
        # The program asks for no visual styles (its manifest names no
        # common-controls version), so on Windows its progress bar takes the
        # colours it sets. Wine themes every control unless told not to.
        subprocess.run(["wine", "reg", "add", THEME_KEY, "/v", "ThemeActive", "/t", "REG_SZ",
                        "/d", "0", "/f"], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def prepare_scaled(self, log_pixels: int):
        """A bare prefix (no test certificates, no WebView2) whose display
        is at the scale `log_pixels`; for windows that only show."""
        def run(*command):
            subprocess.run(command, env=self.env, check=False, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)

        self.prefix.mkdir(parents=True, exist_ok=True)
        settings = self.prefix / "scale.reg"
        settings.write_text(SCALE_SETTINGS.format(log_pixels=log_pixels), encoding="utf-16")
        run("wineserver", "-k")
        run("wineserver", "-w")
        if not (self.prefix / "system.reg").exists():
            run("wineboot", "-i")
        run("wine", "regedit", "/S", str(settings))
        # Wine reads the scale when its server starts. The services start
        # here, not in the first program, whose output they would keep open.
        run("wineserver", "-k")
        run("wineserver", "-w")
        run("wineserver", "-p")
        run("wineboot")

    def shutdown(self):
        subprocess.run(["wineserver", "-k"], env=self.env, check=False, timeout=60)

    def start_setup(self, *arguments, exe=None, cwd=None) -> subprocess.Popen:
        return subprocess.Popen(["wine", str(exe or SETUP_EXE), *arguments], cwd=cwd,
                                env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)

    def screenshot(self, name: str, area=None) -> "Screenshot":
        """The screen, or only `area` (left, top, width, height) of it."""
        SCREENSHOT_DIR.mkdir(parents=True, exist_ok=True)
        path = SCREENSHOT_DIR / f"{name}.png"
        crop = []
        if area is not None:
            left, top, width, height = area
            crop = ["-crop", f"{width}x{height}+{left}+{top}", "+repage"]
        subprocess.run([IMPORT, "-display", self.display, "-window", "root", *crop, str(path)],
                       check=True, timeout=60)
        return Screenshot(path)

    def client_picture(self, driver: "WindowDriver", name: str) -> "Screenshot":
        """The setup window's client area as the screen shows it."""
        state = driver.state()
        return self.screenshot(name, (*state["client_origin"], *state["client_size"]))


class Screenshot:
    """The pixels of a PNG, read through ImageMagick."""

    def __init__(self, path: pathlib.Path):
        self.path = path
        ppm = subprocess.run([CONVERT, str(path), "-depth", "8", "ppm:-"], check=True,
                             capture_output=True, timeout=60).stdout
        fields = []
        position = 0
        while len(fields) < 4:  # magic, width, height, maximum
            while ppm[position:position + 1].isspace():
                position += 1
            end = position
            while not ppm[end:end + 1].isspace():
                end += 1
            fields.append(ppm[position:end])
            position = end
        assert fields[0] == b"P6" and fields[3] == b"255"
        self.width, self.height = int(fields[1]), int(fields[2])
        self.data = ppm[position + 1:]

    def pixel(self, x: int, y: int):
        offset = (y * self.width + x) * 3
        return tuple(self.data[offset:offset + 3])

    def pixels(self, left: int, top: int, right: int, bottom: int):
        for y in range(top, bottom):
            for x in range(left, right):
                yield self.pixel(x, y)


def differing_pixels(a: Screenshot, b: Screenshot) -> list:
    """Where two pictures of one size differ, as (x, y)."""
    assert (a.width, a.height) == (b.width, b.height)
    row = a.width * 3
    found = []
    for y in range(a.height):
        start = y * row
        if a.data[start:start + row] == b.data[start:start + row]:
            continue
        found.extend((x, y) for x in range(a.width) if a.pixel(x, y) != b.pixel(x, y))
    return found


def count_colour(picture: Screenshot, colour) -> int:
    """How many pixels are exactly `colour`."""
    wanted = bytes(colour)
    data = picture.data
    return sum(1 for offset in range(0, picture.width * picture.height * 3, 3)
               if data[offset:offset + 3] == wanted)


def ink_height(picture: Screenshot, rect, colour, tolerance: int = 40) -> int:
    """How many rows, from the first to the last, show `colour` inside `rect`."""
    left, top, right, bottom = rect
    rows = [y for y in range(top, min(bottom, picture.height))
            if any(close_to(picture.pixel(x, y), colour, tolerance)
                   for x in range(left, min(right, picture.width)))]
    return rows[-1] - rows[0] + 1 if rows else 0


def hex_colour(text: str):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def close_to(pixel, colour, tolerance: int) -> bool:
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


class WindowDriver:
    """One window_driver.exe, answering JSON requests on its pipes."""

    def __init__(self, gui: GuiWine):
        self.process = subprocess.Popen(["wine", str(DRIVER_EXE)], env=gui.env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)

    def request(self, **request) -> dict:
        self.process.stdin.write((json.dumps(request, ensure_ascii=False) + "\n").encode())
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise RuntimeError("window_driver.exe ended")
        answer = json.loads(line)
        if "error" in answer:
            raise RuntimeError(f"window_driver.exe: {answer['error']}")
        return answer

    def state(self) -> dict:
        return self.request(**{"do": "state"})

    def press(self):
        assert self.request(**{"do": "press"})["posted"], "no window to press"

    def close(self):
        assert self.request(**{"do": "close"})["posted"], "no window to close"

    def wait(self, timeout: float = 20, **until) -> dict:
        """Waits until every condition holds; fails with the last state if not."""
        answer = self.request(**{"do": "wait", "until": until, "timeout_ms": int(timeout * 1000)})
        assert answer["met"], f"window never reached {until}; last state {answer['state']}"
        return answer["state"]

    def status_matches(self, text: str, prefix: bool = False, dpi: int = 0) -> bool:
        """Whether the status line shows `text`, drawn at the window's DPI or at `dpi`."""
        return self.request(**{"do": "status", "text": text, "prefix": prefix,
                               "dpi": dpi})["matches"]

    def accessible(self) -> dict:
        """What a screen reader reads: the window's and each child's
        accessible name, value and state, in the window's order."""
        answer = self.request(**{"do": "accessible"})
        assert answer["found"], "no window to read"
        return answer

    def listen(self):
        """Records the window's name, value and live-region events from now on."""
        assert self.request(**{"do": "listen"})["listening"], "cannot hook the window's events"

    def events(self) -> list:
        """The events recorded since the last call, oldest first."""
        return self.request(**{"do": "events"})["events"]

    def key(self, key: str):
        """Types "enter" or "space" on the keyboard."""
        assert self.request(**{"do": "key", "key": key})["typed"], f"cannot type {key}"

    def change_dpi(self, dpi: int, client_size) -> list:
        """Sends the window a display scale change to `dpi`, suggesting a
        window that holds `client_size`; returns the suggested rectangle."""
        answer = self.request(**{"do": "dpi_change", "dpi": dpi, "client_size": list(client_size)})
        assert answer["sent"], "no window to change"
        return answer["suggested"]

    def stop(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

