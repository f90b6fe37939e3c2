#!/usr/bin/env python3
"""Writes the signature fixtures of the trust unit tests as a C++ header.

Every key and signature is made here by the openssl command, an
implementation independent of the program under test. The private keys live
in a temporary directory only while signing; nothing secret is kept."""
import base64
import json
import pathlib
import re
import subprocess
import sys
import tempfile


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def openssl(*arguments, data=None) -> bytes:
    return subprocess.run(["openssl", *map(str, arguments)], input=data, check=True,
                          capture_output=True).stdout


class Key:
    def __init__(self, directory: pathlib.Path, bits: int):
        self.path = directory / f"rsa{bits}.pem"
        openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", f"rsa_keygen_bits:{bits}",
                "-out", self.path)
        text = openssl("pkey", "-in", self.path, "-noout", "-text").decode()
        modulus = re.search(r"modulus:\s*((?:[0-9a-f]{2}:?\s*)+)", text).group(1)
        self.n = bytes.fromhex(re.sub(r"[:\s]", "", modulus)).lstrip(b"\0")
        exponent = int(re.search(r"publicExponent: (\d+)", text).group(1))
        self.e = exponent.to_bytes((exponent.bit_length() + 7) // 8, "big")

    def sign(self, payload: bytes, *options) -> bytes:
        return openssl("dgst", "-sha256", *options, "-sign", self.path, data=payload)

    def sign_pss(self, payload: bytes) -> bytes:
        return self.sign(payload, "-sigopt", "rsa_padding_mode:pss", "-sigopt",
                         "rsa_pss_saltlen:32")


DISTRIBUTION = (b'{\n  "schema": 1,\n  "purpose": "distribution",\n'
                b'  "launcher": {"version": "1.4.2", "url": "https://cdn.example/l.zip",'
                b' "size": 1234, "sha256": "' + b"ab" * 32 + b'"},\n'
                b'  "webview2": {"url": "https://cdn.example/w.exe", "size": 99,'
                b' "sha1": "' + b"cd" * 20 + b'"},\n'
                b'  "note": "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"\n}\n')

# More payloads signed with the 3072-bit key, by name.
DOCUMENTS = {
    "capitalised_purpose": b'{"schema":1,"purpose":"Distribution"}',
    "other_purpose": b'{"schema":1,"purpose":"release-notes"}',
    "schema_2": b'{"schema":2,"purpose":"distribution"}',
    "no_schema": b'{"purpose":"distribution"}',
    "no_purpose": b'{"schema":1}',
    "array": b'[{"schema":1,"purpose":"distribution"}]',
    "not_json": b'{"schema":1,"purpose":"distribution"',
    "trailing_data": b'{"schema":1,"purpose":"distribution"} {}',
    "comment": b'{"schema":1, /* signed */ "purpose":"distribution"}',
    "schema_text": b'{"schema":"1","purpose":"distribution"}',
    "purpose_number": b'{"schema":1,"purpose":1}',
    "schema_2_purpose_number": b'{"schema":2,"purpose":1}',
    # Schemas no int holds as written: each would read as 1 by a cast.
    "schema_fraction": b'{"schema":1.5,"purpose":"distribution"}',
    "schema_point_zero": b'{"schema":1.0,"purpose":"distribution"}',
    "schema_huge": b'{"schema":1e308,"purpose":"distribution"}',
    "schema_wraps": b'{"schema":4294967297,"purpose":"distribution"}',
    "schema_negative_wraps": b'{"schema":-4294967295,"purpose":"distribution"}',
    "schema_beyond_64_bits": b'{"schema":18446744073709551616,"purpose":"distribution"}',
    "schema_true": b'{"schema":true,"purpose":"distribution"}',
    "schema_minus_one": b'{"schema":-1,"purpose":"distribution"}',
}


def cxx_string(text: str) -> str:
    return '"' + text + '"'  # base64url and hex need no escaping


def main() -> None:
    out = pathlib.Path(sys.argv[1])
    constants = {}
    with tempfile.TemporaryDirectory() as temporary:
        directory = pathlib.Path(temporary)
        key = Key(directory, 3072)
        constants["key_n"] = b64url(key.n)
        constants["key_e"] = b64url(key.e)
        constants["payload"] = b64url(DISTRIBUTION)
        constants["signature"] = b64url(key.sign(DISTRIBUTION))
        constants["pss_signature"] = b64url(key.sign_pss(DISTRIBUTION))

        # A valid signature whose first byte is zero, to be sent one byte short.
        for nonce in range(20000):
            payload = json.dumps({"schema": 1, "purpose": "distribution",
                                  "nonce": nonce}).encode()
            signature = key.sign(payload)
            if signature[0] == 0:
                constants["zero_led_payload"] = b64url(payload)
                constants["zero_led_signature"] = b64url(signature)
                break
        else:
            raise SystemExit("no signature with a leading zero byte found")

        for bits in (1024, 2048, 4096, 8192):
            other = Key(directory, bits)
            constants[f"key{bits}_n"] = b64url(other.n)
            constants[f"key{bits}_e"] = b64url(other.e)
            constants[f"key{bits}_signature"] = b64url(other.sign(DISTRIBUTION))

        for name, payload in DOCUMENTS.items():
            constants[f"{name}_payload"] = b64url(payload)
            constants[f"{name}_signature"] = b64url(key.sign(payload))

    lines = ["// Made by tests/trust/make_signature_fixtures.py with the openssl command.",
             "#pragma once", "", "namespace zeltar::fixtures {", ""]
    lines += [f"inline constexpr char {name}[] = {cxx_string(value)};"
              for name, value in constants.items()]
    lines += ["", "}  // namespace zeltar::fixtures", ""]
    out.parent.mkdir(parents=True, exist_ok=True)
    temporary_out = out.with_suffix(".tmp")
    temporary_out.write_text("\n".join(lines))
    temporary_out.replace(out)


if __name__ == "__main__":
    main()
