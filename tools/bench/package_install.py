#!/usr/bin/env python3
"""Package installation against its floor.

For two packages, a web UI of 3,200 small files in nested folders and a
100 MB package of 250 files, the real setup (silent, no shortcuts) installs
from the loopback test server and then runs again, confirming the installed
release. Next to it the floor program does only the unavoidable work under
the same Wine. For the first installation it receives the package as the
setup does, from the same HTTPS server (WinHTTP, the archive written and
hashed as the bytes pass), unpacks it with the same ZIP reader, writes the
files, then opens and hashes every one with CNG; for the repeated run it
only opens and hashes every installed file. Both sides alternate, three
rounds each, and the best round of each counts. Wine's start-up of an empty
program with the setup's imports is measured apart, and each ratio is
printed with it and without it. Goals, on the wall clock, start-up included,
as a player waits: the first installation within 1.2 times its floor, the
repeated run within 1.3 times its floor (pass or FAIL on each line; the CPU
line tells load from elsewhere apart). The repeated run also fetches the
document, which its floor does not: one GET of it over the same server,
timed inside the floor program, is shown apart, with the ratio without it.

Beside the first installation's floor, the floor from the archive already
on the disk and a floor in one pass (hashing each file as it unpacks it,
reading nothing back) are shown with their ratios: what the transfer adds,
and what one pass saves. What bounds each figure is printed under it: Wine's
start-up, the hashing (CNG's SHA-256 rate in memory, times the bytes each
side hashes: the setup and the receiving floor hash the archive as it
arrives and every file, the repeated run's floor every file), and for the
setup its stages from its progress lines.

Then package_steps_bench times the setup's own steps and the calls they make
once per file, to show where the time goes.

Arguments choose packages by a word of their name ("small", "MB"). The
environment may set ZELTAR_BENCH_ROUNDS (default 3), and ZELTAR_BENCH_SETUP
(the setup) and ZELTAR_BENCH_PROGRAMS (a directory with the three benchmark
programs) to measure copies of an earlier build; then nothing is built."""
import hashlib
import json
import os
import pathlib
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse
import zipfile

root = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(root / "tests" / "support"))
from distribution_server import DistributionServer, file_answer, signed_document  # noqa: E402
from test_certificates import ensure_test_certificates  # noqa: E402
from wine_paths import windows_path  # noqa: E402

ROUNDS = int(os.environ.get("ZELTAR_BENCH_ROUNDS", "3"))
VERSION = "2.0.0"
TARGETS = ["zeltar_setup", "install_floor", "empty_setup_imports", "package_steps_bench",
           "file_digest_bench"]
GOALS = {"first": 1.2, "repeated": 1.3}


def programs(build: pathlib.Path) -> pathlib.Path:
    return pathlib.Path(os.environ.get("ZELTAR_BENCH_PROGRAMS", build / "test-programs"))


def required_files() -> dict:
    return {
        "ZELTAR Launcher.exe": b"MZ" + bytes(4094),
        "bootstrap.jar": b"PK\x03\x04 bootstrap",
        "ui/index.html": b"<!doctype html><script src=\"app.js\"></script>",
        "ui/app.js": b"import './modules/index.js';\n",
        "ui/style.css": b"body { background: #0c1119; }\n",
        "launcher-release.json": json.dumps({"schema": 1, "version": VERSION}).encode(),
    }


