"""Private X servers for the window tests."""
import contextlib
import os
import subprocess


@contextlib.contextmanager
def private_x_display(screen: str = "1024x768"):
    """A private X server (Xvfb) of the given screen size; yields its DISPLAY.
    Xvfb picks a free display number itself, so parallel runs never clash."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{screen}x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as announced:
        number = announced.readline().strip()
    try:
        if not number:
            raise RuntimeError("Xvfb did not start")
        yield f":{number}"
    finally:
        server.terminate()
        server.wait(timeout=10)
