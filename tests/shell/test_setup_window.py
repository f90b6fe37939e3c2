"""The setup window of the real "ZELTAR Setup.exe", under Wine on a private X
display: what it shows, how its button and close requests behave, and the
exit code. Screenshots of every state are kept in <build>/screenshots."""
import threading
import time

import pytest

from conftest import BUILD_DIR, TEST_KEY, run_setup, windows_path
from distribution_server import file_answer, json_answer, signed_document
from sample_release import SampleRelease, distribution_payload
from window_session import GuiWine, WindowDriver, close_to, hex_colour

BACKGROUND = hex_colour("#0C1119")
TRACK = hex_colour("#24323E")
BAR = hex_colour("#8FF1D1")
INITIAL_STATUS = "Установщик загрузит актуальную версию лаунчера."
CONNECTING = "Подключаемся к серверу ZELTAR"
STOPPING = "Останавливаем установку…"
INSTALL = "Установить лаунчер"
INSTALLING = "Устанавливаем…"
RETRY = "Повторить"
OPEN = "Открыть лаунчер"
DOWNLOADING = "Скачиваем ZELTAR Launcher 1.4.0"
DONE = "Готово. Можно открыть лаунчер."
CANCELLED = "Ошибка: Operation cancelled"
FAILURE_PREFIX = "Ошибка: "
DISTRIBUTION_PATH = "/api/v1/distribution"
ARCHIVE_PATH = "/files/ZELTAR-Launcher.zip"
LAUNCHER_EXE = BUILD_DIR / "test-programs" / "sample_launcher.exe"
# What the server says when it refuses the first and the second run.
REFUSALS = ["Сервер обновляется, попробуйте позже.", "Сервер всё ещё обновляется."]

# Painted texts: rectangle in client pixels and colour.
PAINTED = {
    "caption": ((42, 38, 600, 66), "#8FF1D1"),
    "heading": ((39, 88, 610, 145), "#F0F5FA"),
    "description": ((42, 153, 580, 219), "#95A9BA"),
    "status": ((42, 241, 582, 279), "#AEC1CC"),
    "footer": ((42, 370, 570, 402), "#526677"),
}

WS_CAPTION, WS_SYSMENU, WS_MINIMIZEBOX = 0x00C00000, 0x00080000, 0x00020000
WS_THICKFRAME, WS_MAXIMIZEBOX = 0x00040000, 0x00010000
BS_DEFPUSHBUTTON = 0x1


@pytest.fixture(scope="module")
def gui(x_display):
    gui = GuiWine(x_display, BUILD_DIR / "wineprefix-window")
    gui.prepare()
    yield gui
    gui.shutdown()


@pytest.fixture(scope="module")
def driver(gui):
    driver = WindowDriver(gui)
    yield driver
    driver.stop()


class SetupWindow:
    def __init__(self, gui, driver, process, name):
        self.gui = gui
        self.driver = driver
        self.process = process
        self.name = name

    def screenshot(self, state_name):
        """Photographs the screen; returns (shot, client origin) for pixel checks."""
        origin = self.driver.state()["client_origin"]
        return self.gui.screenshot(f"{self.name}-{state_name}"), origin

    def close_and_expect_exit(self, code=0):
        self.driver.close()
        assert self.process.wait(timeout=30) == code
        self.driver.wait(found=False, timeout=10)


@pytest.fixture
def setup_window(gui, driver, install_dir, request):
    """The setup started in window mode, shown and painted."""
    assert driver.state()["windows"] == 0, "a setup window from before is still open"
    process = gui.start_setup("--no-shortcuts", "--install-dir", windows_path(install_dir))
    try:
        driver.wait(found=True, visible=True, status=INITIAL_STATUS, timeout=60)
        yield SetupWindow(gui, driver, process, request.node.name)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
            driver.wait(found=False, timeout=10)


class Gate:
    """Holds every request routed through it until the test opens the gate,
    so that a run visibly lasts; each opening lets the waiting ones go on."""

    def __init__(self):
        self._condition = threading.Condition()
        self._openings = 0
        self.arrived = 0

    def hold(self, answer):
        def held(exchange):
            with self._condition:
                self.arrived += 1
                ticket = self._openings
                self._condition.notify_all()
                self._condition.wait_for(lambda: self._openings > ticket, timeout=120)
            answer(exchange)
        return held

    def wait_for_arrivals(self, count, timeout=30):
        with self._condition:
            assert self._condition.wait_for(lambda: self.arrived >= count, timeout), (
                f"{self.arrived} requests arrived, expected {count}")

    def open(self):
        with self._condition:
            self._openings += 1
            self._condition.notify_all()


