"""The setup window of the real "ZELTAR Setup.exe", under Wine on a private X
display: what it shows, at every display scale, what a screen reader reads of
it, how its button, keys and close requests behave, and the exit code.
Screenshots of every state are kept in <build>/screenshots."""
import contextlib
import pathlib
import threading
import time

import pytest

from conftest import BUILD_DIR, TEST_KEY, run_setup, windows_path
from distribution_server import file_answer, json_answer, signed_document
from sample_release import SampleRelease, distribution_payload
from window_session import (GuiWine, Screenshot, WindowDriver, close_to, count_colour,
                            differing_pixels, hex_colour, ink_height)
from x_display import private_x_display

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
TITLE = "ZELTAR Launcher — установка"
HEADING = "Твоя игра начинается здесь."
DESCRIPTION = ("Лаунчер обновляет игру и запускает её в один клик.\n"
               "Права администратора не нужны.")
STATUS_ID, BUTTON_ID = 112, 100

# The client area at 100 % as the program drew it before it scaled to the
# display (tests/shell/make_window_reference.py made it).
REFERENCE = pathlib.Path(__file__).parent / "window_reference" / "ready-96.png"
# Display scales (LogPixels) besides 100 %, each in a prefix of its own.
SCALES = {144: 150, 192: 200}

# Painted texts: rectangle in client pixels and colour.
PAINTED = {
    "caption": ((42, 38, 600, 66), "#8FF1D1"),
    "heading": ((39, 88, 610, 145), "#F0F5FA"),
    "description": ((42, 153, 580, 219), "#95A9BA"),
    "status": ((42, 241, 582, 279), "#AEC1CC"),
    "footer": ((42, 370, 570, 402), "#526677"),
}

# Child controls at 100 %.
BUTTON_RECT = (360, 315, 582, 355)
PROGRESS_RECT = (42, 286, 582, 291)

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


class ScaledSessions:
    """Prefixes at the other display scales, each with its driver on a large
    X display of its own, prepared in the background."""

    def __init__(self, stack):
        self.sessions = {}
        self._guis = []
        self._failures = []
        self._threads = []
        for dpi, percent in SCALES.items():
            display = stack.enter_context(private_x_display("1600x1200"))
            gui = GuiWine(display, BUILD_DIR / f"wineprefix-window-{percent}")
            self._guis.append(gui)
            self._threads.append(self._in_background(self._prepare, dpi, gui))

    @staticmethod
    def _in_background(function, *arguments):
        thread = threading.Thread(target=function, args=arguments, daemon=True)
        thread.start()
        return thread

    def _prepare(self, dpi, gui):
        try:
            gui.prepare_scaled(dpi)
            self.sessions[dpi] = (gui, WindowDriver(gui))
        except Exception as failure:  # reported to the test that needs the prefix
            self._failures.append(failure)

    def ready(self):
        for thread in self._threads:
            thread.join(timeout=300)
        assert not self._failures, self._failures
        assert len(self.sessions) == len(SCALES), "a scaled prefix is not ready"
        return self.sessions

    def stop(self):
        for thread in self._threads:
            thread.join(timeout=300)
        drivers = {gui: driver for gui, driver in self.sessions.values()}

        def stop_one(gui):
            if gui in drivers:
                drivers[gui].stop()
            gui.shutdown()

        for thread in [self._in_background(stop_one, gui) for gui in self._guis]:
            thread.join(timeout=120)


@pytest.fixture(scope="module", autouse=True)
def scaled_sessions():
    # Autouse: the prefixes boot while the module's other tests run.
    with contextlib.ExitStack() as stack:
        sessions = ScaledSessions(stack)
        stack.callback(sessions.stop)  # before the prefixes and displays go
        yield sessions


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


