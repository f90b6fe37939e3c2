#!/usr/bin/env python3
"""Authenticode-signed variants of a test program, made with osslsigncode
when the tests are built:

    make_signed_programs.py CERTIFICATES_DIRECTORY PROGRAM.exe OUTPUT_DIRECTORY

OUTPUT_DIRECTORY/signed.exe     signed by a certificate the test root issued
OUTPUT_DIRECTORY/tampered.exe   the same, with one byte changed after signing
OUTPUT_DIRECTORY/untrusted.exe  signed through a root the prefix does not trust
OUTPUT_DIRECTORY/unchained.exe  signed by a certificate whose issuer is nowhere
OUTPUT_DIRECTORY/renewed.exe    signed by a renewal of the first certificate (same subject)
OUTPUT_DIRECTORY/other-publisher.exe  signed through the trusted root, another subject
"""
import pathlib
import struct
import sys
from types import SimpleNamespace

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from test_certificates import ensure_test_certificates, sign_program as sign  # noqa: E402


def signature_offset(image: bytes) -> int:
    """File offset of the attribute certificate table (the signature)."""
    header = struct.unpack_from("<I", image, 0x3C)[0]
    optional = header + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    offset, size = struct.unpack_from("<II", image, directories + 4 * 8)
    if not offset or not size:
        raise ValueError("the program carries no signature")
    return offset


def main():
    certificates = ensure_test_certificates(sys.argv[1])
    program = pathlib.Path(sys.argv[2])
    output = pathlib.Path(sys.argv[3])
    output.mkdir(parents=True, exist_ok=True)

    sign(program, certificates.code_signing, output / "signed.exe")
    sign(program, certificates.renewed_code_signing, output / "renewed.exe")
    sign(program, certificates.other_publisher, output / "other-publisher.exe")
    sign(program, certificates.untrusted_code_signing, output / "untrusted.exe")
    leaf_only = SimpleNamespace(certificate=certificates.untrusted_code_signing.leaf,
                                key=certificates.untrusted_code_signing.key)
    sign(program, leaf_only, output / "unchained.exe")

    image = bytearray((output / "signed.exe").read_bytes())
    # A byte of the program itself, well before the signature it no longer matches.
    position = signature_offset(image) // 2
    image[position] ^= 0x01
    (output / "tampered.exe").write_bytes(bytes(image))


if __name__ == "__main__":
    main()
