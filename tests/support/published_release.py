"""A release in the published layout that static hosts serve unchanged:

    OUT/api/v1/distribution        the signed envelope {"payload", "signature"}
    OUT/files/<sha256 of file>.zip the launcher package
    OUT/files/<sha256 of file>.exe the WebView2 runtime installer

The payload names BASE_URL/files/<sha256>.zip and .exe. Publishing into a
directory that holds earlier releases keeps their files.

`publish_release` publishes a good release with the publisher's own
`zeltar-publish release`. `write_release` writes whatever a test asks for in
the same layout, including what no publisher would (a changed payload, an
envelope with extra members, bytes that are not a package), for tests of how
the setup meets a hostile server."""
import base64
import hashlib
import json
import pathlib
import shutil
import subprocess
import time

from distribution_server import publisher_tool, sign_payload
from sample_release import distribution_payload


def _digest(path: pathlib.Path) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def _place(out: pathlib.Path, source: pathlib.Path, suffix: str) -> tuple:
    """Copies source to OUT/files/<sha256><suffix>; returns (name, sha256, size)."""
    digest = _digest(source)
    name = f"{digest}{suffix}"
    target = out / "files" / name
    target.parent.mkdir(parents=True, exist_ok=True)
    if not target.exists():
        shutil.copyfile(source, target.with_suffix(".tmp"))
        target.with_suffix(".tmp").replace(target)
    return name, digest, source.stat().st_size


def _entry(base_url: str, placed: tuple, **extra) -> dict:
    name, digest, size = placed
    entry = {"url": f"{base_url}/files/{name}", "algorithm": "sha256", "hash": digest,
             "size": size}
    entry.update(extra)
    return entry


def sign_unchecked(payload: bytes, key) -> dict:
    """The envelope of any payload bytes, signed with openssl itself: the
    publisher's tool refuses to sign payloads no setup would accept."""
    signature = subprocess.run(["openssl", "dgst", "-sha256", "-sign", str(key)], input=payload,
                               capture_output=True, check=True).stdout

    def encode(data):
        return base64.urlsafe_b64encode(data).rstrip(b"=").decode()
    return {"payload": encode(payload), "signature": encode(signature)}


def write_release(out, *, key, base_url: str, package, version: str, webview2,
                  edit_payload=None, envelope=None, tool=None, setup=None) -> dict:
    """Writes a release; returns its payload.

    edit_payload: called with the payload (a dict) before it is signed; it
      may change it in place or return a replacement.
    envelope: called with the signed envelope (a dict); returns the bytes to
      serve as the document.
    tool: the publisher's zeltar-publish (found from the build by default).
    setup: a file the payload names as "setup", whatever it holds."""
    out = pathlib.Path(out)
    launcher = _entry(base_url, _place(out, pathlib.Path(package), ".zip"), version=version)
    webview = _entry(base_url, _place(out, pathlib.Path(webview2), ".exe"))
    payload = distribution_payload(launcher, webview)
    if setup is not None:
        payload["setup"] = _entry(base_url, _place(out, pathlib.Path(setup), ".exe"))
    # Current, as the publisher's own documents are, so that only what the
    # test changes is wrong with it.
    payload["sequence"] = int(time.time())
    text = json.dumps(payload, ensure_ascii=False).encode()
    if edit_payload is None:
        signed = sign_payload(text, key, tool)
    else:
        payload = edit_payload(payload) or payload
        signed = sign_unchecked(json.dumps(payload, ensure_ascii=False).encode(), key)
    body = envelope(signed) if envelope else json.dumps(signed).encode()
    document = out / "api" / "v1" / "distribution"
    document.parent.mkdir(parents=True, exist_ok=True)
    document.with_suffix(".tmp").write_bytes(body)
    document.with_suffix(".tmp").replace(document)
    return payload


def publish_release(out, *, key, base_url: str, package, version: str, webview2,
                    tool=None, setup=None) -> dict:
    """A good release, published by `zeltar-publish release` (with `setup`:
    naming that signed setup); returns its payload."""
    extra = ["--setup", str(setup)] if setup else []
    done = subprocess.run([str(tool or publisher_tool()), "release", "--package", str(package),
                           "--version", version, "--webview2", str(webview2), "--key", str(key),
                           "--base-url", base_url, "--out", str(out), *extra],
                          capture_output=True)
    if done.returncode != 0:
        raise RuntimeError("zeltar-publish release failed: "
                           + (done.stderr + done.stdout).decode(errors="replace"))
    envelope = json.loads((pathlib.Path(out) / "api" / "v1" / "distribution").read_bytes())
    encoded = envelope["payload"]
    return json.loads(base64.urlsafe_b64decode(encoded + "=" * (-len(encoded) % 4)))


def main():
    """Publishes the sample launcher release VERSION (its package built around
    LAUNCHER) into OUT, for the demo; prints the payload."""
    import argparse
    import tempfile

    from sample_release import SampleRelease
    parser = argparse.ArgumentParser(description=main.__doc__)
    parser.add_argument("--launcher", required=True, type=pathlib.Path)
    parser.add_argument("--version", required=True)
    parser.add_argument("--webview2", required=True, type=pathlib.Path)
    parser.add_argument("--key", required=True)
    parser.add_argument("--tool", required=True, help="zeltar-publish")
    parser.add_argument("--base-url", required=True)
    parser.add_argument("--out", required=True, type=pathlib.Path)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        release = SampleRelease(pathlib.Path(work), args.version, args.launcher)
        payload = publish_release(args.out, key=args.key, base_url=args.base_url,
                                  package=release.archive, version=args.version,
                                  webview2=args.webview2, tool=args.tool)
    print(json.dumps(payload, indent=2))


if __name__ == "__main__":
    main()
