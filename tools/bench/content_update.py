#!/usr/bin/env python3
"""Updates that fetch only the changed content, against the full package.

A generated launcher package of about 100 MB and a few hundred files of
mixed kinds (compressible JS and JSON, incompressible assets, one 50 MiB
file, a few 1 MiB files, many small ones; the same bytes from the same seed)
is published as successive releases with the real `zeltar-publish release`
into one site that nginx serves over HTTPS on loopback. Each case starts
from an installation of its base version in a directory of its own (made by
a first installation, as a player's is) and measures the setup's update to
the case's target version:

  (a) one 1 MiB file changed (a JS bundle, rewritten);
  (b) 4 KiB inserted near the start of the 50 MiB file;
  (c) a tenth of the files changed (small ones rewritten, larger ones with
      4 KiB rewritten in place);
  (d) a release line v1..v6 in which every release rewrites the same bundle:
      v5 -> v6 against v1 -> v6.

Every case runs with nginx unlimited and with `limit_rate` at 50 Mbit/s
(6.25 MB/s, a player's link), beside a first installation of the same target
version (the full ZIP). Bytes come from nginx's access log ($bytes_sent with
headers, $body_bytes_sent without), per request kind. The setup's own cost
apart from the transfer is its wall time less Wine's start-up and less the
span of its package requests as nginx saw them (first start to last end):
for the update that is reading and hashing local bytes, assembling and
verifying the new tree; for the full installation hashing the archive,
extraction and verification. The progress lines' arrival times are printed
beside it.

Each installation is checked against the fixture's own files before its
figures count. The generated ZIPs are kept in the build tree between runs;
ZELTAR_BENCH_KEEP=1 keeps the installations and the site too."""
import hashlib
import json
import ntpath
import os
import pathlib
import random
import shutil
import subprocess
import sys
import time
import types
import urllib.parse
import zipfile
import zlib

root = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(root / "tests" / "support"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from nginx_server import NginxServer  # noqa: E402
from player_link import LINK_RATE  # noqa: E402
from sample_release import package_files  # noqa: E402
from test_certificates import ensure_test_certificates  # noqa: E402
from wine_paths import windows_path  # noqa: E402

KIB = 1 << 10
MIB = 1 << 20
SEED = 21
# Part of the cached packages' names: change it when the generator changes.
GENERATION = "g1"
BIG_FILE = "game/world.pak"
BUNDLE = "ui/bundles/app.js"
BASE = "1.0.0"
LINE = ["1.0.0", "1.0.1", "1.0.2", "1.0.3", "1.0.4", "1.0.5"]  # v1..v6 of case (d)


# ---------------------------------------------------------------- the package

def words(rng: random.Random, count: int) -> list:
    letters = "abcdefghijklmnopqrstuvwxyz"
    return ["".join(rng.choice(letters) for _ in range(rng.randint(2, 10))) for _ in range(count)]


class Content:
    """Bytes of a given kind and size from a generator: text made of a
    vocabulary (deflate takes it to about a third) or random bytes."""

    def __init__(self, seed):
        rng = random.Random(seed)
        self.vocabulary = words(rng, 3000)
        self.keys = words(rng, 60)

    def make(self, kind: str, size: int, rng: random.Random) -> bytes:
        if kind == "binary":
            return rng.randbytes(size)
        out, length = [], 0
        while length < size:
            if kind == "json":
                key = rng.choice(self.keys)
                value = " ".join(rng.choices(self.vocabulary, k=rng.randint(1, 6)))
                line = f'  "{key}{rng.randint(0, 999)}": "{value}",\n'
            else:
                names = rng.choices(self.vocabulary, k=rng.randint(3, 12))
                line = (f"export function {names[0]}({', '.join(names[1:3])}) "
                        f"{{ return {' + '.join(names[3:])}; }}\n")
            out.append(line)
            length += len(line)
        return "".join(out).encode()[:size]


def kind_of(name: str) -> str:
    if name.endswith((".js", ".css", ".html")):
        return "js"
    if name.endswith(".json"):
        return "json"
    return "binary"


def base_files(content: Content, launcher: pathlib.Path) -> dict:
    """Name -> bytes of the base release: about 100 MB in some 400 files."""
    rng = random.Random(SEED)
    files = package_files(BASE, launcher)
    files[BIG_FILE] = rng.randbytes(50 * MIB)
    for name in (BUNDLE, "ui/bundles/vendor.js", "ui/locales/all.json",
                 "assets/atlas-0.bin", "assets/atlas-1.bin", "assets/atlas-2.bin"):
        files[name] = content.make(kind_of(name), MIB, rng)
    for index in range(35):
        files[f"assets/audio/track-{index:02}.ogg"] = rng.randbytes(rng.randint(300_000, 800_000))
        files[f"data/levels/level-{index:02}.json"] = content.make(
            "json", rng.randint(300_000, 800_000), rng)
    for index in range(160):
        files[f"ui/modules/group{index // 20}/module{index:03}.js"] = content.make(
            "js", rng.randint(1_000, 20_000), rng)
    for index in range(40):
        files[f"ui/locales/strings/{index:02}.json"] = content.make(
            "json", rng.randint(2_000, 12_000), rng)
    for index in range(120):
        files[f"assets/icons/icon-{index:03}.png"] = rng.randbytes(rng.randint(1_000, 16_000))
    return files


def with_version(files: dict, version: str, launcher: pathlib.Path) -> dict:
    changed = dict(files)
    changed.update({name: data for name, data in package_files(version, launcher).items()
                    if name == "launcher-release.json"})
    return changed


def rewrite_bundle(files, content, version, launcher, seed) -> dict:
    changed = with_version(files, version, launcher)
    changed[BUNDLE] = content.make("js", MIB, random.Random(seed))
    return changed


def insert_into_big_file(files, version, launcher) -> dict:
    changed = with_version(files, version, launcher)
    data = files[BIG_FILE]
    at = MIB + 12_345
    changed[BIG_FILE] = data[:at] + random.Random(SEED + 2).randbytes(4 * KIB) + data[at:]
    return changed


def change_a_tenth(files, content, version, launcher) -> tuple:
    """Changes a tenth of the files (never the package's own required files
    or the 50 MiB file, which (b) covers); returns the files and the names."""
    rng = random.Random(SEED + 3)
    fixed = set(package_files(version, launcher)) | {BIG_FILE}
    candidates = sorted(name for name in files if name not in fixed)
    chosen = sorted(rng.sample(candidates, round(len(files) / 10)))
    changed = with_version(files, version, launcher)
    for name in chosen:
        data = files[name]
        if len(data) <= 64 * KIB:
            changed[name] = content.make(kind_of(name), len(data), rng)
        else:
            at = rng.randrange(0, len(data) - 4 * KIB)
            changed[name] = data[:at] + content.make(kind_of(name), 4 * KIB, rng) + data[at + 4 * KIB:]
    return changed, chosen


def write_archive(path: pathlib.Path, files: dict) -> pathlib.Path:
    if path.exists():
        return path
    path.parent.mkdir(parents=True, exist_ok=True)
    temporary = path.with_suffix(".tmp")
    with zipfile.ZipFile(temporary, "w", zipfile.ZIP_DEFLATED) as out:
        for name, data in files.items():
            out.writestr(name, data)
    temporary.replace(path)
    return path


class Release:
    def __init__(self, version, files, archive):
        self.version = version
        self.files = files
        self.archive = archive
        self.zip_size = archive.stat().st_size
        with zipfile.ZipFile(archive) as package:
            self.compressed = {info.filename: info.compress_size for info in package.infolist()}
        self.document = b""
        self.report = {}


# ---------------------------------------------------------------- runs

class Run:
    """One silent setup run: wall time, arrival time of each progress line,
    and nginx's log of its requests."""

    def __init__(self, setup, install_dir, env, nginx):
        nginx.clear_access_log()
        self.epoch = time.time()
        start = time.monotonic()
        process = subprocess.Popen(
            ["wine", str(setup), "--silent", "--no-shortcuts", "--install-dir",
             windows_path(install_dir)], env=env, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL)
        self.lines = []
        for line in process.stdout:
            self.lines.append((time.monotonic() - start, json.loads(line)))
        code = process.wait()
        self.wall = time.monotonic() - start
        if code != 0:
            raise SystemExit(f"setup failed ({code}) in {install_dir}: {self.lines[-3:]}")
        self.requests = nginx.access_log()

    def of(self, kind):
        return [r for r in self.requests if request_kind(r["uri"]) == kind]

    def package_requests(self):
        return [r for r in self.requests if request_kind(r["uri"]) in ("zip", "manifest", "chunk")]

    def bytes(self, kinds=("zip", "manifest", "chunk"), field="bytes"):
        return sum(r[field] for r in self.requests if request_kind(r["uri"]) in kinds)

    def transfer_span(self):
        """From the first package request's start to the last one's end, as
        nginx logged them, within the run's progress lines (nginx's start of a
        throttled request was seen, rarely, seconds before the process)."""
        requests = self.package_requests()
        if not requests:
            return 0.0
        first = self.epoch + self.lines[0][0]
        last = self.epoch + self.lines[-1][0]
        start = max(first, min(r["msec"] - r["request_time"] for r in requests))
        end = min(last, max(r["msec"] for r in requests))
        return max(0.0, end - start)

    def run(self):
        """From the first progress line to the last: the process's start-up
        (Wine's, and the network's setting up) apart."""
        return self.lines[-1][0] - self.lines[0][0]

    def own(self):
        return self.run() - self.transfer_span()

    def connections(self):
        return len({r["connection"] for r in self.package_requests()})

    def path(self):
        kinds = {request_kind(r["uri"]) for r in self.requests}
        if "zip" in kinds:
            return "ZIP after manifest" if "manifest" in kinds else "ZIP"
        return "chunks" if "manifest" in kinds else "nothing fetched"

    def phases(self):
        times = [at for at, e in self.lines if e.get("label", "").startswith("Скачиваем")]
        if not times:
            return 0.0, 0.0, self.run()
        return (times[0] - self.lines[0][0], times[-1] - times[0],
                self.lines[-1][0] - times[-1])

    def download_count(self):
        """done and total of the last download progress line."""
        counts = [(e["done"], e["total"]) for _, e in self.lines
                  if e.get("label", "").startswith("Скачиваем")]
        return counts[-1] if counts else (0, 0)

    def stages(self):
        """Each label's first and last arrival, in order of first arrival."""
        seen = {}
        for at, event in self.lines:
            label = event.get("label") or event.get("message", "")
            first, _ = seen.get(label, (at, at))
            seen[label] = (first, at)
        return seen


def request_kind(uri: str) -> str:
    path = urllib.parse.urlsplit(uri).path
    if path.startswith("/api/"):
        return "document"
    if path.startswith("/chunks/"):
        return "chunk"
    if path.startswith("/files/") and path.endswith(".json.deflate"):
        return "manifest"
    if path.startswith("/files/") and path.endswith(".zip"):
        return "zip"
    return "other"


def installed_tree_problems(install_dir: pathlib.Path, release: Release) -> list:
    """Differences between the recorded installation and the release's files."""
    record = json.loads((install_dir / "installation.json").read_text(encoding="utf-8"))
    if record.get("version") != release.version:
        return [f"installation.json names {record.get('version')}, not {release.version}"]
    folder = install_dir / "versions" / ntpath.basename(ntpath.dirname(record["executable"]))
    problems = []
    for name, data in release.files.items():
        path = folder / name
        if not path.is_file():
            problems.append(f"{name} missing")
        elif path.stat().st_size != len(data) or \
                hashlib.sha256(path.read_bytes()).digest() != hashlib.sha256(data).digest():
            problems.append(f"{name} differs")
    return problems


def copy_installation(source: pathlib.Path, target: pathlib.Path):
    shutil.rmtree(target, ignore_errors=True)
    subprocess.run(["cp", "-a", str(source), str(target)], check=True)
    record = target / "installation.json"
    text = record.read_text(encoding="utf-8")
    old, new = (json.dumps(windows_path(p))[1:-1] for p in (source, target))
    if old.lower() not in text.lower():
        raise SystemExit(f"{record} does not name {old}: {text}")
    start = text.lower().index(old.lower())
    record.write_text(text[:start] + new + text[start + len(old):], encoding="utf-8")


# ---------------------------------------------------------------- report

def megabytes(count) -> str:
    return f"{count / 1e6:8.2f} MB"


def verdict(ok: bool) -> str:
    return "pass" if ok else "FAIL"


def bench_tools() -> types.SimpleNamespace:
    """Builds what the benchmark runs, prepares the Wine prefix, and names
    the programs, keys and settings of the test build."""
    build = pathlib.Path(os.environ["ZELTAR_BUILD_DIR"]).resolve()
    subprocess.run(["cmake", "--build", str(build), "-j", "2", "--target", "zeltar_setup",
                    "sample_launcher", "startup_probe", "signed_programs",
                    "install_root_certificate"],
                   check=True, stdout=subprocess.DEVNULL)
    env = dict(os.environ, WINEDEBUG="-all", WINEPREFIX=str(build / "wineprefix"),
               WINEDLLOVERRIDES="mscoree=;mshtml=", ZELTAR_BUILD_DIR=str(build),
               ZELTAR_SOURCE_DIR=str(root))
    subprocess.run(["bash", str(root / "tests" / "support" / "prepare_wine_prefix.sh")],
                   env=env, check=True, stdout=subprocess.DEVNULL)
    programs = build / "test-programs"
    configuration = json.loads((build / "keys" / "configuration.json").read_text())
    return types.SimpleNamespace(
        build=build, env=env, setup=build / "ZELTAR Setup.exe", programs=programs,
        launcher=programs / "sample_launcher.exe", configuration=configuration,
        server=urllib.parse.urlsplit(configuration["server"]),
        certificates=ensure_test_certificates(build / "certificates"),
        key=build / "keys" / "distribution.pem",
        tool=pathlib.Path(os.environ.get("ZELTAR_HOST_TOOLS_DIR", build / "host"))
        / "zeltar-publish",
        webview2=build / "signed-programs" / "signed.exe")


def publish(tools, item: Release, www: pathlib.Path) -> float:
    """Publishes `item` into the site `www` with `zeltar-publish release`,
    keeping its report and document; returns the seconds it took."""
    began = time.monotonic()
    done = subprocess.run([str(tools.tool), "release", "--json", "--package", str(item.archive),
                           "--version", item.version, "--webview2", str(tools.webview2),
                           "--key", str(tools.key), "--base-url", tools.configuration["server"],
                           "--out", str(www)], capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"zeltar-publish release {item.version}: {done.stdout}{done.stderr}")
    item.report = json.loads(done.stdout)
    item.document = (www / "api" / "v1" / "distribution").read_bytes()
    return time.monotonic() - began


def serve(www: pathlib.Path, item: Release):
    """Makes item's document the one the site serves, in one rename."""
    document = www / "api" / "v1" / "distribution"
    document.with_suffix(".tmp").write_bytes(item.document)
    document.with_suffix(".tmp").replace(document)


def main():
    tools = bench_tools()
    build, env, setup, programs = tools.build, tools.env, tools.setup, tools.programs
    launcher, server, certificates = tools.launcher, tools.server, tools.certificates
    work = build / "bench" / "content-update"
    packages = build / "bench" / "content-packages"

    # The releases, generated once (the ZIPs are kept between runs).
    started = time.monotonic()
    content = Content(SEED)
    files = base_files(content, launcher)
    launcher_tag = hashlib.sha256(launcher.read_bytes()).hexdigest()[:8]

    def release(version, tree, tag):
        return Release(version, tree, write_archive(
            packages / f"{GENERATION}-{launcher_tag}-{tag}-{version}.zip", tree))

    base = release(BASE, files, "base")
    one_file = release("1.1.0", rewrite_bundle(files, content, "1.1.0", launcher, SEED + 1), "a")
    inserted = release("1.2.0", insert_into_big_file(files, "1.2.0", launcher), "b")
    tenth_files, tenth_names = change_a_tenth(files, content, "1.3.0", launcher)
    tenth = release("1.3.0", tenth_files, "c")
    line = [base]
    for number, version in enumerate(LINE[1:], start=2):
        line.append(release(version, rewrite_bundle(line[-1].files, content, version, launcher,
                                                    SEED + 100 + number), "d"))
    generated = time.monotonic() - started

    # Published in this order, so that every target's document is newer
    # than the one its base installation accepted.
    www = work / "www"
    shutil.rmtree(work, ignore_errors=True)
    www.mkdir(parents=True)
    publish_seconds = {}
    for item in [base, one_file, inserted, tenth, *line[1:]]:
        publish_seconds[item.version] = publish(tools, item, www)

    manifest_sizes = {}
    for item in [base, one_file, inserted, tenth, *line[1:]]:
        manifest = www / item.report["content"]["manifest"]
        manifest_sizes[item.version] = manifest.stat().st_size
    chunking = json.loads(zlib.decompress((www / base.report["content"]["manifest"]).read_bytes(),
                                          wbits=-15))["chunking"]

    cases = [
        ("a", "one 1 MiB file changed", base, one_file),
        ("b", "4 KiB inserted near the start of the 50 MiB file", base, inserted),
        ("c", f"a tenth of the files changed ({len(tenth_names)})", base, tenth),
        ("d1", "v1 -> v6 (five versions back)", line[0], line[5]),
        ("d5", "v5 -> v6 (the previous version)", line[4], line[5]),
    ]
    nginx = NginxServer(work / "nginx", www, certificates, server.port)
    nginx.start()
    results = {}
    try:
        probe = programs / "startup_probe.exe"
        subprocess.run(["wine", str(probe)], env=env, check=True)
        startup_runs = []
        for _ in range(3):
            began = time.monotonic()
            subprocess.run(["wine", str(probe)], env=env, check=True)
            startup_runs.append(time.monotonic() - began)
        startup = min(startup_runs)

        def checked(run, install_dir, item, what):
            problems = installed_tree_problems(install_dir, item)
            if problems:
                raise SystemExit(f"{what}: the installed tree is wrong: {problems[:5]}")
            shutil.rmtree(install_dir, ignore_errors=True)
            return run

        # One first installation of each base version; every case starts
        # from a copy of it (installation.json follows the copy's path).
        templates = {}
        for _, _, start_from, _ in cases:
            if start_from.version not in templates:
                directory = work / "installations" / f"base-{start_from.version}"
                serve(www, start_from)
                Run(setup, directory, env, nginx)
                if installed_tree_problems(directory, start_from):
                    raise SystemExit(f"the installation of {start_from.version} is wrong")
                templates[start_from.version] = directory
        prepared = {}
        for rate in ("unlimited", "50 Mbit/s"):
            for name, _, start_from, _ in cases:
                directory = work / "installations" / f"{name}-{rate.split()[0]}"
                copy_installation(templates[start_from.version], directory)
                prepared[name, rate] = directory

        for rate in ("unlimited", "50 Mbit/s"):
            if rate != "unlimited":
                nginx.set_locations(f"limit_rate {LINK_RATE};")
            full_done = {}
            for name, _, _, target in cases:
                serve(www, target)
                if target.version not in full_done:
                    fresh = work / "installations" / f"full-{target.version}"
                    shutil.rmtree(fresh, ignore_errors=True)
                    full_done[target.version] = checked(Run(setup, fresh, env, nginx), fresh,
                                                        target, f"full {target.version} {rate}")
                directory = prepared[name, rate]
                update = Run(setup, directory, env, nginx)
                results[name, rate] = (checked(update, directory, target, f"{name} {rate}"),
                                       full_done[target.version])
    finally:
        nginx.stop()
        if not os.environ.get("ZELTAR_BENCH_KEEP"):
            shutil.rmtree(work, ignore_errors=True)

    # ------------------------------------------------------------ figures
    unpacked = sum(len(d) for d in base.files.values())
    print(f"package: {len(base.files)} files, {unpacked / 1e6:.1f} MB unpacked, ZIP "
          f"{base.zip_size / 1e6:.1f} MB; chunking {chunking}; nginx HTTPS on loopback; "
          f"one round each")
    print(f"generating the packages {generated:.1f} s; Wine start-up (empty program with the "
          f"setup's imports) {startup:.3f} s")
    print("publishing (zeltar-publish release, native, into an empty site in this order):")
    for item in [base, one_file, inserted, tenth, *line[1:]]:
        report = item.report["content"]
        print(f"  {item.version}  {publish_seconds[item.version]:6.2f} s  chunks added "
              f"{report['chunks_added']:5} ({report['stored_bytes_added'] / 1e6:7.2f} MB), reused "
              f"{report['chunks_reused']:5}  manifest {manifest_sizes[item.version] / 1e3:6.1f} kB")
    print()
    print("bytes: manifest + chunks (or ZIP) with headers, as nginx sent them; the document "
          "apart")
    print("wall: the whole run; run: first progress line to the last (without the process's "
          "start-up); own: run less the transfer span")
    print(f"  {'case':4} {'link':10} {'path':8} {'reqs':>5} {'conn':>4} {'bytes':>11} "
          f"{'wall':>7} {'run':>7} {'transfer':>8} {'own':>7} | {'full bytes':>11} "
          f"{'wall':>7} {'run':>7} {'own':>7}")
    for rate in ("unlimited", "50 Mbit/s"):
        for name, title, _, target in cases:
            update, full = results[name, rate]
            print(f"  {name:4} {rate:10} {update.path():8} {len(update.package_requests()):5} "
                  f"{update.connections():4} {megabytes(update.bytes())} {update.wall:6.2f}s "
                  f"{update.run():6.2f}s {update.transfer_span():7.2f}s {update.own():6.2f}s | "
                  f"{megabytes(full.bytes())} {full.wall:6.2f}s {full.run():6.2f}s "
                  f"{full.own():6.2f}s")
    print("  transfer: the span of the package requests in nginx's log, first start to last end")
    for name, title, _, _ in cases:
        print(f"  {name:4} {title}")
    print()

    print("goals")
    update_a, full_a = results["a", "unlimited"]
    limit_a = one_file.compressed[BUNDLE] + 200_000
    print(f"  (a) bytes {update_a.bytes():,} (manifest {update_a.bytes(('manifest',)):,}, chunks "
          f"{update_a.bytes(('chunk',)):,}) <= changed file's compressed size "
          f"{one_file.compressed[BUNDLE]:,} + 200,000 = {limit_a:,}: "
          f"{verdict(update_a.bytes() <= limit_a)}")
    slow_a, slow_full_a = results["a", "50 Mbit/s"]
    print(f"  (a) time at 50 Mbit/s {slow_a.wall:.2f} s <= a quarter of the full installation's "
          f"{slow_full_a.wall:.2f} s / 4 = {slow_full_a.wall / 4:.2f} s: "
          f"{verdict(slow_a.wall <= slow_full_a.wall / 4)}  (first to last progress line "
          f"{slow_a.run():.2f} s vs {slow_full_a.run() / 4:.2f} s: "
          f"{verdict(slow_a.run() <= slow_full_a.run() / 4)})")
    if slow_a.connections() > 1:
        # nginx limits each connection, a player's link limits them together.
        print(f"      the update used {slow_a.connections()} connections; at one shared "
              f"50 Mbit/s link its run would take about "
              f"{slow_a.own() + slow_a.bytes() / LINK_RATE:.2f} s")
    # The setup's own work apart from the transfer: first progress line to
    # the last, less the span of the package requests. Shown, not judged: the
    # goal for it belongs to updates that link unchanged files.
    print(f"  (a) own work apart from the transfer {update_a.own():.2f} s, a first "
          f"installation's {full_a.own():.2f} s: {update_a.own() / full_a.own():.2f} of it "
          f"(shown, no goal here)")
    for who, run in (("update", update_a), ("full", full_a)):
        connect, download, after = run.phases()
        print(f"      {who:6} before the transfer {connect:5.2f} s (document, manifest, local "
              f"search, plan), transfer span {run.transfer_span():5.2f} s, after the last "
              f"download line {after:5.2f} s ({'assembly' if who == 'update' else 'extraction'}"
              f", verification, receipt)")
    update_b, _ = results["b", "unlimited"]
    chunks_b = update_b.of("chunk")
    limit_b = update_b.bytes(("manifest",)) + 4 * chunking["maximum"] + 1_000
    print(f"  (b) bytes {update_b.bytes():,} in {len(chunks_b)} chunks <= manifest "
          f"{update_b.bytes(('manifest',)):,} + 4 chunks of at most {chunking['maximum']:,} "
          f"+ 1,000 for the version file = {limit_b:,}: {verdict(update_b.bytes() <= limit_b)}")
    far_run, near_run = results["d1", "unlimited"][0], results["d5", "unlimited"][0]
    far, near = far_run.bytes(), near_run.bytes()
    # Two full ZIPs are equal too: the goal is about updates through chunks.
    through_chunks = far_run.path() == near_run.path() == "chunks"
    print(f"  (d) v1 -> v6 {far:,} bytes, v5 -> v6 {near:,} bytes, differ by "
          f"{abs(far - near) / max(near, 1):.1%} <= 10 %, both through chunks: "
          f"{verdict(through_chunks and abs(far - near) <= near / 10)}")
    print()
    print("stages from the progress lines (unlimited): connect = first line to the first "
          "download line (document, manifest, plan); download; after = the last download line "
          "to the last line (update: assembly, verification, receipt; full: the archive's "
          "digest, extraction, verification, receipt)")
    for name, _, _, _ in cases:
        for who, run in zip(("update", "full"), results[name, "unlimited"]):
            connect, download, after = run.phases()
            print(f"  {name:3} {who:6} connect {connect:5.2f} s  download {download:5.2f} s  "
                  f"after {after:5.2f} s")
    print()
    print("what each update fetched (unlimited), body bytes; the progress lines' last count")
    for name, _, _, _ in cases:
        update, _ = results[name, "unlimited"]
        headers = update.bytes(("chunk",)) - update.bytes(("chunk",), "sent")
        done, total = update.download_count()
        print(f"  {name:3} manifest {update.bytes(('manifest',), 'sent'):,}, "
              f"{len(update.of('chunk'))} chunks {update.bytes(('chunk',), 'sent'):,} "
              f"(+{headers:,} in headers), ZIP {update.bytes(('zip',), 'sent'):,}; "
              f"progress {done:,} of {total:,}")
    print()
    print("for reference: what the changed files weigh in the target's ZIP")
    print(f"  (a) {BUNDLE} {one_file.compressed[BUNDLE]:,} bytes compressed")
    print(f"  (c) {len(tenth_names)} files, {sum(len(tenth.files[n]) for n in tenth_names):,} "
          f"bytes, {sum(tenth.compressed[n] for n in tenth_names):,} compressed")
    print()
    print("progress lines (first - last arrival, s), unlimited")
    for name, _, _, target in cases:
        update, full = results[name, "unlimited"]
        for who, run in (("update", update), ("full", full)):
            stages = ";  ".join(f"{label[:28]} {first:.2f}-{last:.2f}"
                                for label, (first, last) in run.stages().items())
            print(f"  {name:3} {who:6} {stages}")


if __name__ == "__main__":
    main()
