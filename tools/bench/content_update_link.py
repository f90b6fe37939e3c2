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

It prints, per case, the way taken, the requests and connections nginx saw,
the bytes it sent, and the times; then the goals with pass or FAIL.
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

    www = work / "www"
    shutil.rmtree(work, ignore_errors=True)
    www.mkdir(parents=True)
    for item in (base, one_file, large):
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

        def run(install_dir, item, what):
            done = bench.Run(tools.setup, install_dir, tools.env, nginx)
            problems = bench.installed_tree_problems(install_dir, item)
            if problems:
                raise SystemExit(f"{what}: the installed tree is wrong: {problems[:5]}")
            shutil.rmtree(install_dir, ignore_errors=True)
            return done

        # The base installation, made once without delay or limit.
        linked(0, 0)
        template = work / "installations" / "base"
        bench.serve(www, base)
        bench.Run(tools.setup, template, tools.env, nginx)
        if bench.installed_tree_problems(template, base):
            raise SystemExit("the base installation is wrong")

        def update(name, item):
            directory = work / "installations" / name
            bench.copy_installation(template, directory)
            return run(directory, item, name)

        linked(RTT, LINK_RATE)
        for name, item in (("a", one_file), ("L", large)):
            bench.serve(www, item)
            results[name] = (update(name, item),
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
           relayed)


def report(base, one_file, large, small_names, large_names, stopping_path, results, prepared,
           relayed):
    print(f"package: {len(base.files)} files ({len(small_names)} of at most 64 KiB), "
          f"{sum(len(d) for d in base.files.values()) / 1e6:.1f} MB unpacked, ZIP "
          f"{base.zip_size / 1e6:.1f} MB; link: {RTT * 1000:.0f} ms per round trip, "
          f"{LINK_RATE * 8 / 1e6:.0f} Mbit/s shared (tools/bench/player_link.py); "
          f"generating and publishing {prepared:.1f} s")
    print(f"  (L) changes {len(small_names)} small files, "
          f"{sum(len(large.files[n]) for n in small_names) / 1e6:.2f} MB, and {len(large_names)} "
          f"larger ones, {sum(len(large.files[n]) for n in large_names) / 1e6:.2f} MB")
    print(f"  {'case':4} {'path':18} {'reqs':>5} {'conn':>4} {'bytes':>11} {'wall':>7} {'run':>7}"
          f" | {'fresh bytes':>11} {'wall':>7} {'run':>7}")
    for name, (update, fresh) in results.items():
        line = (f"  {name:4} {update.path():18} {len(update.package_requests()):5} "
                f"{update.connections():4} {bench.megabytes(update.bytes())} {update.wall:6.2f}s "
                f"{update.run():6.2f}s")
        if fresh is not None:
            line += (f" | {bench.megabytes(fresh.bytes())} {fresh.wall:6.2f}s "
                     f"{fresh.run():6.2f}s")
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
    every, _ = results["s3"]
    tried = attempts(every, stopping_path)
    archives = [r for r in every.requests if bench.request_kind(r["uri"]) == "zip"]
    cost = started(archives[0]) - started(tried[0]) if tried and archives else float("inf")
    print(f"  (s3) stopping every time: {len(tried)} attempts, the ZIP asked for {cost:.2f} s "
          f"after the first began (update {every.wall:.2f} s) <= {STALL_BUDGET} s: "
          f"{bench.verdict(cost <= STALL_BUDGET)}")

if __name__ == "__main__":
    main()