def at_dpi(values, dpi):
    """Sizes of the design (at 96 DPI) at `dpi`, rounded as Windows' MulDiv."""
    return [(value * dpi + 48) // 96 for value in values]


def assert_near(actual, wanted, what, pixels=2):
    assert all(abs(a - w) <= pixels for a, w in zip(actual, wanted)), (
        f"{what}: {actual}, expected {wanted} within {pixels} pixels")


def assert_laid_out_at(state, dpi):
    """The child controls at their places for `dpi`, their sizes scaled."""
    scale = dpi / 96

    def check(rect, design, what):
        assert_near(rect[:2], [design[0] * scale, design[1] * scale], f"{what} at {dpi}")
        assert_near([rect[2] - rect[0], rect[3] - rect[1]],
                    [(design[2] - design[0]) * scale, (design[3] - design[1]) * scale],
                    f"size of {what} at {dpi}")

    check(state["button"]["rect"], BUTTON_RECT, "button")
    check(state["progress"]["rect"], PROGRESS_RECT, "progress bar")
    texts = {text["text"]: text["rect"] for text in state["texts"]}
    check(texts[HEADING], PAINTED["heading"][0], "heading")
    check(texts[DESCRIPTION], PAINTED["description"][0], "description")
    check(texts[INITIAL_STATUS], PAINTED["status"][0], "status line")


def assert_equals_reference(picture):
    """The picture is the reference's, but for the focus rectangle that the
    button shows now that it has the keyboard focus."""
    reference = Screenshot(REFERENCE)
    assert (picture.width, picture.height) == (reference.width, reference.height)
    differing = differing_pixels(picture, reference)
    left, top, right, bottom = BUTTON_RECT
    outside = [(x, y) for x, y in differing
               if not (left + 2 <= x < right - 2 and top + 2 <= y < bottom - 2)]
    assert outside == [], f"{len(outside)} pixels differ outside the button, first {outside[:5]}"
    assert differing, "no focus rectangle on the button"


def heading_height(picture, dpi):
    return ink_height(picture, at_dpi(PAINTED["heading"][0], dpi), hex_colour("#F0F5FA"))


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
    setup_window.driver.listen()
    setup_window.driver.close()
    # The run stops at once, though the server still holds the document;
    # the window stays, and says so: first that it stops, then that it did
    # (the first lasts only as long as the run takes to end, so it is read
    # from what a screen reader was told).
    setup_window.driver.wait(status=CANCELLED, button_text=RETRY, button_enabled=True,
                             timeout=5)
    assert status_announcements(setup_window.driver) == [STOPPING, CANCELLED]
    assert setup_window.process.poll() is None
    setup_window.screenshot("stopped-while-held")
    setup_window.close_and_expect_exit(0)


def test_successful_run_then_open_launcher(setup_window, distribution_server, release,
                                          install_dir):
    rest_may_follow = publish_with_pause(distribution_server, release)
    setup_window.driver.listen()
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
    # Each step is announced once, however often the download reported.
    announced = status_announcements(setup_window.driver)
    assert announced[0] == CONNECTING and announced[-1] == DONE
    assert announced.count(DOWNLOADING) == 1, announced
    assert all(a != b for a, b in zip(announced, announced[1:])), announced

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
    setup_window.driver.listen()
    setup_window.driver.close()
    # The transfer that waits for the rest ends at once.
    setup_window.driver.wait(status=CANCELLED, button_text=RETRY, button_enabled=True,
                             timeout=5)
    assert status_announcements(setup_window.driver) == [STOPPING, CANCELLED]
    assert setup_window.process.poll() is None
    setup_window.screenshot("cancelled")
    rest_may_follow.set()
    assert not (install_dir / "installation.json").exists()
    setup_window.close_and_expect_exit(0)


def test_window_at_every_display_scale(gui, driver, scaled_sessions, tmp_path, request):
    # One window per scale, all at once: 100 % here, the others in their
    # own prefixes.
    sessions = {96: (gui, driver), **scaled_sessions.ready()}
    assert driver.state()["windows"] == 0, "a setup window from before is still open"
    processes = {dpi: session.start_setup("--no-shortcuts", "--install-dir",
                                          windows_path(tmp_path / f"install-{dpi}"))
                 for dpi, (session, _) in sessions.items()}
    pictures, states = {}, {}
    try:
        for dpi, (session, window_driver) in sessions.items():
            window_driver.wait(found=True, visible=True, status=INITIAL_STATUS, timeout=60)
            states[dpi] = window_driver.state()
            percent = dpi * 100 // 96
            pictures[dpi] = session.client_picture(window_driver, f"{request.node.name}-{percent}")
        for dpi, (_, window_driver) in sessions.items():
            window_driver.close()
        for dpi, process in processes.items():
            assert process.wait(timeout=30) == 0
    finally:
        for process in processes.values():
            if process.poll() is None:
                process.kill()
                process.wait()

    assert states[96]["dpi"] == 96
    left, top, right, bottom = states[96]["window_rect"]
    assert (right - left, bottom - top) == (640, 460)
    assert_equals_reference(pictures[96])

    reference = Screenshot(REFERENCE)
    reference_area = count_colour(reference, BACKGROUND)
    reference_heading = heading_height(reference, 96)
    for dpi, (low, high) in {144: (2.0, 2.5), 192: (3.5, 4.5)}.items():
        state, picture, scale = states[dpi], pictures[dpi], dpi / 96
        assert state["dpi"] == dpi
        assert_near(state["client_size"], [reference.width * scale, reference.height * scale],
                    f"client area at {dpi}")
        left, top, right, bottom = state["window_rect"]
        assert [right - left, bottom - top] == [size + frame for size, frame
                                                in zip(state["client_size"], state["frame"])]
        assert_laid_out_at(state, dpi)
        area = count_colour(picture, BACKGROUND) / reference_area
        assert low <= area <= high, f"window area at {dpi}: {area:.2f} times the area at 96"
        height = heading_height(picture, dpi) / reference_heading
        assert abs(height - scale) <= 0.1 * scale, f"heading at {dpi}: {height:.2f} times"
        for name, (rect, colour) in PAINTED.items():
            found = count_close(picture, (0, 0), at_dpi(rect, dpi), hex_colour(colour))
            assert found >= 40 * scale * scale, f"{name} at {dpi}"
        description = at_dpi(PAINTED["description"][0], dpi)
        assert count_close(picture, (0, 0), description, hex_colour("#F0F5FA")) == 0


def test_a_scale_change_while_open_lays_the_window_out_again(setup_window):
    window_driver = setup_window.driver
    reference = Screenshot(REFERENCE)
    size_at_150 = at_dpi((reference.width, reference.height), 144)

    suggested = window_driver.change_dpi(144, size_at_150)
    state = window_driver.state()
    assert state["window_rect"] == suggested
    assert_laid_out_at(state, 144)
    assert window_driver.status_matches(INITIAL_STATUS, dpi=144)
    picture = setup_window.gui.client_picture(window_driver, f"{setup_window.name}-150")
    height = heading_height(picture, 144) / heading_height(reference, 96)
    assert abs(height - 1.5) <= 0.15, f"heading at 144: {height:.2f} times"

    # And back: the window is again as it was.
    suggested = window_driver.change_dpi(96, (reference.width, reference.height))
    state = window_driver.state()
    assert state["window_rect"] == suggested
    left, top, right, bottom = state["window_rect"]
    assert (right - left, bottom - top) == (640, 460)
    assert state["button"]["rect"] == list(BUTTON_RECT)
    assert_equals_reference(setup_window.gui.client_picture(window_driver,
                                                            f"{setup_window.name}-100"))
    setup_window.close_and_expect_exit(0)


def read_aloud(window_driver):
    """The names a screen reader reads, in the window's order, and which one
    has the keyboard focus."""
    read = window_driver.accessible()
    assert read["window"]["name"] == TITLE
    children = read["children"]
    assert all(child["readable"] and not child["invisible"] for child in children)
    focused = [child["id"] for child in children if child["focused"]]
    return [child["name"] for child in children], focused


def status_announcements(window_driver):
    """The status line's texts as its name and live-region events announced them."""
    events = [event for event in window_driver.events() if event["id"] == STATUS_ID]
    names = [event["name"] for event in events if event["event"] == "name"]
    live = [event["name"] for event in events if event["event"] == "live_region"]
    assert names == live, events
    return names


def test_a_screen_reader_reads_the_window_and_follows_each_run(setup_window, held_distribution):
    window_driver = setup_window.driver
    # The progress bar has no text of its own.
    assert read_aloud(window_driver) == (
        [HEADING, DESCRIPTION, INITIAL_STATUS, None, INSTALL], [BUTTON_ID])
    window_driver.listen()

    # Enter presses the focused button.
    window_driver.key("enter")
    window_driver.wait(button_text=INSTALLING, button_enabled=False, status=CONNECTING)
    held_distribution.wait_for_arrivals(1)
    names, _ = read_aloud(window_driver)
    assert names == [HEADING, DESCRIPTION, CONNECTING, None, INSTALLING]
    assert status_announcements(window_driver) == [CONNECTING]

    open_and_see_failure(setup_window, held_distribution, 1)
    failure = FAILURE_PREFIX + REFUSALS[0]
    assert read_aloud(window_driver) == (
        [HEADING, DESCRIPTION, failure, None, RETRY], [BUTTON_ID])
    assert status_announcements(window_driver) == [failure]

    # Space presses it too, for the next run.
    window_driver.key("space")
    window_driver.wait(button_text=INSTALLING, button_enabled=False, status=CONNECTING)
    held_distribution.wait_for_arrivals(2)
    open_and_see_failure(setup_window, held_distribution, 2)
    assert status_announcements(window_driver) == [CONNECTING, FAILURE_PREFIX + REFUSALS[1]]
    setup_window.screenshot("failed-again")

    setup_window.close_and_expect_exit(0)
