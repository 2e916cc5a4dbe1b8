"""Certificates of one server run, made with the openssl command.

Every run gets fresh keys, so no test can come to depend on a certificate
that was checked in. The two RSA keys are made at the same time because
their generation is what makes start-up slow on a cold machine; the
authorities use EC keys, which take no time.

Wine verifies an ECDSA signature only when both of its numbers take their
full 32 bytes; about one signature in 128 has a shorter one, and a
chain holding it fails the TLS handshake (WinHTTP error 12157) for the whole
run. Such a certificate is signed again.
"""

import base64
import os
import subprocess

# The names under which the listeners and the control channel refer to the
# server certificates. Each is valid for the loopback addresses unless its
# name says otherwise.
PROFILES = ("server", "wrong-host", "self-signed", "private-ca", "expired")

LOOPBACK_NAMES = "IP:127.0.0.1,IP:127.0.0.2,IP:::1,DNS:localhost"

_CA_CONFIG = """\
[ca]
default_ca = test_ca
[test_ca]
database = {folder}/index.txt
new_certs_dir = {folder}
serial = {folder}/serial
default_md = sha256
policy = any_name
copy_extensions = none
unique_subject = no
[any_name]
commonName = supplied
"""


def _openssl(*args, cwd):
    result = subprocess.run(("openssl",) + args, cwd=cwd, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=60)
    if result.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (args[0], result.stderr.decode(errors="replace")))
    return result.stdout


def _write(path, text):
    with open(path, "w", encoding="ascii") as out:
        out.write(text)


def _extensions(folder, name, san, ca=False):
    path = os.path.join(folder, name + ".ext")
    if ca:
        _write(path, "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                     "subjectKeyIdentifier=hash\n")
    else:
        _write(path, "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
                     "extendedKeyUsage=serverAuth\nsubjectAltName=%s\n"
                     "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n" % san)
    return path


def _der_item(data, at):
    """The tag, the start of the contents and their end of the DER item at `at`."""
    tag, length = data[at], data[at + 1]
    at += 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[at:at + count], "big")
        at += count
    return tag, at, at + length


def _full_ec_signature(path):
    """Whether the certificate's signature, if ECDSA over P-256, has both
    numbers 32 bytes long; any other signature passes."""
    with open(path, encoding="ascii") as pem:
        body = "".join(line for line in pem.read().splitlines() if line and not line.startswith("-----"))
    der = base64.b64decode(body)
    _, at, _ = _der_item(der, 0)
    _, _, at = _der_item(der, at)           # the signed part
    _, algorithm, at = _der_item(der, at)
    _, oid, oid_end = _der_item(der, algorithm)
    if der[oid:oid_end] != bytes.fromhex("2a8648ce3d040302"):   # ecdsa-with-SHA256
        return True
    _, bits, _ = _der_item(der, at)
    _, at, _ = _der_item(der, bits + 1)     # past the unused-bits byte
    for _ in range(2):
        _, start, end = _der_item(der, at)
        number = der[start:end]
        if len(number.lstrip(b"\0")) != 32:
            return False
        at = end
    return True


def _signed(folder, name, sign):
    """Runs `sign` until the certificate it writes carries a full signature."""
    for _ in range(64):
        sign()
        if _full_ec_signature(os.path.join(folder, name + ".pem")):
            return
    raise RuntimeError("no full-length signature for %s in 64 tries" % name)


def _authority(folder, name, common_name):
    key = name + ".key"
    _openssl("ecparam", "-genkey", "-name", "prime256v1", "-noout", "-out", key, cwd=folder)
    ext = _extensions(folder, name, None, ca=True)
    config = _req_config(folder, ext)
    _signed(folder, name, lambda: _openssl(
        "req", "-x509", "-new", "-key", key, "-subj", "/CN=" + common_name, "-days", "30", "-sha256",
        "-extensions", "v3", "-config", config, "-out", name + ".pem", cwd=folder))


def _req_config(folder, ext_path):
    # openssl req reads its extensions from a config section; wrap the file.
    with open(ext_path, encoding="ascii") as source:
        body = source.read()
    path = ext_path + ".cnf"
    _write(path, "[req]\ndistinguished_name=dn\n[dn]\n[v3]\n" + body)
    return path


