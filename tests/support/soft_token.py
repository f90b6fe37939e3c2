"""A PKCS#11 token made at test time with SoftHSM2 (Debian's softhsm2), kept
in a directory of the test's own: SOFTHSM2_CONF names a configuration there,
so the module sees this token and no other. Keys are imported from PEM
files, so that what the token signs can be compared with what the same key
signs from its file."""
import os
import pathlib
import subprocess

MODULE = "/usr/lib/softhsm/libsofthsm2.so"
PKCS11_TOOL = "pkcs11-tool"


class SoftToken:
    def __init__(self, directory: pathlib.Path, label: str = "zeltar-test",
                 pin: str = "483920", so_pin: str = "99887766"):
        self.directory, self.label, self.pin = pathlib.Path(directory), label, pin
        tokens = self.directory / "tokens"
        tokens.mkdir(parents=True)
        self.configuration = self.directory / "softhsm2.conf"
        self.configuration.write_text(f"directories.tokendir = {tokens}\n"
                                      "objectstore.backend = file\n"
                                      "log.level = ERROR\n")
        self._run("softhsm2-util", "--init-token", "--free", "--label", label, "--pin", pin,
                  "--so-pin", so_pin)

    def environment(self, **extra) -> dict:
        """The process environment that reaches the token: its configuration
        and module, and nothing of the caller's token settings."""
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("ZELTAR_PKCS11", "ZELTAR_SIGN"))}
        env.update(SOFTHSM2_CONF=str(self.configuration), ZELTAR_PKCS11_MODULE=MODULE)
        env.update(extra)
        return env

    def uri(self, object_label: str, token: str = None) -> str:
        return f"pkcs11:token={token or self.label};object={object_label}"

    def import_key(self, private_pem, object_label: str, object_id: str) -> str:
        """Puts a copy of the key pair on the token; returns its URI."""
        pkcs8 = self.directory / f"{object_label}.pk8"
        self._run("openssl", "pkcs8", "-topk8", "-nocrypt", "-in", str(private_pem), "-out",
                  str(pkcs8))
        try:
            self._run("softhsm2-util", "--import", str(pkcs8), "--token", self.label, "--label",
                      object_label, "--id", object_id, "--pin", self.pin)
        finally:
            pkcs8.unlink()
        return self.uri(object_label)

    def import_certificate(self, certificate_pem, object_label: str, object_id: str) -> str:
        der = self.directory / f"{object_label}.der"
        self._run("openssl", "x509", "-in", str(certificate_pem), "-outform", "DER", "-out",
                  str(der))
        self._run(PKCS11_TOOL, "--module", MODULE, "--login", "--pin", self.pin,
                  "--write-object", str(der), "--type", "cert", "--label", object_label,
                  "--id", object_id)
        return self.uri(object_label)

    def _run(self, *command):
        subprocess.run(command, check=True, capture_output=True, timeout=60,
                       env={**os.environ, "SOFTHSM2_CONF": str(self.configuration)})
