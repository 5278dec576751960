#!/usr/bin/env python3
"""rsaseal sealing gigabytes with standard error on a pseudo-terminal: a line of progress,
rewritten in place (bytes, rate, percent and time left, the input's size being known), cleared
at the end; with standard error in a file, not a byte of it.

usage: progress_on_terminal.py RSASEAL WORK_DIR
"""
import os
import pty
import re
import shutil
import subprocess
import sys

rsaseal, work = sys.argv[1:3]
size = 3 << 30  # long enough to outlast the second before the line shows

shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
zeros = os.path.join(work, "zeros")
with open(zeros, "wb") as f:
    f.truncate(size)  # sparse: gigabytes to read without the disk
failures = []

# Standard error on a terminal.
master, slave = pty.openpty()
child = subprocess.Popen([rsaseal, "-o", os.devnull, zeros], stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=slave)
os.close(slave)
shown = b""
while True:
    try:
        chunk = os.read(master, 4096)
    except OSError:  # the other side closed
        break
    if not chunk:
        break
    shown += chunk
status = child.wait()
os.close(master)
# A terminal turns LF into CR LF: the warning of a build with the shipped key is a line of its
# own, which the progress line never shares.
text = shown.replace(b"\r\n", b"\n").decode()
lines = [line for line in text.split("\n") if "\r" in line]
updates = [part for line in lines for part in line.split("\r") if part.strip()]
pattern = re.compile(r"^rsaseal: [\d.]+ [kMGT]?B of 3\.2 GB \(\d+%\), [\d.]+ [kMGT]?B/s, "
                     r"(\d+ (s|min \d+ s)) left *$")
if status != 0:
    failures.append(f"exit {status}: {text!r}")
if not updates or not all(pattern.match(u) for u in updates):
    failures.append(f"no progress line, or one of another form: {updates[:3]!r}")
if not text.endswith("\r") or text.rsplit("\r", 2)[-2].strip():
    failures.append(f"the line is not cleared at the end: {text[-120:]!r}")

# Standard error in a file.
log = os.path.join(work, "log")
with open(log, "wb") as err:
    status = subprocess.run([rsaseal, "-o", os.devnull, zeros], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=err).returncode
logged = open(log, "rb").read()
if status != 0 or b"\r" in logged or b"%" in logged:
    failures.append(f"with standard error in a file: exit {status}, {logged[:200]!r}")

os.remove(zeros)
for failure in failures:
    print(failure, file=sys.stderr)
sys.exit(1 if failures else 0)
