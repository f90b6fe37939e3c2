"""A volume of its own for disk-full tests: a tmpfs mounted in a test's
folder (as root), seen by Wine through Z:, whose size the test sets.

    with SmallVolume(tmp_path / "volume", "100m") as volume:
        volume.path                   # the mounted folder
        volume.make_available(n)      # resized so that n bytes stay free
"""
import os
import subprocess


class SmallVolume:
    def __init__(self, path, size: str):
        self.path = path
        self.size = size

    def __enter__(self):
        self.path.mkdir(parents=True, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={self.size}", "tmpfs",
                        str(self.path)], check=True)
        return self

    def __exit__(self, *exc):
        subprocess.run(["umount", "-l", str(self.path)], check=False)

    def make_available(self, count: int):
        usage = os.statvfs(self.path)
        used = (usage.f_blocks - usage.f_bfree) * usage.f_frsize
        subprocess.run(["mount", "-o", f"remount,size={used + count}", str(self.path)],
                       check=True)
        usage = os.statvfs(self.path)
        assert abs(usage.f_bavail * usage.f_frsize - count) < (1 << 20)
