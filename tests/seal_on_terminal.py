#!/usr/bin/env python3
"""rsaseal with standard input on a pseudo-terminal, as someone typing the message meets it:
given only FILE, it says on standard error how to end the message before it reads a byte;
given words, or standard input that is no terminal, it says nothing. What it sealed opens
with rsadecrypt.

usage: seal_on_terminal.py RSASEAL RSADECRYPT PRIVATE_KEY WORK_DIR
"""
import os
import pty
import select
import shutil
import subprocess
import sys

rsaseal, rsadecrypt, key, work = sys.argv[1:5]
hint = b"rsaseal: type the message, then Ctrl-D at the start of a line to end it\n"

# name, words, standard input ("terminal" or "pipe"), the hint expected
cases = [
    ("the file alone on a terminal", [], "terminal", True),
    ("words on a terminal", ["Code", "this"], "terminal", False),
    ("the file alone on a pipe", [], "pipe", False),
]


def read_until_quiet(fd, seconds):
    """What fd gives until it has been silent for the seconds given, or ends."""
    got = b""
    while select.select([fd], [], [], seconds)[0]:
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        got += chunk
    return got


failures = []
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
for name, words, stdin, wants_hint in cases:
    sealed = os.path.join(work, name.replace(" ", "-") + ".age")
    typed = b"two\nlines\n" if not words else b""
    master, slave = pty.openpty()
    child = subprocess.Popen(
        [rsaseal, *words, sealed],
        stdin=slave if stdin == "terminal" else subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    os.close(slave)
    # Nothing is typed yet: whatever it says now, it says before it reads.
    before = read_until_quiet(child.stderr.fileno(), 1.0)
    if stdin == "terminal":
        os.write(master, typed + b"\x04")
    else:
        child.stdin.write(typed)
        child.stdin.close()
    after = child.stderr.read()
    status = child.wait()
    os.close(master)
    opened = subprocess.run([rsadecrypt, key, sealed], capture_output=True)
    expected = typed if not words else b" ".join(w.encode() for w in words) + b"\n"
    if before != (hint if wants_hint else b"") or after != b"":
        failures.append(f"{name}: standard error was {before!r} before typing, {after!r} after")
    if status != 0 or opened.stdout != expected:
        failures.append(f"{name}: exit {status}, opened as {opened.stdout!r}, not {expected!r}")

for failure in failures:
    print(failure, file=sys.stderr)
sys.exit(1 if failures else 0)
