#!/usr/bin/env python3
"""The setup's whole run against nginx, side by side with the native tools on
the same files from the same server:

- a first silent installation of a ~100 MB package, against curl +
  sha256sum of the archive + unzip + sha256sum of every extracted file;
- a repeated run (the release is installed and intact), against sha256sum of
  the installed files;
- the setup's peak memory with a 16 MB and with a ~100 MB package;
- the size of "ZELTAR Setup.exe";
- Wine's start-up: an empty GUI program with the setup's imports, apart.

Every ratio is printed with and without Wine's start-up. What bounds each
figure is measured beside it: the setup's own stage times (from the arrival
of its progress lines) next to the same work done by the program's parts in
one Windows process each (WinHTTP's transfer alone, extract_zip alone,
a file digest alone)."""
import json
import os
import pathlib
import random
import shutil
import subprocess
import sys
import threading
import time
import urllib.parse

root = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(root / "tests" / "support"))
from network_client import NetworkClient  # noqa: E402
from nginx_server import NginxServer  # noqa: E402
from published_release import publish_release  # noqa: E402
from sample_release import package_files, write_package  # noqa: E402
from test_certificates import ensure_test_certificates  # noqa: E402
from wine_paths import windows_path  # noqa: E402

MIB = 1 << 20
ROUNDS = int(os.environ.get("ZELTAR_BENCH_ROUNDS", "1"))