def many_small_files(generator: random.Random) -> dict:
    """3,200 modules of 100 to 900 bytes, four folders deep."""
    files = required_files()
    words = [b"export", b"const", b"function", b"return", b"import", b"state", b"render",
             b"player", b"launch", b"news", b"=>", b"{", b"}", b";", b"\n"]
    for a in range(8):
        for b in range(10):
            for c in range(4):
                for d in range(10):
                    size = generator.randint(100, 900)
                    body = b" ".join(generator.choice(words) for _ in range(size // 5))
                    files[f"ui/modules/group{a}/part{b}/set{c}/module{d}.js"] = body[:size]
    return files


def few_large_files(generator: random.Random) -> dict:
    """250 files of 400 kB of random bytes (about 100 MB), two folders deep."""
    files = required_files()
    for a in range(10):
        for b in range(25):
            files[f"assets/pack{a}/blob{b}.bin"] = generator.randbytes(400_000)
    return files


def make_archive(path: pathlib.Path, files: dict):
    if path.exists():
        return
    path.parent.mkdir(parents=True, exist_ok=True)
    temporary = path.with_suffix(".tmp")
    with zipfile.ZipFile(temporary, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as out:
        for name, data in files.items():
            out.writestr(name, data)
    os.replace(temporary, path)


def wineserver_pid(prefix: pathlib.Path):
    """The prefix's wineserver: it works in /tmp/.wine-UID/server-DEV-INODE."""
    info = prefix.stat()
    name = f"server-{info.st_dev:x}-{info.st_ino:x}"
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if (entry / "comm").read_text().startswith("wineserver") and \
                        os.readlink(entry / "cwd").endswith(name):
                    return int(entry.name)
            except OSError:
                continue
    return None


def cpu_seconds(server):
    """CPU time of finished child processes, plus the wineserver's, which
    does each file call's work for the Windows process."""
    children = resource.getrusage(resource.RUSAGE_CHILDREN)
    total = children.ru_utime + children.ru_stime
    if server:
        try:
            fields = pathlib.Path(f"/proc/{server}/stat").read_text().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except OSError:
            pass
    return total


class Timing:
    """Wall-clock and CPU seconds of one run. On a machine busy with other
    work the wall clock carries their load too; the CPU time does not.
    `lines`: each output line with its arrival time."""

    def __init__(self, wall, cpu, lines=()):
        self.wall, self.cpu, self.lines = wall, cpu, list(lines)

    def stages(self):
        """The setup's stages from its progress lines: up to the first
        download line (start-up, document, checks), the download, and from
        the installing line to the last line."""
        events = [(at, json.loads(text)) for at, text in self.lines if text.startswith("{")]
        download = [at for at, e in events if e.get("label", "").startswith("Скачиваем")]
        if not events or not download:
            return None
        installing = [at for at, e in events if e.get("label", "").startswith("Проверяем")]
        return {"before the download": download[0],
                "download (hashed as written)": (installing or download)[0] - download[0],
                "unpack, verify, record": events[-1][0] - (installing or download)[0],
                "exit": self.wall - events[-1][0]}


def run_timed(command, env):
    server = wineserver_pid(pathlib.Path(env["WINEPREFIX"]))
    cpu_start = cpu_seconds(server)
    start = time.monotonic()
    # Standard error goes to a file: Wine's desktop process, started by the
    # first program that needs it, inherits the pipe and holds it for a
    # second after the program ends, which no run should be charged with.
    with tempfile.TemporaryFile() as errors:
        process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=errors)
        lines = [(time.monotonic() - start, line.decode(errors="replace").rstrip("\n"))
                 for line in process.stdout]
        code = process.wait(timeout=1800)
        elapsed = time.monotonic() - start
        cpu = cpu_seconds(server) - cpu_start
        errors.seek(0)
        stderr = errors.read()
    output = "\n".join(text for _, text in lines)
    if code != 0:
        raise SystemExit(f"{command[1]} failed: {output}{stderr.decode(errors='replace')}")
    return Timing(elapsed, cpu, lines), output


def best_of(timings):
    best_wall = min(timings, key=lambda t: t.wall)
    return Timing(best_wall.wall, min(t.cpu for t in timings), best_wall.lines)


def verdict(ok: bool) -> str:
    return "pass" if ok else "FAIL"


def fresh(path: pathlib.Path) -> pathlib.Path:
    shutil.rmtree(path, ignore_errors=True)
    return path


class Package:
    def __init__(self, name, archive, files, entry_url):
        self.name = name
        self.archive = archive
        self.count = len(files)
        self.bytes = sum(len(data) for data in files.values())
        data = archive.read_bytes()
        self.hash = hashlib.sha256(data).hexdigest()
        self.entry = {"url": entry_url, "algorithm": "sha256", "hash": self.hash,
                      "size": len(data), "version": VERSION}


def floor_output(output: str) -> dict:
    """The floor program's line as a dict: "seconds 1.2 files 3 ..."."""
    words = output.split()
    return dict(zip(words[::2], words[1::2]))


def check_floor(output: str, package, received: bool, extra_files: int = 0):
    """The floor did the work: every file (and `extra_files` more, the
    receipt beside an installed version's), and the archive the document
    names."""
    done = floor_output(output)
    if int(done.get("files", -1)) != package.count + extra_files:
        raise SystemExit(f"the floor handled {done.get('files')} files, not "
                         f"{package.count + extra_files}")
    if received and done.get("package") != package.hash:
        raise SystemExit(f"the floor received {done.get('package')}, not {package.hash}")


def measure(package, work, build, env, startup, hash_rate, document_url):
    setup = pathlib.Path(os.environ.get("ZELTAR_BENCH_SETUP", build / "ZELTAR Setup.exe"))
    floor = programs(build) / "install_floor.exe"
    install_dir = work / "install"
    floor_dir = work / "floor"
    received = work / "received.zip"
    runs = {"setup first": [], "floor first": [], "local floor first": [],
            "one-pass floor first": [], "setup repeated": [], "floor repeated": []}
    fetches = []
    for _ in range(ROUNDS):
        fresh(install_dir)
        runs["setup first"].append(run_timed(
            ["wine", str(setup), "--silent", "--no-shortcuts", "--install-dir",
             windows_path(install_dir)], env)[0])
        fresh(floor_dir)
        received.unlink(missing_ok=True)
        timing, output = run_timed(
            ["wine", str(floor), "receive", package.entry["url"], windows_path(received),
             windows_path(floor_dir)], env)
        check_floor(output, package, received=True)
        runs["floor first"].append(timing)
        received.unlink(missing_ok=True)
        for mode, key in (("unpack", "local floor first"),
                          ("unpack-hashing", "one-pass floor first")):
            fresh(floor_dir)
            timing, output = run_timed(["wine", str(floor), mode, windows_path(package.archive),
                                        windows_path(floor_dir)], env)
            check_floor(output, package, received=False)
            runs[key].append(timing)
    version_dir = install_dir / "versions" / f"{VERSION}-{package.hash[:12]}"
    for _ in range(ROUNDS):
        elapsed, output = run_timed(
            ["wine", str(setup), "--silent", "--no-shortcuts", "--install-dir",
             windows_path(install_dir)], env)
        if "Скачиваем" in output:
            raise SystemExit("the repeated run downloaded the package again")
        runs["setup repeated"].append(elapsed)
        timing, output = run_timed(["wine", str(floor), "hash", windows_path(version_dir)], env)
        check_floor(output, package, received=False, extra_files=1)
        runs["floor repeated"].append(timing)
        fetches.append(float(floor_output(run_timed(
            ["wine", str(floor), "fetch", document_url], env)[1])["seconds"]))
    best = {key: best_of(values) for key, values in runs.items()}
    fetch = min(fetches)
    print(f"-- {package.name}: {package.count} files, {package.bytes / 1e6:.1f} MB unpacked, "
          f"{package.entry['size'] / 1e6:.1f} MB archive (best of {ROUNDS})")
    for kind in ("first", "repeated"):
        setup_run, floor_run = best[f"setup {kind}"], best[f"floor {kind}"]
        goal = GOALS[kind]
        for clock in ("wall", "cpu"):
            s, f, w = (getattr(t, clock) for t in (setup_run, floor_run, startup))
            judged = clock == "wall"
            print(f"   {kind:8} {clock:4}  setup {s:7.3f} s  floor {f:7.3f} s  ratio {s / f:5.2f}"
                  f"  without start-up {(s - w) / max(f - w, 1e-3):5.2f}  (goal <= {goal}"
                  f"{'' if judged else ', shown for load'}): "
                  f"{verdict(s / f <= goal) if judged else '-'}")
        if kind == "first":
            print("     the floor receives the package over the same server; beside it, without "
                  "the transfer:")
            for key, what in (("local floor first", "from the archive on the disk"),
                              ("one-pass floor first", "in one pass, from the disk")):
                other = best[key]
                print(f"     floor {what:28} {other.wall:7.3f} s  ratio "
                      f"{setup_run.wall / other.wall:5.2f}  (cpu {other.cpu:.3f} s, ratio "
                      f"{setup_run.cpu / other.cpu:5.2f})")
        else:
            s, f = setup_run.wall, floor_run.wall
            print(f"     the document fetch (one GET over the same server, inside the floor "
                  f"program) {fetch:.3f} s; without it the setup {s - fetch:7.3f} s, ratio "
                  f"{(s - fetch) / f:5.2f}")
        hashed_setup = package.bytes + (package.entry["size"] if kind == "first" else 0)
        print(f"     bounds: Wine start-up {startup.wall:.3f} s of each side; hashing at "
              f"{hash_rate / 1e6:.0f} MB/s: {hashed_setup / hash_rate:.3f} s for each side "
              f"({hashed_setup / 1e6:.1f} MB); the rest is the disk and the file system's "
              f"calls{', the transfer' if kind == 'first' else ''} (and for the setup its "
              f"checks and its record)")
        stages = setup_run.stages()
        if stages:
            print("     setup's stages: " + ", ".join(f"{name} {seconds:.3f} s"
                                                    for name, seconds in stages.items()))
    return best


def cng_sha256_rate(build, env, work) -> float:
    """Bytes per second of CNG's SHA-256 over bytes in memory, the best of
    three, from file_digest_bench (64 MiB)."""
    sample = work / "digest-sample.bin"
    sample.parent.mkdir(parents=True, exist_ok=True)
    sample.write_bytes(b"\0" * 1024)
    best = min(float(run_timed(["wine", str(programs(build) / "file_digest_bench.exe"),
                                windows_path(sample), "sha256", "1"], env)[1].split()[5])
               for _ in range(3))
    return (64 << 20) / best


def steps(package, work, build, env):
    bench = programs(build) / "package_steps_bench.exe"
    steps_dir = fresh(work / "steps")
    _, output = run_timed(["wine", str(bench), windows_path(package.archive),
                           windows_path(steps_dir), VERSION, package.hash], env)
    print(f"   steps inside the setup's code, {package.name}:")
    for line in output.splitlines():
        print("     " + line)
    fresh(steps_dir)


def main():
    build = pathlib.Path(os.environ["ZELTAR_BUILD_DIR"]).resolve()
    if "ZELTAR_BENCH_SETUP" not in os.environ:
        subprocess.run(["cmake", "--build", str(build), "-j", "2", "--target", *TARGETS],
                       check=True, stdout=subprocess.DEVNULL)
    env = dict(os.environ, WINEDEBUG="-all", WINEPREFIX=str(build / "wineprefix"),
               WINEDLLOVERRIDES="mscoree=;mshtml=", ZELTAR_BUILD_DIR=str(build),
               ZELTAR_SOURCE_DIR=str(root))
    # The test prefix: test root certificate and a registered WebView2 runtime.
    subprocess.run(["bash", str(root / "tests" / "support" / "prepare_wine_prefix.sh")],
                   env=env, check=True, stdout=subprocess.DEVNULL)
    # The distribution document is signed with the build's own publisher tool.
    os.environ.setdefault("ZELTAR_HOST_TOOLS_DIR", str(build / "host"))
    configuration = json.loads((build / "keys" / "configuration.json").read_text())
    server_url = urllib.parse.urlsplit(configuration["server"])
    certificates = ensure_test_certificates(build / "certificates")
    key = str(build / "keys" / "distribution.pem")

    data = build / "bench" / "packages"
    work = build / "bench" / f"package-work-{os.getpid()}"
    generator = random.Random(12)
    sets = {"3,200 small files": ("many.zip", many_small_files(generator)),
            "100 MB, 250 files": ("large.zip", few_large_files(generator))}
    only = sys.argv[1:]

    empty = programs(build) / "empty_setup_imports.exe"
    startup = best_of([run_timed(["wine", str(empty)], env)[0] for _ in range(5)])
    print(f"wine start-up and exit of an empty program with the setup's imports: "
          f"{startup.wall:.3f} s wall, {startup.cpu:.3f} s CPU")
    hash_rate = cng_sha256_rate(build, env, work)
    print(f"CNG SHA-256 in memory under this Wine: {hash_rate / 1e6:.0f} MB/s")

    server = DistributionServer(server_url.port, certificates.server, server_url.hostname).start()
    try:
        for name, (file_name, files) in sets.items():
            if only and not any(word in name for word in only):
                continue
            make_archive(data / file_name, files)
            package = Package(name, data / file_name, files, f"{configuration['server']}/files/{file_name}")
            server.reset()
            server.route("/api/v1/distribution", signed_document(
                {"schema": 1, "purpose": "distribution", "launcher": package.entry}, key))
            server.route(f"/files/{file_name}", file_answer(str(package.archive)))
            measure(package, work, build, env, startup, hash_rate,
                    f"{configuration['server']}/api/v1/distribution")
            steps(package, work, build, env)
    finally:
        server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
