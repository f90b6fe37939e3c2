#!/usr/bin/env python3
"""Updates on a player's link: the content benchmark's package over a
simulated link of 50 ms per round trip and 50 Mbit/s shared by every
connection (tools/bench/player_link.py between the setup and nginx, on
loopback), each case beside a fresh installation of the same release over
the same link.

The package is content_update's ~100 MB one with 80 more small files, so
that it holds 400 files of at most 64 KiB. From an installation of its base
(made over the relay without delay or limit), over the link:

  (a) one 1 MiB file changed (the JS bundle rewritten);
  (L) the 400 small files and a third of the larger ones (the 50 MiB file
      aside) rewritten;
  (s1) (a) with one of its chunks answered first by an answer that stops
      after half its body (nginx hands that chunk to a loopback server of
      the benchmark's own), then whole;
  (s3) (a) with that chunk's answer stopping every time: the ZIP after it.

Then a package of 46 MB that nothing compresses (32 assets of 1 MiB and 400
scripts of 2 to 60 kB, random bytes), from a first installation of its base:

  (a46) one asset rewritten;
  (L46) all 400 scripts and a third of the assets rewritten, which the
      update rightly takes the ZIP for.

It prints, per case, the way taken, the requests and connections nginx saw,
the bytes it sent, the times and how the update made the files (linked to
the base version's, copied, written); then the goals with pass or FAIL.
"""
import hashlib
import json
import os
import pathlib
import random
import shutil
import signal
import subprocess
import sys
import time
import zlib

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import content_update as bench  # noqa: E402
from distribution_server import DistributionServer, file_answer, stalled  # noqa: E402
from nginx_server import NginxServer, free_port, passed_on  # noqa: E402
from player_link import LINK_RATE, RTT  # noqa: E402

KIB = 1 << 10
SMALL = 64 * KIB
EXTRA_SMALL = 80
GENERATION = "link1"
INCOMPRESSIBLE_BASE = "2.0.0"
# The longest a stopped answer may hold the update up before it moves on.
STALL_BUDGET = 10  # seconds


