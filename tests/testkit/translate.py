#!/usr/bin/env python3
"""Turns the age test kit's X25519 vectors into ssh-rsa ones.

translate.py VECTORS OUT KEY.ssh.pub OTHER.ssh.pub writes OUT/NAME for each vector it can
translate and OUT/manifest.tsv, one line per file: NAME, expect (as in the kit), the
plaintext's SHA-256 or nothing, tab-separated. The X25519 stanza becomes an ssh-rsa stanza
wrapping the vector's file key for KEY (for OTHER where the stanza is for someone else);
everything else keeps its bytes and its faults, and the MAC is made anew only where the
original verified under the file key.
"""
import base64
import hashlib
import hmac
import os
import re
import secrets
import sys

LABEL = b"age-encryption.org/v1/ssh-rsa"
ALPHABET = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"

# Why the X25519 stanza's stand-in differs from a plain one for KEY.
RECIPIENT = {
    # The stanza's body does not open: an OAEP ciphertext with one bit changed does the same.
    "x25519_bad_tag": "corrupt",
    # A stanza with one argument too many: the same for ssh-rsa's one argument.
    "x25519_extra_argument": "extra argument",
    # The stanza's type in the wrong case names no type this key reads: "SSH-RSA" does the same.
    "x25519_lowercase": "uppercase type",
}

# The stanza grammar vectors' fault sits in a stanza that is not X25519; it is kept as it is,
# and only the X25519 stanza beside it is translated:
#   stanza_bad_start          "-- stanza": a stanza that does not start with "->"
#   stanza_base64_padding     a body ending in "=" padding
#   stanza_empty_argument     two spaces between arguments
#   stanza_empty_last_line    a full body line followed by the empty last line (valid)
#   stanza_invalid_character  an argument byte outside VCHAR
#   stanza_long_line          a body line of more than 64 columns
#   stanza_missing_body       no body line at all before the MAC
#   stanza_multiple_short_lines  two short lines: the second is no stanza line
#   stanza_no_arguments       "->" alone
#   stanza_not_canonical      a body whose last character has bits set past the data
#   stanza_spurious_cr        a CR inside a body line
#   stanza_valid_characters, valid_characters  every VCHAR in arguments (valid)

# Armored vectors whose framing depends on the length of what is armored: an unknown stanza
# of the right size ("-> grease AAA..."), which every identity ignores, restores it.
ARMOR_LENGTH = {
    "armor_full_last_line": (48, 0),  # the last line is a full 64 columns
    "armor_eol_between_padding": (3, 1),  # two "=" to split across lines
    "armor_no_padding": (3, 2),  # one "=" to leave out
    "armor_not_canonical": (3, 2),  # padding, so there are bits past the data to set
}


def b64(data):
    return base64.b64encode(data).rstrip(b"=")


def hkdf(ikm, salt, info):
    prk = hmac.new(salt, ikm, hashlib.sha256).digest()
    return hmac.new(prk, info + b"\x01", hashlib.sha256).digest()


def header_mac(file_key, header_to_dashes):
    return hmac.new(hkdf(file_key, b"", b"header"), header_to_dashes, hashlib.sha256).digest()


def read_ssh_rsa(path):
    """Returns (e, n, wire form) from an OpenSSH public key line."""
    fields = open(path, "rb").read().split()
    if fields[0] != b"ssh-rsa":
        sys.exit(path + ": not an ssh-rsa key")
    blob = base64.b64decode(fields[1])
    parts, at = [], 0
    while at < len(blob):
        size = int.from_bytes(blob[at : at + 4], "big")
        parts.append(blob[at + 4 : at + 4 + size])
        at += 4 + size
    if len(parts) != 3 or parts[0] != b"ssh-rsa":
        sys.exit(path + ": not an ssh-rsa key")
    return int.from_bytes(parts[1], "big"), int.from_bytes(parts[2], "big"), blob