@pytest.fixture
def held_distribution(distribution_server):
    """The distribution document held at the gate, then refused with a
    different "detail" text for each run."""
    gate = Gate()
    distribution_server.route(DISTRIBUTION_PATH,
                              *[gate.hold(json_answer({"detail": detail}, 503))
                                for detail in REFUSALS])
    yield gate
    gate.open()


@pytest.fixture
def release(tmp_path):
    return SampleRelease(tmp_path / "release", "1.4.0", LAUNCHER_EXE)


# Wine's WinHttpReadData fills the whole 256 KiB buffer of the download
# before it returns; more than that comes before the pause, so the window
# shows progress while the rest waits.
FIRST_PART = 300_000


def publish_with_pause(server, release):
    """Serves the release; the archive stops after FIRST_PART bytes until the
    returned event is set."""
    assert release.size > FIRST_PART + 10_000
    rest_may_follow = threading.Event()

    def archive(exchange):
        exchange.start(200, {"Content-Type": "application/octet-stream"}, release.size)
        exchange.write(release.data[:FIRST_PART])
        exchange.flush()
        rest_may_follow.wait(timeout=120)
        exchange.write(release.data[FIRST_PART:])

    entry = release.launcher_entry(server.url + ARCHIVE_PATH)
    server.route(DISTRIBUTION_PATH, signed_document(distribution_payload(entry), TEST_KEY))
    server.route(ARCHIVE_PATH, archive)
    return rest_may_follow


def count_close(shot, origin, rect, colour, tolerance=12):
    left, top, right, bottom = rect
    x, y = origin
    return sum(1 for pixel in shot.pixels(left + x, top + y, right + x, bottom + y)
               if close_to(pixel, colour, tolerance))


def bar_extent(shot, origin, progress):
    """How far, as a share of its width, the bar's fill colour reaches."""
    left, top, right, bottom = progress["rect"]
    x, y = origin
    filled = [column for column in range(left, right)
              if any(close_to(shot.pixel(column + x, row + y), BAR, 2)
                     for row in range(top, bottom))]
    return (max(filled) + 1 - left) / (right - left) if filled else 0.0


def press_and_see_run_start(window, gate, run):
    window.driver.press()
    window.driver.wait(button_text=INSTALLING, button_enabled=False, status=CONNECTING)
    gate.wait_for_arrivals(run)


def open_and_see_failure(window, gate, run):
    gate.open()
    return window.driver.wait(button_text=RETRY, button_enabled=True,
                              status=FAILURE_PREFIX + REFUSALS[run - 1], timeout=60)


def test_a_window_that_cannot_be_created_ends_the_setup_with_1(install_dir):
    # No display: Wine cannot create any window. In the shared prefix, whose
    # processes draw nowhere anyway.
    run = run_setup("--no-shortcuts", "--install-dir", windows_path(install_dir),
                    env={"DISPLAY": ""}, timeout=60)
    assert run.returncode == 1
    assert run.stdout == b""


def test_ready_window_layout_texts_and_colours(setup_window):
    state = setup_window.driver.state()
    assert state["windows"] == 1
    assert state["title"] == "ZELTAR Launcher — установка"
    assert state["class_style"] == 0
    assert state["style"] & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX) == (
        WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX)
    assert state["style"] & (WS_THICKFRAME | WS_MAXIMIZEBOX) == 0
    left, top, right, bottom = state["window_rect"]
    assert (right - left, bottom - top) == (640, 460)
    button = state["button"]
    assert button["text"] == INSTALL and button["enabled"]
    assert button["rect"] == [360, 315, 582, 355]
    assert button["style"] & 0xF == BS_DEFPUSHBUTTON
    progress = state["progress"]
    assert progress["rect"] == [42, 286, 582, 291]
    assert progress["range"] == [0, 100] and progress["position"] == 0
    assert progress["id"] == 0

    shot, origin = setup_window.screenshot("ready")
    width, height = state["client_size"]
    x, y = origin
    client = list(shot.pixels(x, y, x + width, y + height))
    assert sum(1 for pixel in client if pixel == BACKGROUND) > 0.8 * len(client)
    for corner in [(x, y), (x + width - 1, y), (x, y + height - 1),
                   (x + width - 1, y + height - 1)]:
        assert shot.pixel(*corner) == BACKGROUND
    for name, (rect, colour) in PAINTED.items():
        assert count_close(shot, origin, rect, hex_colour(colour)) >= 40, name
    # Nothing of the texts' colours outside their own rectangles' band:
    # the heading's white does not show in the description.
    assert count_close(shot, origin, PAINTED["description"][0], hex_colour("#F0F5FA")) == 0
    # An empty bar shows its track colour along its inside.
    bar_left, bar_top, bar_right, bar_bottom = progress["rect"]
    track = count_close(shot, origin, (bar_left, bar_top, bar_right, bar_bottom), TRACK, 2)
    assert track >= (bar_right - bar_left - 4) * 2

    setup_window.close_and_expect_exit(0)