class Relay:
    """tools/bench/player_link.py from the setup's configured port to nginx."""

    def __init__(self, listen: int, upstream: int, rtt: float, rate: float):
        self.process = subprocess.Popen(
            [sys.executable, str(pathlib.Path(__file__).with_name("player_link.py")),
             "--listen", str(listen), "--upstream", str(upstream), "--rtt", str(rtt),
             "--rate", str(rate)], stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "listening":
            raise SystemExit("the link relay did not start")

    def stop(self) -> str:
        """Ends the relay; returns what it says it relayed."""
        self.process.send_signal(signal.SIGTERM)
        return self.process.communicate(timeout=30)[0].strip()


def link_files(content, launcher) -> dict:
    files = bench.base_files(content, launcher)
    rng = random.Random(bench.SEED + 50)
    for index in range(EXTRA_SMALL):
        files[f"ui/widgets/widget{index:02}.js"] = content.make("js", rng.randint(1_000, 20_000),
                                                                 rng)
    return files


def large_change(files, content, version, launcher) -> tuple:
    """Every small file and a third of the larger ones rewritten (never the
    package's own required files nor the 50 MiB file); returns the files and
    the names of the larger ones."""
    rng = random.Random(bench.SEED + 60)
    fixed = set(bench.package_files(version, launcher)) | {bench.BIG_FILE}
    small = sorted(n for n in files if n not in fixed and len(files[n]) <= SMALL)
    large = sorted(n for n in files if n not in fixed and len(files[n]) > SMALL)
    chosen = sorted(rng.sample(large, round(len(large) / 3)))
    changed = bench.with_version(files, version, launcher)
    for name in small + chosen:
        changed[name] = content.make(bench.kind_of(name), len(files[name]), rng)
    return changed, small, chosen


def incompressible_files(launcher) -> dict:
    """46 MB that deflate cannot shrink: 32 assets of 1 MiB, 400 scripts."""
    rng = random.Random(bench.SEED + 70)
    files = bench.package_files(INCOMPRESSIBLE_BASE, launcher)
    for index in range(32):
        files[f"assets/pack-{index:02}.bin"] = rng.randbytes(bench.MIB)
    for index in range(400):
        files[f"scripts/group{index // 50}/script{index:03}.js"] = rng.randbytes(
            rng.randint(2_000, 60_000))
    return files


def rewritten(files, names, version, launcher, seed) -> dict:
    """`files` as `version` with `names` rewritten in random bytes."""
    rng = random.Random(seed)
    changed = bench.with_version(files, version, launcher)
    for name in names:
        changed[name] = rng.randbytes(len(files[name]))
    return changed


def started(request) -> float:
    return request["msec"] - request["request_time"]


def attempts(run, path) -> list:
    """The run's requests for `path`, by when they began."""
    return sorted((r for r in run.requests if r["uri"] == path), key=started)


def main():
    tools = bench.bench_tools()
    work = tools.build / "bench" / "content-update-link"
    packages = tools.build / "bench" / "content-packages"
    began = time.monotonic()
    content = bench.Content(bench.SEED)
    base_tree = link_files(content, tools.launcher)
    tag = hashlib.sha256(tools.launcher.read_bytes()).hexdigest()[:8]

    def release(version, tree, case):
        return bench.Release(version, tree, bench.write_archive(
            packages / f"{GENERATION}-{tag}-{case}-{version}.zip", tree))

    base = release("1.0.0", base_tree, "base")
    one_file = release("1.1.0", bench.rewrite_bundle(base_tree, content, "1.1.0", tools.launcher,
                                                     bench.SEED + 1), "a")
    large_tree, small_names, large_names = large_change(base_tree, content, "1.2.0",
                                                        tools.launcher)
    large = release("1.2.0", large_tree, "L")
    assert len(small_names) == 400, len(small_names)
    dense_tree = incompressible_files(tools.launcher)
    dense = release(INCOMPRESSIBLE_BASE, dense_tree, "i")
    assets = sorted(n for n in dense_tree if n.startswith("assets/"))
    scripts = sorted(n for n in dense_tree if n.startswith("scripts/"))
    dense_one = release("2.1.0", rewritten(dense_tree, assets[:1], "2.1.0", tools.launcher,
                                           bench.SEED + 71), "i")
    dense_large = release("2.2.0", rewritten(dense_tree, scripts + assets[::3], "2.2.0",
                                             tools.launcher, bench.SEED + 72), "i")

    www = work / "www"
    shutil.rmtree(work, ignore_errors=True)
    www.mkdir(parents=True)
    for item in (base, one_file, large, dense, dense_one, dense_large):
        bench.publish(tools, item, www)
    prepared = time.monotonic() - began
    manifest = json.loads(zlib.decompress(
        (www / one_file.report["content"]["manifest"]).read_bytes(), wbits=-15))
    base_manifest = json.loads(zlib.decompress(
        (www / base.report["content"]["manifest"]).read_bytes(), wbits=-15))
    old_chunks = {c["hash"] for f in base_manifest["files"] for c in f["chunks"]}
    stopping = next(c for f in manifest["files"] if f["name"] == bench.BUNDLE
                    for c in f["chunks"] if c["hash"] not in old_chunks)["hash"]
    stopping_path = f"/chunks/{stopping}.deflate"

    nginx = NginxServer(work / "nginx", www, tools.certificates, free_port())
    upstream = DistributionServer(free_port(), None)
    relay = None
    results, relayed = {}, []
    try:
        nginx.start()
        upstream.start()

        def linked(rtt, rate):
            nonlocal relay
            if relay is not None:
                relayed.append(relay.stop())
            relay = Relay(tools.server.port, nginx.port, rtt, rate)

        def run(install_dir, item, what, start_from=None):
            done = bench.Run(tools.setup, install_dir, tools.env, nginx)
            problems = bench.installed_tree_problems(install_dir, item)
            if problems:
                raise SystemExit(f"{what}: the installed tree is wrong: {problems[:5]}")
            if start_from is not None:
                done.ways = bench.file_ways(install_dir, start_from, item)
            shutil.rmtree(install_dir, ignore_errors=True)
            return done

        # The base installations, made once without delay or limit, as a
        # player's first installation.
        linked(0, 0)
        templates = {}
        for item in (base, dense):
            templates[item.version] = work / "installations" / f"base-{item.version}"
            bench.serve(www, item)
            bench.Run(tools.setup, templates[item.version], tools.env, nginx)
            if bench.installed_tree_problems(templates[item.version], item):
                raise SystemExit(f"the installation of {item.version} is wrong")

        def update(name, item, start_from=base):
            directory = work / "installations" / name
            bench.copy_installation(templates[start_from.version], directory)
            return run(directory, item, name, start_from)

        linked(RTT, LINK_RATE)
        for name, item, start_from in (("a", one_file, base), ("L", large, base),
                                       ("a46", dense_one, dense), ("L46", dense_large, dense)):
            bench.serve(www, item)
            results[name] = (update(name, item, start_from),
                             run(work / "installations" / f"fresh-{name}", item, f"fresh {name}"))
        bench.serve(www, one_file)
        stored = (www / "chunks" / f"{stopping}.deflate").read_bytes()
        for name, answers in (("s1", [stalled(stored), file_answer(stored)]),
                              ("s3", [stalled(stored)])):
            upstream.reset()
            upstream.route(stopping_path, *answers)
            nginx.set_locations(passed_on(stopping_path, upstream.port))
            results[name] = (update(name, one_file), None)
        nginx.set_locations("")
    finally:
        if relay is not None:
            relayed.append(relay.stop())
        upstream.stop()
        nginx.stop()
        if not os.environ.get("ZELTAR_BENCH_KEEP"):
            shutil.rmtree(work, ignore_errors=True)

    report(base, one_file, large, small_names, large_names, stopping_path, results, prepared,
           relayed, dense)


def report(base, one_file, large, small_names, large_names, stopping_path, results, prepared,
           relayed, dense):
    print(f"package: {len(base.files)} files ({len(small_names)} of at most 64 KiB), "
          f"{sum(len(d) for d in base.files.values()) / 1e6:.1f} MB unpacked, ZIP "
          f"{base.zip_size / 1e6:.1f} MB; link: {RTT * 1000:.0f} ms per round trip, "
          f"{LINK_RATE * 8 / 1e6:.0f} Mbit/s shared (tools/bench/player_link.py); "
          f"generating and publishing {prepared:.1f} s")
    print(f"  (L) changes {len(small_names)} small files, "
          f"{sum(len(large.files[n]) for n in small_names) / 1e6:.2f} MB, and {len(large_names)} "
          f"larger ones, {sum(len(large.files[n]) for n in large_names) / 1e6:.2f} MB")
    print(f"  (a46, L46) {len(dense.files)} files, "
          f"{sum(len(d) for d in dense.files.values()) / 1e6:.1f} MB unpacked, ZIP "
          f"{dense.zip_size / 1e6:.1f} MB")
    print(f"  {'case':4} {'path':18} {'reqs':>5} {'conn':>4} {'bytes':>11} {'wall':>7} {'run':>7}"
          f" | {'fresh bytes':>11} {'wall':>7} {'run':>7} | linked copied written")
    for name, (update, fresh) in results.items():
        line = (f"  {name:4} {update.path():18} {len(update.package_requests()):5} "
                f"{update.connections():4} {bench.megabytes(update.bytes())} {update.wall:6.2f}s "
                f"{update.run():6.2f}s")
        if fresh is not None:
            line += (f" | {bench.megabytes(fresh.bytes())} {fresh.wall:6.2f}s "
                     f"{fresh.run():6.2f}s")
        else:
            line += " " * 33
        ways = update.ways
        line += f" | {ways['linked']:6} {ways['copied']:6} {ways['written']:7}"
        print(line)
    print(f"  the relay: {'; '.join(relayed)}")
    print()

    print("goals on the link")
    update_a, fresh_a = results["a"]
    print(f"  (a) one 1 MiB file: {update_a.wall:.2f} s <= a quarter of the fresh installation's "
          f"{fresh_a.wall:.2f} s / 4 = {fresh_a.wall / 4:.2f} s: "
          f"{bench.verdict(update_a.wall <= fresh_a.wall / 4)}")
    update_l, fresh_l = results["L"]
    print(f"  (L) the large change: {update_l.wall:.2f} s <= the fresh installation's "
          f"{fresh_l.wall:.2f} s + 10 % = {fresh_l.wall * 1.1:.2f} s: "
          f"{bench.verdict(update_l.wall <= fresh_l.wall * 1.1)}  (way: {update_l.path()})")
    once, _ = results["s1"]
    first, again = (attempts(once, stopping_path) + [None, None])[:2]
    cost = started(again) - started(first) if again else float("inf")
    print(f"  (s1) the stopped answer asked for again {cost:.2f} s after it began (update "
          f"{once.wall:.2f} s, {once.wall - update_a.wall:+.2f} s against (a)) <= "
          f"{STALL_BUDGET} s: {bench.verdict(cost <= STALL_BUDGET)}")
    update_a46, fresh_a46 = results["a46"]
    print(f"  (a46) one 1 MiB asset of 46 MB: {update_a46.wall:.2f} s <= a quarter of the fresh "
          f"installation's {fresh_a46.wall:.2f} s / 4 = {fresh_a46.wall / 4:.2f} s: "
          f"{bench.verdict(update_a46.wall <= fresh_a46.wall / 4)}  (way: {update_a46.path()})")
    update_l46, fresh_l46 = results["L46"]
    print(f"  (L46) the large change: {update_l46.wall:.2f} s <= the fresh installation's "
          f"{fresh_l46.wall:.2f} s + 5 % = {fresh_l46.wall * 1.05:.2f} s: "
          f"{bench.verdict(update_l46.wall <= fresh_l46.wall * 1.05)}  (way: {update_l46.path()})")
    every, _ = results["s3"]
    tried = attempts(every, stopping_path)
    archives = [r for r in every.requests if bench.request_kind(r["uri"]) == "zip"]
    cost = started(archives[0]) - started(tried[0]) if tried and archives else float("inf")
    print(f"  (s3) stopping every time: {len(tried)} attempts, the ZIP asked for {cost:.2f} s "
          f"after the first began (update {every.wall:.2f} s) <= {STALL_BUDGET} s: "
          f"{bench.verdict(cost <= STALL_BUDGET)}")

if __name__ == "__main__":
    main()
