#!/usr/bin/env python3
"""token_end_to_end.py RSADECRYPT WORK_DIR TOKEN_DIR: rsadecrypt and rsakeygen with the key on
a SoftHSM2 token, end to end. WORK_DIR is token_key_build.cmake's (rsakeygen --from's files, and
rsaencrypt and rsaseal built with them); TOKEN_DIR softhsm_token.py's. What opens is checked
against what was sealed, by the stock age, openssl and the token build's own programs; the
public half against pkcs11-tool's export as openssl and ssh-keygen read it; each refusal
against its one line."""
import base64
import hashlib
import os
import pty
import subprocess
import sys
import termios
import time

rsadecrypt, work, tokens = (os.path.abspath(arg) for arg in sys.argv[1:4])
pin_file = os.path.join(tokens, "pin.txt")
with open(pin_file) as f:
    PIN = f.read().strip()
KEY = "pkcs11:token=rsaencrypt-test;object=rsa"
failures = []
checked = 0


def run(args, stdin=b"", alone=True):
    # alone: in a session of its own, with no terminal to ask on.
    return subprocess.run(args, input=stdin, capture_output=True, cwd=work,
                          start_new_session=alone)


def check(name, condition, detail=""):
    global checked
    checked += 1
    if not condition:
        failures.append(f"{name}: {detail}")


def opens(name, args, path, want):
    result = run([rsadecrypt, *args, path])
    check(name, result.returncode == 0 and result.stdout == want,
          f"status {result.returncode}, out {result.stdout[:80]!r}, err {result.stderr!r}")


def refused(name, args, path, line):
    result = run([rsadecrypt, *args, path])
    check(name, result.returncode == 1 and result.stderr == b"rsadecrypt: " + line + b"\n"
          and result.stdout == b"", f"status {result.returncode}, err {result.stderr!r}")


def write(name, data):
    with open(os.path.join(work, name), "wb") as f:
        f.write(data)


# rsakeygen --from: the public half alone, the same key that pkcs11-tool exports.
with open(os.path.join(work, "token.pub.pem"), "rb") as f:
    pem = f.read()
with open(os.path.join(tokens, "rsa.pub.pem"), "rb") as f:
    check("the PEM is openssl's of pkcs11-tool's export", pem == f.read())
with open(os.path.join(work, "token.ssh.pub")) as ours, \
        open(os.path.join(tokens, "rsa.ssh.pub")) as theirs:
    check("the OpenSSH line is ssh-keygen's", ours.read().split()[:2] == theirs.read().split()[:2])
check("no private key is written", not os.path.exists(os.path.join(work, "token.pem")))
der = subprocess.run(["openssl", "pkey", "-pubin", "-in", os.path.join(work, "token.pub.pem"),
                      "-outform", "DER"], capture_output=True, check=True).stdout
with open(os.path.join(work, "fingerprint.txt")) as f:
    check("the fingerprint is openssl's DER's", hashlib.sha256(der).hexdigest() in f.read())

message = b"a message for the token\n\x00\xff binary too\n"
with_pin = ["--passphrase-file", pin_file]
# The stock age, for the key's OpenSSH line.
write("for-token.age", subprocess.run(["age", "-R", "token.ssh.pub"], input=message, cwd=work,
                                      capture_output=True, check=True).stdout)
opens("a stock age file", with_pin + [KEY], "for-token.age", message)
opens("a stock age file, pin-source", [KEY + "?pin-source=file:" + pin_file], "for-token.age",
      message)
opens("a stock age file, module by path",
      with_pin + [KEY + "?module-path=/usr/lib/softhsm/libsofthsm2.so"], "for-token.age",
      message)
out = os.path.join(work, "opened.txt")
if os.path.exists(out):
    os.remove(out)
opens("a stock age file, -o", with_pin + ["-o", out, KEY], "for-token.age", b"")
with open(out, "rb") as f:
    check("-o holds the message", f.read() == message)
# --list with the token's key: its public half read with no PIN (none given, no terminal).
identity = subprocess.run(["age-keygen"], capture_output=True, check=True).stdout.decode()
recipient = identity.split("# public key: ")[1].split()[0]
write("other.age", subprocess.run(["age", "-r", recipient], input=message, cwd=work,
                                  capture_output=True, check=True).stdout)