def test_failed_run_offers_retry_and_closing_exits_0(setup_window):
    setup_window.driver.press()
    setup_window.driver.wait(button_text=RETRY, button_enabled=True,
                             status_prefix=FAILURE_PREFIX, timeout=60)
    assert not setup_window.driver.status_matches(INITIAL_STATUS)
    shot, origin = setup_window.screenshot("failed")
    assert count_close(shot, origin, PAINTED["status"][0], hex_colour("#AEC1CC")) >= 40

    setup_window.close_and_expect_exit(0)


def test_retry_starts_a_new_run(setup_window, held_distribution):
    press_and_see_run_start(setup_window, held_distribution, 1)
    setup_window.screenshot("installing")
    open_and_see_failure(setup_window, held_distribution, 1)
    setup_window.screenshot("failed")

    press_and_see_run_start(setup_window, held_distribution, 2)
    state = open_and_see_failure(setup_window, held_distribution, 2)
    assert state["progress"]["position"] == 0
    setup_window.screenshot("failed-again")

    setup_window.close_and_expect_exit(0)


def test_close_during_a_run_only_asks_it_to_stop(setup_window, held_distribution):
    press_and_see_run_start(setup_window, held_distribution, 1)
    setup_window.driver.close()
    # The run stops at once, though the server still holds the document;
    # the window stays, and says so.
    setup_window.driver.wait(status=CANCELLED, button_text=RETRY, button_enabled=True,
                             timeout=5)
    assert setup_window.process.poll() is None
    setup_window.screenshot("stopped-while-held")
    setup_window.close_and_expect_exit(0)


def test_successful_run_then_open_launcher(setup_window, distribution_server, release,
                                          install_dir):
    rest_may_follow = publish_with_pause(distribution_server, release)
    setup_window.driver.press()
    state = setup_window.driver.wait(status=DOWNLOADING, progress_min=1, progress_max=99,
                                     button_text=INSTALLING, button_enabled=False, timeout=60)
    shot, origin = setup_window.screenshot("downloading")
    part = bar_extent(shot, origin, state["progress"])
    assert abs(part - state["progress"]["position"] / 100) < 0.1

    rest_may_follow.set()
    state = setup_window.driver.wait(status=DONE, button_text=OPEN, button_enabled=True,
                                     progress=100, timeout=60)
    shot, origin = setup_window.screenshot("done")
    assert bar_extent(shot, origin, state["progress"]) > 0.97

    version_directory = install_dir / "versions" / release.version_directory_name
    record = version_directory / "launched.txt"
    assert not record.exists()
    setup_window.driver.press()
    assert setup_window.process.wait(timeout=30) == 0
    setup_window.driver.wait(found=False, timeout=10)
    deadline = time.monotonic() + 30
    while not record.exists():
        assert time.monotonic() < deadline, "the launcher was not started"
        time.sleep(0.1)
    time.sleep(0.2)  # the launcher writes and closes its record at once
    lines = dict(line.split("=", 1) for line in record.read_text("utf-8").splitlines())
    assert lines["cwd"].rstrip("\\").lower() == windows_path(version_directory).lower()


def test_close_during_download_cancels_the_run(setup_window, distribution_server, release,
                                               install_dir):
    rest_may_follow = publish_with_pause(distribution_server, release)
    setup_window.driver.press()
    setup_window.driver.wait(status=DOWNLOADING, progress_min=1, timeout=60)
    setup_window.driver.close()
    # The transfer that waits for the rest ends at once.
    setup_window.driver.wait(status=CANCELLED, button_text=RETRY, button_enabled=True,
                             timeout=5)
    assert setup_window.process.poll() is None
    setup_window.screenshot("cancelled")
    rest_may_follow.set()
    assert not (install_dir / "installation.json").exists()
    setup_window.close_and_expect_exit(0)