def make_package(path: pathlib.Path, launcher: pathlib.Path, version: str, megabytes: int):
    """A launcher package of about `megabytes` (incompressible content: half
    in 2 MiB assets, half in 64 KiB files), made once."""
    if path.exists():
        return path
    rng = random.Random(megabytes)
    files = package_files(version, launcher)
    half = megabytes * MIB // 2
    for index in range(half // (2 * MIB)):
        files[f"media/asset{index:03}.bin"] = rng.randbytes(2 * MIB)
    for index in range(half // (64 << 10)):
        files[f"ui/modules/part{index // 100:03}/module{index:05}.js"] = rng.randbytes(64 << 10)
    write_package(path.with_suffix(".tmp"), files)
    path.with_suffix(".tmp").replace(path)
    return path


def peak_resident_mib(pid: int) -> float:
    """VmHWM of a running process (its peak resident memory so far), or 0."""
    try:
        for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


class Timed:
    """A setup run: wall time, the arrival time of each progress line, exit
    code, and the process's peak resident memory (Linux's VmHWM, sampled
    every 20 ms while it runs; `start_mib` is the peak when its first line
    arrived, that is after Wine's start-up and before any work)."""

    def __init__(self, exe, arguments, env):
        start = time.monotonic()
        process = subprocess.Popen(["wine", str(exe), *arguments], env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.peak_mib = 0.0
        self.start_mib = 0.0
        sampling = threading.Event()

        def sample():
            while not sampling.wait(0.02):
                self.peak_mib = max(self.peak_mib, peak_resident_mib(process.pid))
        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        self.lines = []
        for line in process.stdout:
            self.lines.append((time.monotonic() - start, json.loads(line)))
            if len(self.lines) == 1:
                self.start_mib = peak_resident_mib(process.pid)
        self.peak_mib = max(self.peak_mib, peak_resident_mib(process.pid))
        self.code = process.wait()
        sampling.set()
        sampler.join()
        self.wall = time.monotonic() - start
        if self.code != 0:
            raise SystemExit(f"{exe} failed: {self.lines}")

    def first(self, prefix) -> float:
        return next(t for t, e in self.lines if e.get("label", "").startswith(prefix))

    def last(self, prefix) -> float:
        return [t for t, e in self.lines if e.get("label", "").startswith(prefix)][-1]


def timed(command, **kwargs) -> float:
    start = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **kwargs)
    return time.monotonic() - start


def native_pipeline(url, certificates, work: pathlib.Path) -> dict:
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    archive = work / "package.zip"
    figures = {"curl": timed(["curl", "-sSf", "--cacert", str(certificates.root_pem), "-o",
                              str(archive), url])}
    figures["sha256sum archive"] = timed(["sha256sum", str(archive)])
    figures["unzip"] = timed(["unzip", "-q", str(archive), "-d", str(work / "tree")])
    figures["sha256sum files"] = sha256sum_tree(work / "tree")
    return figures


def sha256sum_tree(tree: pathlib.Path) -> float:
    return timed("find . -type f -print0 | xargs -0 sha256sum", shell=True, cwd=tree)


def best(runs, key):
    return min(key(r) for r in runs)


def main():
    build = pathlib.Path(os.environ["ZELTAR_BUILD_DIR"])
    subprocess.run(["cmake", "--build", str(build), "-j", "2", "--target", "zeltar_setup",
                    "sample_launcher", "startup_probe", "network_client", "extract_archive",
                    "file_digest_bench", "signed_programs"], check=True, stdout=subprocess.DEVNULL)
    setup_exe = build / "ZELTAR Setup.exe"
    programs = build / "test-programs"
    configuration = json.loads((build / "keys" / "configuration.json").read_text())
    server = urllib.parse.urlsplit(configuration["server"])
    certificates = ensure_test_certificates(build / "certificates")
    env = dict(os.environ, WINEDEBUG="-all")
    work = build / "bench" / "release-life"
    work.mkdir(parents=True, exist_ok=True)
    key = build / "keys" / "distribution.pem"
    tool = pathlib.Path(os.environ.get("ZELTAR_HOST_TOOLS_DIR", build / "host")) / "zeltar-publish"
    launcher = programs / "sample_launcher.exe"
    packages = {"big": make_package(work / "package-100MB-v2.zip", launcher, "1.0.0", 100),
                "small": make_package(work / "package-16MB-v2.zip", launcher, "1.0.0", 16)}
    www = work / "www"
    shutil.rmtree(www, ignore_errors=True)

    def publish(name):
        return publish_release(www, key=key, base_url=configuration["server"],
                               package=packages[name], version="1.0.0",
                               webview2=build / "signed-programs" / "signed.exe", tool=tool)

    payload = publish("big")
    package_url = payload["launcher"]["url"]
    size = payload["launcher"]["size"]
    publish("small")  # its file beside the big one; the document is set per run below
    nginx = NginxServer(work / "nginx", www, certificates, server.port).start()
    try:
        # Wine's start-up: the empty program with the setup's imports.
        probe = programs / "startup_probe.exe"
        timed(["wine", str(probe)], env=env)  # warm the prefix and the page cache
        probes = [Timed(probe, [], env) for _ in range(5)]
        startup = best(probes, lambda r: r.wall)

        installs, repeats, natives, native_sums = [], [], [], []
        for _ in range(ROUNDS):
            natives.append(native_pipeline(package_url, certificates, work / "native"))
            publish("big")
            target = work / "installation"
            shutil.rmtree(target, ignore_errors=True)
            arguments = ["--silent", "--no-shortcuts", "--install-dir", windows_path(target)]
            installs.append(Timed(setup_exe, arguments, env))
            repeats.append(Timed(setup_exe, arguments, env))
            [version_dir] = [p for p in (target / "versions").iterdir() if p.is_dir()]
            native_sums.append(sha256sum_tree(version_dir))
        publish("small")
        shutil.rmtree(work / "installation-16", ignore_errors=True)
        small = Timed(setup_exe, ["--silent", "--no-shortcuts", "--install-dir",
                                  windows_path(work / "installation-16")], env)

        # The program's parts alone, each in one Windows process.
        client = NetworkClient(programs / "network_client.exe", env)
        try:
            drain = client.call("drain", timeout=600, url=package_url, development=False)
        finally:
            client.close()
        extract_out = work / "extract-alone"
        shutil.rmtree(extract_out, ignore_errors=True)
        extracted = subprocess.run(["wine", str(programs / "extract_archive.exe"),
                                    windows_path(packages["big"]), windows_path(extract_out)],
                                   env=env, capture_output=True, text=True, check=True).stdout
        extract_alone = float(extracted.split()[2]) / 1000
        digest = subprocess.run(["wine", str(programs / "file_digest_bench.exe"),
                                 windows_path(packages["big"]), "sha256", "2"], env=env,
                                capture_output=True, text=True, check=True).stdout.split()
        digest_alone = float(digest[1])
        # The fixed cost of one file's digest: one 64 KiB package file, many rounds.
        small_file = next((work / "native" / "tree" / "ui" / "modules").rglob("*.js"))
        per_file = subprocess.run(["wine", str(programs / "file_digest_bench.exe"),
                                   windows_path(small_file), "sha256", "200"], env=env,
                                  capture_output=True, text=True, check=True).stdout.split()
        digest_per_file = float(per_file[1])
    finally:
        nginx.stop()

    native = {k: best(natives, lambda n: n[k]) for k in natives[0]}
    native_total = sum(native.values())
    install = min(installs, key=lambda r: r.wall)
    repeat = min(repeats, key=lambda r: r.wall)
    native_sum = min(native_sums)
    label = "Скачиваем ZELTAR Launcher"
    stages = {
        "start-up to the first line": install.first("Подключаемся"),
        "document and lock": install.first(label) - install.first("Подключаемся"),
        "download (first to last progress line)": install.last(label) - install.first(label),
        "archive SHA-256 and move": install.first("Проверяем") - install.last(label),
        "extract + verify + receipt + record": install.first("Готово") - install.first("Проверяем"),
        "exit after the last line": install.wall - install.first("Готово"),
    }
    unpacked = sum(p.stat().st_size for p in (work / "native" / "tree").rglob("*") if p.is_file())
    files = sum(1 for p in (work / "native" / "tree").rglob("*") if p.is_file())

    print(f"package: {size / MIB:.1f} MiB archive, {files} files, {unpacked / MIB:.1f} MiB "
          f"unpacked; best of {ROUNDS} rounds; nginx HTTPS on loopback")
    print(f"Wine start-up (empty GUI program, the setup's imports): {startup:.3f} s")
    print()
    print("first installation")
    for name, seconds in native.items():
        print(f"  native {name:18} {seconds:7.3f} s")
    print(f"  native pipeline total     {native_total:7.3f} s")
    print(f"  setup --silent            {install.wall:7.3f} s")
    print(f"  ratio setup / native: {install.wall / native_total:.2f} with Wine's start-up, "
          f"{(install.wall - startup) / native_total:.2f} without")
    for name, seconds in stages.items():
        print(f"    setup stage {name:40} {seconds:7.3f} s")
    print(f"  beside the stages, one Windows process each:")
    print(f"    WinHTTP transfer alone (drain)  {drain['elapsed_ms'] / 1000:7.3f} s"
          f"   vs curl {native['curl']:.3f} s")
    print(f"    file_digest of the archive      {digest_alone:7.3f} s"
          f"   vs sha256sum {native['sha256sum archive']:.3f} s")
    print(f"    extract_zip alone               {extract_alone:7.3f} s"
          f"   vs unzip {native['unzip']:.3f} s")
    print(f"    digest of one 64 KiB file       {digest_per_file * 1000:7.3f} ms"
          f"   x {files} files = {digest_per_file * files:.3f} s")
    print()
    print("repeated run (installed and intact)")
    print(f"  sha256sum of the installed files {native_sum:7.3f} s")
    print(f"  setup --silent                   {repeat.wall:7.3f} s")
    print(f"  ratio setup / sha256sum: {repeat.wall / native_sum:.2f} with Wine's start-up, "
          f"{(repeat.wall - startup) / native_sum:.2f} without")
    print(f"    setup stage start-up to the first line  {repeat.first('Подключаемся'):7.3f} s")
    print(f"    setup stage first to last line          "
          f"{repeat.first('Готово') - repeat.first('Подключаемся'):7.3f} s (receipt check)")
    print()
    print("peak resident memory of the setup process (Linux VmHWM, sampled every 20 ms)")
    print(f"  16 MB package   {small.peak_mib:6.1f} MiB  (at its first line: {small.start_mib:.1f} MiB)")
    print(f"  {size / MIB:.0f} MB package  {install.peak_mib:6.1f} MiB  "
          f"(at its first line: {install.start_mib:.1f} MiB)")
    print(f"  difference {install.peak_mib - small.peak_mib:.1f} MiB; grown during the work "
          f"{small.peak_mib - small.start_mib:.1f} / {install.peak_mib - install.start_mib:.1f} MiB")
    print()
    print(f"size of \"ZELTAR Setup.exe\": {setup_exe.stat().st_size / 1024:.0f} KiB "
          f"(the empty program with the same static runtime: {probe.stat().st_size / 1024:.0f} KiB)")


if __name__ == "__main__":
    main()
