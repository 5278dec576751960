"""rsadecrypt --list against what Python reads of the same files: files of the stock age for
several recipients, binary and armored, rsaseal's own, a hand-built header with an unknown
stanza and a wrong MAC, KEY that is a recipient or not (an OpenSSH key under a passphrase
answered with no terminal), and files that are not age files.
Takes RSADECRYPT RSASEAL OWN_SSH_PUB WORK_DIR."""
import base64
import hashlib
import os
import shutil
import subprocess
import sys

RSADECRYPT, RSASEAL, OWN_SSH_PUB, WORK = map(os.path.abspath, sys.argv[1:5])
SEALED_CHUNK = 64 * 1024 + 16
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
os.chdir(WORK)
failures = []


def run(*args, stdin=subprocess.DEVNULL):
    # A new session: no controlling terminal, so a passphrase could not be asked for.
    return subprocess.run(args, stdin=stdin, capture_output=True, start_new_session=True)


def tag_of(pub):
    """The ssh-rsa tag: the first 4 bytes of the SHA-256 of the key's wire form, in base64."""
    blob = base64.b64decode(open(pub).read().split()[1])
    return base64.b64encode(hashlib.sha256(blob).digest()[:4]).decode().rstrip("=")


def binary_of(path):
    """The file's bytes, its armor decoded."""
    data = open(path, "rb").read()
    if data.startswith(b"age-encryption.org/"):
        return data, False
    lines = data.decode().strip().splitlines()
    return base64.b64decode("".join(lines[1:-1])), True


def expected(path, keys):
    """The listing, from the file's bytes and the public keys whose tags may appear."""
    data, armored = binary_of(path)
    header = data[: data.index(b"\n--- ") + 1]
    header = data[: data.index(b"\n", len(header)) + 1]
    payload = len(data) - len(header) - 16
    out = ["format: %s age v1" % ("armored" if armored else "binary"),
           "header: %d bytes" % len(header)]
    tags = {tag_of(k) for k in keys}
    stanzas = [l.split(" ")[1:] for l in header.decode().split("\n") if l.startswith("-> ")]
    for i, args in enumerate(stanzas, 1):
        if args[0] == "ssh-rsa":
            if args[1] not in tags:
                failures.append("%s: stanza %d tag %s is no key's" % (path, i, args[1]))
            line = "ssh-rsa tag " + args[1]
        elif args[0] == "X25519":
            line = "X25519"
        else:
            line = "other type '%s'" % args[0]
        out.append("recipient %d: %s" % (i, line))
    chunks = -(-payload // SEALED_CHUNK)
    out.append("payload: %d byte%s, %d chunk%s" % (payload, "" if payload == 1 else "s", chunks,
                                                   "" if chunks == 1 else "s"))
    return out, stanzas


def check(case, path, keys, key=None, key_pub=None):
    lines, stanzas = expected(path, keys)
    if key:
        tag = tag_of(key_pub)
        found = [str(i) for i, a in enumerate(stanzas, 1) if a[0] == "ssh-rsa" and a[1] == tag]
        lines.append("this key: " + ("recipient " + ", ".join(found) if found else "not a recipient"))
    got = run(RSADECRYPT, "--list", path, *([key] if key else []))
    want = "\n".join(lines) + "\n"
    if got.returncode != 0 or got.stdout.decode() != want or got.stderr:
        failures.append("%s: exit %d\n%s%s, not\n%s" % (case, got.returncode, got.stdout.decode(),
                                                       got.stderr.decode(), want))


def check_fails(case, path):
    got = run(RSADECRYPT, "--list", path)
    err = got.stderr.decode()
    if got.returncode != 1 or got.stdout or err.count("\n") != 1 or not err.startswith("rsadecrypt: "):
        failures.append("%s: exit %d, %r %r" % (case, got.returncode, got.stdout, err))


subprocess.run(["age-keygen", "-o", "x.key"], check=True, capture_output=True)
x25519 = [l.split()[-1] for l in open("x.key") if l.startswith("# public key:")][0]
for name, passphrase in (("k1", ""), ("k2", ""), ("other", ""), ("locked", "secret words")):
    subprocess.run(["ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-N", passphrase, "-f", name],
                   check=True)
with open("m", "wb") as f:
    f.write(os.urandom(200003))
recipients = ["-r", x25519, "-R", "k1.pub", "-R", "k2.pub", "-R", "locked.pub"]
subprocess.run(["age", *recipients, "-o", "f.age", "m"], check=True)
subprocess.run(["age", "-a", *recipients, "-o", "fa.age", "m"], check=True)
ssh_keys = ["k1.pub", "k2.pub", "locked.pub"]
with open("empty.age", "wb") as out:
    subprocess.run([RSASEAL], stdin=subprocess.DEVNULL, stdout=out, check=True)
# An unknown stanza beside an ssh-rsa one, the MAC wrong, one empty final chunk's size after.
grease = (b"age-encryption.org/v1\n-> ssh-rsa " + tag_of("k1.pub").encode() + b"\nAAAA\n"
          b"-> foo-grease x y\n\n--- " + b"A" * 43 + b"\n" + b"\0" * 32)
open("grease.age", "wb").write(grease)
open("cut.age", "wb").write(open("f.age", "rb").read()[:300])

table = [
    ("age, binary", "f.age", ssh_keys, None, None),
    ("age, armored", "fa.age", ssh_keys, None, None),
    ("rsaseal, empty message", "empty.age", [OWN_SSH_PUB], None, None),
    ("unknown stanza, MAC wrong", "grease.age", ["k1.pub"], None, None),
    ("private key, a recipient", "f.age", ssh_keys, "k2", "k2.pub"),
    ("private key, not a recipient", "fa.age", ssh_keys, "other", "other.pub"),
    ("public key, a recipient", "fa.age", ssh_keys, "k1.pub", "k1.pub"),
    ("OpenSSH key under a passphrase, no terminal", "f.age", ssh_keys, "locked", "locked.pub"),
]
for case in table:
    check(*case)
for case, path in (("not an age file", "m"), ("header cut short", "cut.age")):
    check_fails(case, path)
# Standard input, armored.
with open("fa.age", "rb") as f:
    got = run(RSADECRYPT, "--list", "-", stdin=f)
if got.returncode != 0 or got.stdout.decode() != "\n".join(expected("fa.age", ssh_keys)[0]) + "\n":
    failures.append("standard input: %r %r" % (got.stdout, got.stderr))

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
