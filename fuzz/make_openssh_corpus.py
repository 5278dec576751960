#!/usr/bin/env python3
"""Writes the seeds of openssh_key_fuzz into fuzz/openssh_corpus/: OpenSSH private key files'
binary content (what the base64 lines decode to) for keys of tiny, fake numbers, whole and with
each fault the reader refuses. No real key: p = 11, q = 13."""
import os
import struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "openssh_corpus")


def string(data):
    return struct.pack(">I", len(data)) + data


def mpint(value):
    data = value.to_bytes((value.bit_length() + 8) // 8, "big") if value else b""
    return string(data)


def rsa_private(n, e, d, iqmp, p, q):
    return (string(b"ssh-rsa") + mpint(n) + mpint(e) + mpint(d) + mpint(iqmp) + mpint(p) +
            mpint(q) + string(b"fake"))


def padded(section):
    pad = bytes(range(1, 1 + (-len(section)) % 8))
    return section + pad


def key_file(keys, cipher=b"none", checks=(0x01020304, 0x01020304), count=None, pad=padded):
    blobs = b"".join(string(string(b"ssh-rsa") + mpint(k[1]) + mpint(k[0])) for k in keys)
    section = struct.pack(">II", *checks) + b"".join(rsa_private(*k) for k in keys)
    kdf = b"none" if cipher == b"none" else b"bcrypt"
    return (b"openssh-key-v1\0" + string(cipher) + string(kdf) + string(b"") +
            struct.pack(">I", len(keys) if count is None else count) + blobs +
            string(pad(section)))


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
}
os.makedirs(here, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as out:
        out.write(data)