def _issue(folder, name, common_name, san, issuer, key="server.key", dates=None):
    csr = name + ".csr"
    _openssl("req", "-new", "-key", key, "-subj", "/CN=" + common_name, "-out", csr, cwd=folder)
    ext = _extensions(folder, name, san)
    if dates is None:
        _signed(folder, name, lambda: _openssl(
            "x509", "-req", "-in", csr, "-CA", issuer + ".pem", "-CAkey", issuer + ".key",
            "-set_serial", str(int.from_bytes(os.urandom(8), "big")), "-days", "30",
            "-sha256", "-extfile", ext, "-out", name + ".pem", cwd=folder))
        return
    # Only "openssl ca" can put a certificate's validity in the past.
    config = os.path.join(folder, "ca.cnf")
    _write(config, _CA_CONFIG.format(folder=folder))

    def sign():
        _write(os.path.join(folder, "index.txt"), "")
        _write(os.path.join(folder, "serial"), os.urandom(8).hex() + "\n")
        _openssl("ca", "-batch", "-config", config, "-cert", issuer + ".pem", "-keyfile", issuer + ".key",
                 "-in", csr, "-out", name + ".pem", "-startdate", dates[0], "-enddate", dates[1],
                 "-extfile", ext, "-notext", cwd=folder)
    _signed(folder, name, sign)


def _self_signed(folder, name, common_name, san, key):
    ext = _extensions(folder, name, san)
    _openssl("req", "-x509", "-new", "-key", key, "-subj", "/CN=" + common_name, "-days", "30",
             "-sha256", "-extensions", "v3", "-config", _req_config(folder, ext),
             "-out", name + ".pem", cwd=folder)


def _rsa_key_numbers(folder, key):
    """The modulus and private exponent of an RSA key, for signing answers."""
    text = _openssl("rsa", "-in", key, "-noout", "-text", cwd=folder).decode("ascii")
    numbers = {}
    current = None
    for line in text.splitlines():
        if not line.startswith(" ") and line.rstrip().endswith(":"):
            current = line.strip().rstrip(":")
            numbers[current] = ""
        elif current is not None and line.startswith(" "):
            numbers[current] += line.strip().replace(":", "")
        else:
            current = None
    return int(numbers["modulus"], 16), int(numbers["privateExponent"], 16)


def make_all(folder, extra_addresses=()):
    """Makes every certificate and key in `folder` and describes them. The
    loopback certificates are also valid for `extra_addresses`."""
    names = ",".join([LOOPBACK_NAMES] + ["IP:" + address for address in extra_addresses])
    os.makedirs(folder, exist_ok=True)
    generators = [subprocess.Popen(("openssl", "genrsa", "-out", name, "2048"), cwd=folder,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                  for name in ("server.key", "signing.key")]
    _authority(folder, "ca", "Dovuzor Test Root CA")
    _authority(folder, "other-ca", "Dovuzor Test Private CA")
    for generator in generators:
        _, errors = generator.communicate(timeout=60)
        if generator.returncode != 0:
            raise RuntimeError("openssl genrsa failed: %s" % errors.decode(errors="replace"))

    _issue(folder, "server", "127.0.0.1", names, "ca")
    _issue(folder, "wrong-host", "wrong-host.invalid", "DNS:wrong-host.invalid", "ca")
    _issue(folder, "private-ca", "127.0.0.1", names, "other-ca")
    _issue(folder, "expired", "127.0.0.1", names, "ca",
           dates=("20200101000000Z", "20200201000000Z"))
    # Issued without an authority, by the key every other listener uses.
    _self_signed(folder, "self-signed", "127.0.0.1", names, "server.key")
    _self_signed(folder, "signing", "Dovuzor Test Signing", "DNS:signing.invalid", "signing.key")

    modulus, exponent = _rsa_key_numbers(folder, "signing.key")
    path = lambda name: os.path.join(folder, name)
    return {
        "ca": path("ca.pem"),
        "private_ca": path("other-ca.pem"),
        "server_key": path("server.key"),
        "profiles": {name: path(name + ".pem") for name in PROFILES},
        "signing_cert": path("signing.pem"),
        "signing_key": path("signing.key"),
        "signing_numbers": (modulus, exponent),
    }
