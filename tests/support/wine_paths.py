"""How a Windows program under Wine sees the Linux side's paths."""
import pathlib


def windows_path(path) -> str:
    """The Wine view of a Linux path (through the Z: drive)."""
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")
