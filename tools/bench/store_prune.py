#!/usr/bin/env python3
"""The release store of a publisher after six weekly releases, before and
after `zeltar-publish prune --keep 2`.

The package is content_update's generated launcher package of about 100 MB
in some 400 files (the same bytes from the same seed). Each later release
rewrites its 1 MiB JS bundle and five of its 0.3-0.8 MB level and audio
files, as a week's work might. The releases are published with the real
`zeltar-publish release` into one site; prune runs with --grace 0, since the
week between releases that the default grace of a day waits for does not
pass here. Printed: what each release added, the sizes of files/ and
chunks/ before and after, prune's own time (dry run and real run, each
verifying the current release first) and verify's verdict and time after
it. No
Wine: the setup takes no part."""
import json
import os
import pathlib
import random
import shutil
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from content_update import (GENERATION, SEED, Content, base_files, kind_of,  # noqa: E402
                            rewrite_bundle, write_archive)

VERSIONS = ["1.0.0", "1.0.1", "1.0.2", "1.0.3", "1.0.4", "1.0.5"]
KEEP = 2


def weekly_change(files, content, version, launcher, seed) -> dict:
    rng = random.Random(seed)
    changed = rewrite_bundle(files, content, version, launcher, seed)
    medium = sorted(n for n in files if n.startswith(("assets/audio/", "data/levels/")))
    for name in rng.sample(medium, 5):
        changed[name] = content.make(kind_of(name), len(files[name]), rng)
    return changed


def folder_size(folder: pathlib.Path) -> tuple:
    sizes = [p.stat().st_size for p in folder.iterdir()]
    return len(sizes), sum(sizes)


def store_line(site: pathlib.Path) -> str:
    files, chunks = folder_size(site / "files"), folder_size(site / "chunks")
    return (f"files/ {files[1] / 1e6:8.1f} MB in {files[0]:4} files, chunks/ "
            f"{chunks[1] / 1e6:7.1f} MB in {chunks[0]:5} chunks, together "
            f"{(files[1] + chunks[1]) / 1e6:8.1f} MB")


def main():
    build = pathlib.Path(os.environ["ZELTAR_BUILD_DIR"]).resolve()
    subprocess.run(["cmake", "--build", str(build), "-j", "2", "--target", "sample_launcher",
                    "signed_programs"], check=True, stdout=subprocess.DEVNULL)
    tool = pathlib.Path(os.environ.get("ZELTAR_HOST_TOOLS_DIR", build / "host")) / "zeltar-publish"
    configuration = build / "keys" / "configuration.json"
    server = json.loads(configuration.read_text())["server"]
    key = build / "keys" / "distribution.pem"
    launcher = build / "test-programs" / "sample_launcher.exe"
    webview2 = build / "signed-programs" / "signed.exe"
    packages = build / "bench" / "content-packages"
    site = build / "bench" / "store-prune" / "site"
    shutil.rmtree(site.parent, ignore_errors=True)
    site.mkdir(parents=True)

    content = Content(SEED)
    files = base_files(content, launcher)
    print(f"package: content_update's generated launcher package, {len(files)} files, "
          f"{sum(map(len, files.values())) / 1e6:.1f} MB unpacked; each later release rewrites "
          f"the 1 MiB bundle and five 0.3-0.8 MB files")
    for number, version in enumerate(VERSIONS):
        if number:
            files = weekly_change(files, content, version, launcher, SEED + 300 + number)
        archive = write_archive(packages / f"{GENERATION}-prune-{version}.zip", files)
        began = time.monotonic()
        done = subprocess.run([str(tool), "release", "--json", "--package", str(archive),
                               "--version", version, "--webview2", str(webview2), "--key",
                               str(key), "--base-url", server, "--out", str(site)],
                              capture_output=True, text=True)
        if done.returncode != 0:
            raise SystemExit(f"zeltar-publish release {version}: {done.stdout}{done.stderr}")
        report = json.loads(done.stdout)["content"]
        print(f"  release {version}: ZIP {archive.stat().st_size / 1e6:6.1f} MB, "
              f"{report['chunks_added']:5} chunks added ({report['stored_bytes_added'] / 1e6:6.1f}"
              f" MB), {report['chunks_reused']:5} reused; {time.monotonic() - began:5.1f} s")

    print(f"before prune: {store_line(site)}")
    for extra in (["--dry-run"], []):
        began = time.monotonic()
        done = subprocess.run([str(tool), "prune", str(site), "--keep", str(KEEP), "--grace", "0",
                               "--configuration", str(configuration), "--json", *extra],
                              capture_output=True, text=True)
        seconds = time.monotonic() - began
        if done.returncode != 0:
            raise SystemExit(f"zeltar-publish prune {extra}: {done.stdout}{done.stderr}")
        report = json.loads(done.stdout)
        print(f"prune --keep {KEEP} {' '.join(extra):9}: {len(report['removed'])} files, "
              f"{report['freed_bytes'] / 1e6:.1f} MB {'would go' if extra else 'removed'}; "
              f"{seconds:.1f} s")
    print(f"after prune:  {store_line(site)}")
    began = time.monotonic()
    verified = subprocess.run([str(tool), "verify", str(site), "--configuration",
                               str(configuration)], capture_output=True, text=True)
    print(f"verify after prune: {'pass' if verified.returncode == 0 else 'FAIL'}; "
          f"{time.monotonic() - began:.1f} s (prune checks the same first)")
    if verified.returncode != 0:
        print(verified.stdout)


if __name__ == "__main__":
    main()