def mgf1(seed, length):
    out = b""
    for counter in range((length + 31) // 32):
        out += hashlib.sha256(seed + counter.to_bytes(4, "big")).digest()
    return out[:length]


def oaep_encrypt(e, n, message):
    k = (n.bit_length() + 7) // 8
    db = hashlib.sha256(LABEL).digest() + bytes(k - len(message) - 66) + b"\x01" + message
    seed = secrets.token_bytes(32)
    masked_db = bytes(a ^ b for a, b in zip(db, mgf1(seed, k - 33)))
    masked_seed = bytes(a ^ b for a, b in zip(seed, mgf1(masked_db, 32)))
    em = int.from_bytes(b"\x00" + masked_seed + masked_db, "big")
    return pow(em, e, n).to_bytes(k, "big")


def ssh_rsa_stanza(key, file_key, how, eol):
    e, n, wire = key
    body = oaep_encrypt(e, n, file_key)
    if how == "corrupt":
        body = body[:-1] + bytes([body[-1] ^ 1])
    kind = b"SSH-RSA" if how == "uppercase type" else b"ssh-rsa"
    args = b"-> " + kind + b" " + b64(hashlib.sha256(wire).digest()[:4])
    if how == "extra argument":
        args += b" 1234"
    text = b64(body)
    lines = [args] + [text[i : i + 64] for i in range(0, len(text), 64)]
    if len(text) % 64 == 0:
        lines.append(b"")
    return [line + eol for line in lines]


def split_header(data):
    """Splits an age file into its header lines (each with its LF) and the payload."""
    lines, at = [], 0
    while True:
        end = data.find(b"\n", at)
        if end < 0:
            return lines, data[at:]
        lines.append(data[at : end + 1])
        at = end + 1
        if lines[-1].startswith(b"---"):
            return lines, data[at:]


def new_mac_line(old_line, old_header, new_header, file_key):
    """The MAC line for the new header, with the old line's fault where it had one."""
    right = b64(header_mac(file_key, old_header))
    mac = b64(header_mac(file_key, new_header))
    if right in old_line:  # a good MAC, maybe with spaces or garbage about it
        return old_line.replace(right, mac)
    token = old_line[3:].strip()
    if 4 <= len(token) < len(right) and right.startswith(token):  # truncated
        return old_line.replace(token, mac[: len(token)])
    if len(token) == len(right) and token[:-1] == right[:-1] and token[-1] in ALPHABET:
        # The same bytes with the bits past the data set: set the same bits in the new one.
        bits = ALPHABET.index(token[-1]) ^ ALPHABET.index(right[-1])
        last = ALPHABET[ALPHABET.index(mac[-1]) ^ bits]
        return old_line.replace(token, mac[:-1] + bytes([last]))
    return old_line  # a bad MAC stays bad


def translate_binary(name, data, vector, key, other, grease=0):
    lines, payload = split_header(data)
    out, i, replaced = [], 0, False
    file_key = bytes.fromhex(vector["file key"])
    while i < len(lines):
        line = lines[i]
        if line.lower().startswith(b"-> x25519 ") and not replaced:
            eol = b"\r\n" if line.endswith(b"\r\n") else b"\n"
            i += 1
            while i < len(lines) and len(lines[i].rstrip(b"\r\n")) == 64:
                i += 1
            i += 1  # the short last line
            # A no-match vector's stanza was made for another identity; so is this one.
            mine = vector["expect"] != "no match" or name in RECIPIENT
            how = RECIPIENT.get(name, "")
            if grease:
                out.append(b"-> grease " + b"A" * grease + eol + eol)
            out += ssh_rsa_stanza(key if mine else other, file_key, how, eol)
            replaced = True
            continue
        out.append(line)
        i += 1
    if not replaced:
        return None
    if lines and lines[-1].startswith(b"---"):
        old_header = b"".join(lines[:-1]) + b"---"
        new_header = b"".join(out[:-1]) + b"---"
        out[-1] = new_mac_line(lines[-1], old_header, new_header, file_key)
    return b"".join(out) + payload


# A line of base64, maybe with a space about it or a stray "*"; "=J2ub", a checksum, is not one.
BASE64_LINE = re.compile(rb"^ ?[A-Za-z0-9+/*][A-Za-z0-9+/=*]* ?$|^=$")


def mac_verifies(data, file_key):
    lines, _ = split_header(data)
    if not lines or not lines[-1].startswith(b"--- "):
        return False
    mac = b64(header_mac(file_key, b"".join(lines[:-1]) + b"---"))
    return lines[-1] == b"--- " + mac + b"\n"


def decode_armored(joined, file_key):
    """The armored bytes; a stray "*" stands for the character that makes the MAC verify."""
    candidates = [joined] if b"*" not in joined else [joined.replace(b"*", bytes([c])) for c in ALPHABET]
    decoded = [base64.b64decode(c + b"==") for c in candidates]
    good = [d for d in decoded if mac_verifies(d, file_key)]
    return good[0] if len(good) == 1 else decoded[0]


def translate_armored(name, text, vector, key, other):
    """Decodes, translates and armors again with the original's framing."""
    lines = text.splitlines(keepends=True)
    begin = next(i for i, line in enumerate(lines) if b"BEGIN" in line)
    end = next((i for i in range(len(lines) - 1, begin, -1) if b"END" in lines[i]), len(lines))
    body = lines[begin + 1 : end]
    eol = b"\r\n" if lines[begin].endswith(b"\r\n") else b"\n"
    data = [j for j, line in enumerate(body) if BASE64_LINE.match(line.rstrip(b"\r\n"))]
    if data != list(range(data[0], data[-1] + 1)):
        return None
    old = [body[j].rstrip(b"\r\n") for j in data]
    joined = b"".join(part.strip() for part in old)
    binary = decode_armored(joined, bytes.fromhex(vector["file key"]))
    grease = 0
    if name in ARMOR_LENGTH:
        modulus, residue = ARMOR_LENGTH[name]
        plain = translate_binary(name, binary, vector, key, other)
        grease = (residue - len(plain) - 12) % modulus or modulus
    new = translate_binary(name, binary, vector, key, other, grease)
    if new is None:
        return None
    text64 = base64.b64encode(new)
    if name == "armor_no_padding":
        text64 = text64.rstrip(b"=")
    if name == "armor_not_canonical":
        at = text64.index(b"=") - 1
        text64 = text64[:at] + bytes([ALPHABET[ALPHABET.index(text64[at]) ^ 1]]) + text64[at + 1 :]
    # The line lengths: one line, a short first line, or 64 columns.
    widths = [len(part.strip()) for part in old]
    if len(old) == 1 and widths[0] > 64:
        wrapped = [text64]
    else:
        first = widths[0] if widths[0] < 64 and len(old) > 1 and widths[1] == 64 else 64
        wrapped = [text64[:first]] + [text64[i : i + 64] for i in range(first, len(text64), 64)]
    if name == "armor_eol_between_padding":
        wrapped[-1:] = [wrapped[-1][:-1], b"="]
    # Spaces and stray characters where the original had them: on the first line, or on the
    # line as far from the end as in the original.
    for k, part in enumerate(old):
        target = 0 if k == 0 else len(wrapped) - (len(old) - k)
        if part.startswith(b" "):
            wrapped[target] = b" " + wrapped[target]
        if part.endswith(b" "):
            wrapped[target] += b" "
        star = part.strip().find(b"*")
        if star >= 0:
            line = wrapped[target]
            wrapped[target] = line[:star] + b"*" + line[star + 1 :]
    lines_out = lines[: begin + 1] + body[: data[0]]
    lines_out += [line + eol for line in wrapped]
    lines_out += body[data[-1] + 1 :] + lines[end:]
    return b"".join(lines_out)


def read_vector(path):
    raw = open(path, "rb").read()
    meta, _, data = raw.partition(b"\n\n")
    fields = {}
    for line in meta.decode().split("\n"):
        name, _, value = line.partition(": ")
        fields[name] = value
    return fields, data


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: translate.py VECTORS OUT KEY.ssh.pub OTHER.ssh.pub")
    vectors, out = sys.argv[1], sys.argv[2]
    key, other = read_ssh_rsa(sys.argv[3]), read_ssh_rsa(sys.argv[4])
    os.makedirs(out, exist_ok=True)
    manifest = []
    for name in sorted(os.listdir(vectors)):
        vector, data = read_vector(os.path.join(vectors, name))
        if "passphrase" in vector:
            continue  # scrypt's own rules do not carry over to ssh-rsa
        if vector.get("armored") == "yes":
            new = translate_armored(name, data, vector, key, other)
        else:
            new = translate_binary(name, data, vector, key, other)
        if new is None:
            print("not translated:", name, file=sys.stderr)
            continue
        open(os.path.join(out, name), "wb").write(new)
        manifest.append("%s\t%s\t%s\n" % (name, vector["expect"], vector.get("payload", "")))
    open(os.path.join(out, "manifest.tsv"), "w").writelines(manifest)


if __name__ == "__main__":
    main()
