#!/usr/bin/env python3
"""Writes the seeds of openssh_key_fuzz into fuzz/openssh_corpus/: OpenSSH private key files'
binary content (what the base64 lines decode to) for keys of tiny, fake numbers, whole and with
each fault the reader refuses, and under the passphrase "fuzz" over one round with each cipher
that ssh-keygen offers. No real key: p = 11, q = 13. Needs Debian's python3-bcrypt and
python3-cryptography (/usr/bin/python3)."""
import os
import struct

import bcrypt
from cryptography.hazmat.primitives import poly1305
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "openssh_corpus")


def string(data):
    return struct.pack(">I", len(data)) + data


def mpint(value):
    data = value.to_bytes((value.bit_length() + 8) // 8, "big") if value else b""
    return string(data)


def rsa_private(n, e, d, iqmp, p, q):
    return (string(b"ssh-rsa") + mpint(n) + mpint(e) + mpint(d) + mpint(iqmp) + mpint(p) +
            mpint(q) + string(b"fake"))


def padded(section, block=8):
    pad = bytes(range(1, 1 + (-len(section)) % block))
    return section + pad


def key_file(keys, cipher=b"none", checks=(0x01020304, 0x01020304), count=None, pad=padded,
             kdf_options=b"", seal=None):
    blobs = b"".join(string(string(b"ssh-rsa") + mpint(k[1]) + mpint(k[0])) for k in keys)
    section = struct.pack(">II", *checks) + b"".join(rsa_private(*k) for k in keys)
    kdf = b"none" if cipher == b"none" else b"bcrypt"
    sealed, tag = seal(pad(section)) if seal else (pad(section), b"")
    return (b"openssh-key-v1\0" + string(cipher) + string(kdf) + string(kdf_options) +
            struct.pack(">I", len(keys) if count is None else count) + blobs +
            string(sealed) + tag)


salt = bytes(range(16))
options = string(salt) + struct.pack(">I", 1)


def stream(algorithm, mode, text):
    encryptor = Cipher(algorithm, mode).encryptor()
    return encryptor.update(text) + encryptor.finalize()


def chacha20_poly1305(keys, text):
    """OpenSSH's composition for sequence number 0: the Poly1305 key is the first keystream
    block of the main key, the text is encrypted from block 1, the tag is over the text alone."""
    main = keys[:32]
    poly_key = stream(algorithms.ChaCha20(main, bytes(16)), None, bytes(32))
    sealed = stream(algorithms.ChaCha20(main, b"\1" + bytes(15)), None, text)
    return sealed, poly1305.Poly1305.generate_tag(poly_key, sealed)


def plain(algorithm, mode):
    return lambda keys, text: (stream(algorithm(keys), mode(keys), text), b"")


def gcm(keys, text):
    sealed = AESGCM(keys[:32]).encrypt(keys[32:], text, None)
    return sealed[:-16], sealed[-16:]


# name: key size, IV size, block size, encryption of (key material, text) to (sealed, tag)
ciphers = {
    "aes128-ctr": (16, 16, 16, plain(lambda k: algorithms.AES(k[:16]),
                                     lambda k: modes.CTR(k[16:]))),
    "aes256-cbc": (32, 16, 16, plain(lambda k: algorithms.AES(k[:32]),
                                     lambda k: modes.CBC(k[32:]))),
    "3des-cbc": (24, 8, 8, plain(lambda k: algorithms.TripleDES(k[:24]),
                                 lambda k: modes.CBC(k[24:]))),
    "aes256-gcm@openssh.com": (32, 12, 16, gcm),
    "chacha20-poly1305@openssh.com": (64, 0, 8, chacha20_poly1305),
}


def locked(cipher, checks=(7, 7)):
    key_size, iv_size, block, encrypt = ciphers[cipher]
    keys = bcrypt.kdf(b"fuzz", salt, key_size + iv_size, 1, True)
    return key_file([key], cipher.encode(), checks=checks, kdf_options=options,
                    pad=lambda s: padded(s, block), seal=lambda t: encrypt(keys, t))


p, q, e = 11, 13, 7
n = p * q
d = pow(e, -1, (p - 1) * (q - 1))
iqmp = pow(q, -1, p)
key = (n, e, d, iqmp, p, q)
other = (7 * 17, 5, pow(5, -1, 6 * 16), pow(17, -1, 7), 7, 17)

seeds = {
    "whole": key_file([key]),
    "check-numbers": key_file([key], checks=(1, 2)),
    "two-keys": key_file([key, other]),
    "inconsistent-p": key_file([(n, e, d, iqmp, p + 2, q)]),
    "bad-padding": key_file([key], pad=lambda s: s + b"\1\2\4"),
    "encrypted": key_file([key], cipher=b"aes256-ctr"),
    "too-many-rounds": key_file([key], cipher=b"aes256-ctr",
                                kdf_options=string(salt) + struct.pack(">I", 5001)),
    "locked-wrong-checks": locked("aes128-ctr", checks=(7, 8)),
}
seeds.update({"locked-" + name.split("@")[0]: locked(name) for name in ciphers})
os.makedirs(here, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as out:
        out.write(data)