for path, found in [("for-token.age", b"recipient 1"), ("other.age", b"not a recipient")]:
    result = run([rsadecrypt, "--list", path, KEY])
    check("--list " + path, result.returncode == 0 and
          result.stdout.endswith(b"this key: " + found + b"\n"),
          f"status {result.returncode}, out {result.stdout!r}, err {result.stderr!r}")
# rsaseal and rsaencrypt built with the token's public half.
write("sealed.age", run([os.path.join(work, "build", "rsaseal")], message).stdout)
opens("rsaseal's file", with_pin + [KEY], "sealed.age", message)
check("rsaencrypt", run([os.path.join(work, "build", "rsaencrypt"), "Three", "short", "words",
                         "line.txt"]).returncode == 0)
opens("rsaencrypt's line", with_pin + [KEY], "line.txt", b"Three short words\n")
# The earlier rsaseal's line: RSA-OAEP with SHA-256 and no label, in base64, as openssl makes it.
oaep = subprocess.run(["openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey", "token.pub.pem",
                       "-pkeyopt", "rsa_padding_mode:oaep", "-pkeyopt", "rsa_oaep_md:sha256",
                       "-pkeyopt", "rsa_mgf1_md:sha256"], input=b"sealed short", cwd=work,
                      capture_output=True, check=True).stdout
write("oaep.txt", base64.b64encode(oaep) + b"\n")
opens("an OAEP line", with_pin + [KEY], "oaep.txt", b"sealed short")

# A file for another key asks for no PIN: none is given, and no terminal is there to ask on.
write("for-spare.age", subprocess.run(["age", "-R", os.path.join(tokens, "spare.ssh.pub")],
                                      input=message, capture_output=True, check=True).stdout)
refused("another key's file", [KEY], "for-spare.age", b"'for-spare.age' is not sealed for this key")
refused("no terminal for the PIN", [KEY], "for-token.age",
        b"no terminal to ask for the PIN of token 'rsaencrypt-test' on: give --passphrase-file "
        b"FILE, or pin-source=FILE in the URI")
write("wrong-pin.txt", b"000000\n")
refused("a wrong PIN", ["--passphrase-file", "wrong-pin.txt", KEY], "for-token.age",
        b"wrong PIN for token 'rsaencrypt-test'")
refused("a wrong PIN, a line", ["--passphrase-file", "wrong-pin.txt", KEY], "line.txt",
        b"wrong PIN for token 'rsaencrypt-test'")
refused("an EC key", with_pin + ["pkcs11:token=rsaencrypt-test;object=ec"], "for-token.age",
        b"the key that the URI names on token 'rsaencrypt-test' is not an RSA key")
refused("pin-value", [KEY + "?pin-value=" + PIN], "for-token.age",
        b"'pkcs11:token=rsaencrypt-test;object=rsa?...': pin-value would show the PIN to every "
        b"user's ps: give pin-source=FILE or --passphrase-file FILE, or type it when asked")

# The PIN typed on a terminal: asked for by the token's name, with echo off.
write("typed.age", subprocess.run(["age", "-R", "token.ssh.pub"], input=b"typed\n", cwd=work,
                                  capture_output=True, check=True).stdout)
child, terminal = pty.fork()
if child == 0:
    os.chdir(work)
    os.execv(rsadecrypt, [rsadecrypt, KEY, "typed.age"])
seen = b""
while b": " not in seen:
    seen += os.read(terminal, 1024)
check("the prompt names the token", seen == b"PIN of token 'rsaencrypt-test': ", repr(seen))
# libcrypto's prompt turns echo off just after it shows: typed before, the PIN would echo.
deadline = time.monotonic() + 20
while termios.tcgetattr(terminal)[3] & termios.ECHO and time.monotonic() < deadline:
    time.sleep(0.01)
os.write(terminal, PIN.encode() + b"\n")
rest = b""
while True:
    try:
        chunk = os.read(terminal, 1024)
    except OSError:
        break
    if not chunk:
        break
    rest += chunk
_, status = os.waitpid(child, 0)
check("the typed PIN opens the file", os.waitstatus_to_exitcode(status) == 0 and
      rest.endswith(b"typed\r\n"), repr(rest))
check("the PIN is not echoed", PIN.encode() not in rest, repr(rest))

for failure in failures:
    print("token_end_to_end.py: " + failure, file=sys.stderr)
print(f"{checked - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
