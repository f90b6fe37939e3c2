#!/usr/bin/env python3
"""Download throughput and memory: Network::download of a 128 MiB file from
the loopback test server (HTTPS, and plain HTTP as a development build would
use), next to curl fetching the same file from the same server, and the
downloading process's peak memory for a 128 MiB and a 16 MiB file.

Goals: at most 1.25 times curl's time; peak memory flat in the file size
(128 MiB and 16 MiB less than 8 MiB apart)."""
import hashlib
import os
import pathlib
import subprocess
import sys
import time

root = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(root / "tests" / "support"))
from distribution_server import DistributionServer, file_answer  # noqa: E402
from network_client import NetworkClient  # noqa: E402
from test_certificates import ensure_test_certificates  # noqa: E402
from wine_paths import windows_path  # noqa: E402

MIB = 1 << 20
PORTS = {"https": 48514, "http": 48515}
ROUNDS = 3


def make_file(path: pathlib.Path, size: int) -> str:
    if not path.exists() or path.stat().st_size != size:
        path.parent.mkdir(parents=True, exist_ok=True)
        with open(str(path) + ".tmp", "wb") as out:
            for _ in range(size // MIB):
                out.write(os.urandom(MIB))
        os.replace(str(path) + ".tmp", path)
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(4 * MIB), b""):
            digest.update(block)
    return digest.hexdigest()


def linux_peak_kib(pid: int) -> int:
    """VmHWM of the Wine process that runs the client (what Linux sees)."""
    for child in [pid] + children(pid):
        try:
            status = pathlib.Path(f"/proc/{child}/status").read_text()
        except OSError:
            continue
        if "network_client" in pathlib.Path(f"/proc/{child}/cmdline").read_bytes().decode(
                errors="replace"):
            for line in status.splitlines():
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    return -1


def children(pid: int):
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                stat = (entry / "stat").read_text()
            except OSError:
                continue
            if int(stat.rsplit(")", 1)[1].split()[1]) == pid:
                found.append(int(entry.name))
                found += children(int(entry.name))
    return found


def client_download(build, env, url, digest, size, destination, development):
    """One fresh client process, one download; returns seconds inside the
    process and its peak memory (Windows' figure and Linux' figure)."""
    client = NetworkClient(build / "test-programs" / "network_client.exe", env)
    try:
        if destination.exists():
            destination.unlink()
        spec = {"url": url, "algorithm": "sha256", "hash": digest, "size": size}
        reply = client.call("download", timeout=600, spec=spec,
                            destination=windows_path(destination), development=development,
                            no_progress=False)
        if not reply["ok"]:
            raise SystemExit(f"download failed: {reply}")
        memory = client.call("memory")
        linux = linux_peak_kib(client._process.pid)
        return reply["elapsed_ms"] / 1000, memory["peak_working_set"], linux
    finally:
        client.close()
        if destination.exists():
            destination.unlink()


def drain(build, env, url, development):
    """WinHTTP's transfer alone: the body read and discarded, no disk, no hash."""
    client = NetworkClient(build / "test-programs" / "network_client.exe", env)
    try:
        reply = client.call("drain", timeout=600, url=url, development=development)
        if not reply["ok"]:
            raise SystemExit(f"transfer failed: {reply}")
        return reply["elapsed_ms"] / 1000
    finally:
        client.close()


def curl_download(url, destination, certificates):
    start = time.monotonic()
    subprocess.run(["curl", "-sSf", "--cacert", str(certificates.root_pem), "-o",
                    str(destination), url], check=True)
    elapsed = time.monotonic() - start
    destination.unlink()
    return elapsed


def main():
    build = pathlib.Path(os.environ["ZELTAR_BUILD_DIR"])
    subprocess.run(["cmake", "--build", str(build), "-j", "2", "--target", "network_client"],
                   check=True, stdout=subprocess.DEVNULL)
    certificates = ensure_test_certificates(build / "certificates")
    data = build / "bench"
    sizes = {"128": 128 * MIB, "16": 16 * MIB}
    digests = {name: make_file(data / f"download-{name}MiB.bin", size)
               for name, size in sizes.items()}
    env = dict(os.environ, WINEDEBUG="-all")
    target = data / "downloaded.bin"

    servers = {"https": DistributionServer(PORTS["https"], certificates.server).start(),
               "http": DistributionServer(PORTS["http"], None).start()}
    try:
        for server in servers.values():
            for name in sizes:
                server.route(f"/{name}", file_answer(str(data / f"download-{name}MiB.bin")))

        peaks = {}
        for scheme, server in servers.items():
            url = server.url + "/128"
            curl_times = [curl_download(url, target, certificates) for _ in range(ROUNDS)]
            runs = [client_download(build, env, url, digests["128"], sizes["128"], target,
                                    scheme == "http") for _ in range(ROUNDS)]
            drains = [drain(build, env, url, scheme == "http") for _ in range(ROUNDS)]
            best_curl = min(curl_times)
            best_setup = min(r[0] for r in runs)
            print(f"{scheme:5}  curl            {best_curl:7.3f} s  {128 / best_curl:7.1f} MiB/s")
            print(f"{scheme:5}  Network::download {best_setup:5.3f} s  {128 / best_setup:7.1f} MiB/s"
                  f"  (best of {ROUNDS}; fetch + SHA-256 check + move)")
            print(f"{scheme:5}  ratio download / curl: {best_setup / best_curl:.2f} (goal <= 1.25)")
            print(f"{scheme:5}  of which WinHTTP transfer alone {min(drains):5.3f} s"
                  f"  ({128 / min(drains):.1f} MiB/s, {min(drains) / best_curl:.2f} x curl)")
            peaks[(scheme, "128")] = max(r[1] for r in runs), max(r[2] for r in runs)
        small = client_download(build, env, servers["https"].url + "/16", digests["16"],
                                sizes["16"], target, False)
        peaks[("https", "16")] = small[1], small[2]

        big_windows, big_linux = peaks[("https", "128")]
        small_windows, small_linux = peaks[("https", "16")]
        print(f"peak working set, 128 MiB download: {big_windows / MIB:6.1f} MiB"
              f"  (Linux VmHWM {big_linux / 1024:6.1f} MiB)")
        print(f"peak working set,  16 MiB download: {small_windows / MIB:6.1f} MiB"
              f"  (Linux VmHWM {small_linux / 1024:6.1f} MiB)")
        print(f"difference: {(big_windows - small_windows) / MIB:.1f} MiB (goal < 8 MiB)")
    finally:
        for server in servers.values():
            server.stop()


if __name__ == "__main__":
    main()
