#!/usr/bin/env python3
"""rsadecrypt with an OpenSSH key under a passphrase, its controlling terminal a pseudo-terminal:
the passphrase is asked for there, with echo off and the key's file named, for a file sealed for
the key and for a ciphertext of one line (which names no key); a file sealed for another key is
refused at once, with nothing said on the terminal and a passphrase file that is a FIFO nobody
writes left unopened. Keys and files are made by ssh-keygen, the stock age and Python's pow. A
run that waits is killed after a while and fails.

usage: passphrase_on_terminal.py RSADECRYPT WORK_DIR
"""
import base64
import fcntl
import os
import pty
import select
import shutil
import struct
import subprocess
import sys
import termios
import time

rsadecrypt, work = sys.argv[1:3]
passphrase = b"correct horse battery staple"
prompt = b"Enter passphrase for 'k': "
hang_guard = 20  # seconds: only a run that waits for what never comes takes this long


def line_ciphertext(public_line, words):
    """What rsaencrypt writes for the words under the key: base 128, raised to e modulo n."""
    blob = base64.b64decode(public_line.split()[1])
    fields = []
    while blob:
        (size,) = struct.unpack(">I", blob[:4])
        fields.append(blob[4 : 4 + size])
        blob = blob[4 + size :]
    e, n = (int.from_bytes(field, "big") for field in fields[1:3])
    m = 0
    for byte in " ".join(words).encode() + b" ":
        m = m * 128 + byte
    return f"{pow(m, e, n)}\n"


def run_on_terminal(args, typed=None):
    """Runs rsadecrypt with a new pseudo-terminal as its controlling terminal and pipes for its
    standard streams: what it printed, what its terminal showed, and its exit status. typed, when
    given, is typed once the prompt has shown."""
    master, slave = pty.openpty()

    def take_terminal():
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

    child = subprocess.Popen(
        [rsadecrypt, *args],
        cwd=work,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        start_new_session=True,
        preexec_fn=take_terminal,
        pass_fds=(slave,),
    )
    shown = b""
    deadline = time.monotonic() + hang_guard
    while child.poll() is None and time.monotonic() < deadline:
        if select.select([master], [], [], 0.1)[0]:
            try:
                shown += os.read(master, 4096)
            except OSError:
                break
        # libcrypto's prompt turns echo off just after it shows: typed before, it would echo.
        if typed is not None and prompt in shown and not termios.tcgetattr(master)[3] & termios.ECHO:
            os.write(master, typed + b"\n")
            typed = None
    if child.poll() is None:
        child.kill()
    out, err = child.communicate()
    while select.select([master], [], [], 0)[0]:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    os.close(master)
    os.close(slave)
    return out, err, shown, child.returncode


shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
for name, secret in (("k", passphrase), ("other", b"")):
    subprocess.run(["ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-N", secret, "-C", "",
                    "-f", os.path.join(work, name)], check=True)
with open(os.path.join(work, "message"), "wb") as message:
    message.write(b"sealed by age\n")
for key in ("k", "other"):
    subprocess.run(["age", "-R", f"{key}.pub", "-o", f"{key}.age", "message"], cwd=work,
                   check=True)
with open(os.path.join(work, "k.pub")) as public, open(os.path.join(work, "c.txt"), "w") as c:
    c.write(line_ciphertext(public.read(), ["Code", "this", "message"]))
os.mkfifo(os.path.join(work, "fifo"))

failures = []


def expect(name, got, wanted):
    if got != wanted:
        failures.append(f"{name}: {got!r}, not {wanted!r}")


# name, arguments, typed, standard output, standard error, exit status, whether it prompts
cases = [
    ("an age file for the key", ["k", "k.age"], passphrase, b"sealed by age\n", b"", 0, True),
    ("a line ciphertext", ["k", "c.txt"], passphrase, b"Code this message\n", b"", 0, True),
    ("a wrong passphrase", ["k", "k.age"], b"wrong", b"",
     b"rsadecrypt: cannot use 'k': a wrong passphrase\n", 1, True),
    ("another key's file", ["k", "other.age"], None, b"",
     b"rsadecrypt: 'other.age' is not sealed for this key\n", 1, False),
    ("another key's file, a FIFO for the passphrase file",
     ["--passphrase-file", "fifo", "k", "other.age"], None, b"",
     b"rsadecrypt: 'other.age' is not sealed for this key\n", 1, False),
]
for name, args, typed, out, err, status, prompts in cases:
    got_out, got_err, shown, got_status = run_on_terminal(args, typed)
    expect(f"{name}: exit status", got_status, status)
    expect(f"{name}: standard output", got_out, out)
    expect(f"{name}: standard error", got_err, err)
    # Echo off: the terminal shows the prompt and the line end, never what was typed.
    expect(f"{name}: the terminal", shown.replace(b"\r\n", b"\n"),
           prompt + b"\n" if prompts else b"")

for failure in failures:
    print(failure, file=sys.stderr)
sys.exit(1 if failures else 0)
