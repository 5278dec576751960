#!/usr/bin/env python3
"""rsaseal given the arguments that a user of age, gpg or rsaseal's own README slips into, with
standard input redirected and then on a pseudo-terminal: no file is ever replaced that is not
an age file, no file is made that was not asked for, and what is sealed opens with rsadecrypt
to what was meant.

usage: seal_slips.py RSASEAL RSADECRYPT PRIVATE_KEY WORK_DIR
"""
import os
import pty
import select
import shutil
import subprocess
import sys

rsaseal, rsadecrypt, key, work = sys.argv[1:5]
secret = b"the sender's plaintext\n"
keep = b"a file to seal\n"
typed = b"typed on standard input\n"

# name, arguments, exit status, what each file then is ("same", "absent", or the plaintext it
# opens to), what standard output is (None: nothing; b"usage"/b"version": that text; else the
# plaintext of the seal printed)
cases = [
    ("the file alone over a plaintext", ["secret.txt"], 1, {"secret.txt": "same"}, None),
    ("words over a plaintext", ["hello", "secret.txt"], 1, {"secret.txt": "same"}, None),
    ("age's -o before the input", ["-o", "out.age", "keep.txt"], 0,
     {"keep.txt": "same", "out.age": keep}, None),
    ("-o over a plaintext", ["-o", "secret.txt", "keep.txt"], 1,
     {"secret.txt": "same", "keep.txt": "same"}, None),
    ("-o twice", ["-o", "a.age", "-o", "b.age", "keep.txt"], 2,
     {"a.age": "absent", "b.age": "absent", "keep.txt": "same"}, None),
    ("an unknown option", ["--armor", "x.age"], 2, {"x.age": "absent", "--armor": "absent"}, None),
    ("--help", ["--help"], 0, {"--help": "absent"}, b"usage"),
    ("--version", ["--version"], 0, {"--version": "absent"}, b"version"),
    ("words to standard output", ["hello", "-"], 0, {"-": "absent"}, b"hello\n"),
    ("-o - for standard output", ["-o", "-", "keep.txt"], 0, {"-": "absent"}, keep),
    ("the input itself as the output", ["-o", "keep.txt", "keep.txt"], 1, {"keep.txt": "same"},
     None),
]


def read_until_quiet(fd, seconds):
    """What fd gives until it has been silent for the seconds given, or ends."""
    got = b""
    while select.select([fd], [], [], seconds)[0]:
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # a pseudo-terminal whose other side is closed
            break
        if not chunk:
            break
        got += chunk
    return got


def opened(data):
    result = subprocess.run([rsadecrypt, key, "-"], input=data, capture_output=True)
    return result.stdout if result.returncode == 0 else None


def run(args, on_terminal, folder):
    """Runs rsaseal in folder, standard input a file holding typed or a pseudo-terminal on
    which typed is entered once it waits; returns its status, standard output and error."""
    if not on_terminal:
        with open(os.path.join(folder, "typed.txt"), "wb") as f:
            f.write(typed)
        with open(os.path.join(folder, "typed.txt"), "rb") as stdin:
            done = subprocess.run([rsaseal, *args], cwd=folder, stdin=stdin, capture_output=True)
        os.remove(os.path.join(folder, "typed.txt"))
        return done.returncode, done.stdout, done.stderr
    master, slave = pty.openpty()
    child = subprocess.Popen([rsaseal, *args], cwd=folder, stdin=slave, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    os.close(slave)
    err = read_until_quiet(child.stderr.fileno(), 0.5)
    if child.poll() is None:
        os.write(master, typed + b"\x04")
    out, rest = child.communicate(timeout=60)
    os.close(master)
    return child.returncode, out, err + rest


failures = []
shutil.rmtree(work, ignore_errors=True)
for on_terminal in (False, True):
    for name, args, status, files, out in cases:
        label = f"{name} ({'on a terminal' if on_terminal else 'redirected'})"
        folder = os.path.join(work, name.replace(" ", "-") + ("-tty" if on_terminal else ""))
        os.makedirs(folder)
        for file, text in (("secret.txt", secret), ("keep.txt", keep)):
            with open(os.path.join(folder, file), "wb") as f:
                f.write(text)
        got, stdout, stderr = run(args, on_terminal, folder)
        if got != status:
            failures.append(f"{label}: exit {got}, not {status}; {stderr!r}")
        if status == 1 and stderr.count(b"\n") != 1:
            failures.append(f"{label}: not one error line: {stderr!r}")
        for file, expected in files.items():
            path = os.path.join(folder, file)
            there = os.path.lexists(path)
            content = open(path, "rb").read() if there and os.path.isfile(path) else None
            if expected == "absent" and there:
                failures.append(f"{label}: made {file}")
            elif expected == "same" and content != {"secret.txt": secret, "keep.txt": keep}[file]:
                failures.append(f"{label}: changed {file}: {content[:60]!r}")
            elif isinstance(expected, bytes) and (content is None or opened(content) != expected):
                failures.append(f"{label}: {file} does not open to {expected!r}")
        if out is None and stdout != b"":
            failures.append(f"{label}: printed {stdout[:80]!r}")
        elif out == b"usage" and not stdout.startswith(b"usage: rsaseal "):
            failures.append(f"{label}: printed {stdout[:80]!r}, not the usage")
        elif out == b"version" and not stdout.startswith(b"rsaseal "):
            failures.append(f"{label}: printed {stdout[:80]!r}, not the version")
        elif out not in (None, b"usage", b"version") and opened(stdout) != out:
            failures.append(f"{label}: printed {stdout[:80]!r}, not a seal of {out!r}")

# With no argument, standard input goes to standard output when that is no terminal; on a
# terminal the bare command shows its usage.
folder = os.path.join(work, "no-argument")
os.makedirs(folder)
with open(os.path.join(folder, "out.age"), "wb") as sink:
    done = subprocess.run([rsaseal], cwd=folder, input=typed, stdout=sink, stderr=subprocess.PIPE)
if done.returncode != 0 or opened(open(os.path.join(folder, "out.age"), "rb").read()) != typed:
    failures.append(f"rsaseal < in > out.age: exit {done.returncode}, {done.stderr!r}")
master, slave = pty.openpty()
done = subprocess.run([rsaseal], cwd=folder, stdin=subprocess.DEVNULL, stdout=slave,
                      stderr=subprocess.PIPE, timeout=60)
os.close(slave)
shown = read_until_quiet(master, 0.5)
os.close(master)
if done.returncode != 0 or not shown.startswith(b"usage: rsaseal "):
    failures.append(f"rsaseal on a terminal: exit {done.returncode}, showed {shown[:80]!r}")

for failure in failures:
    print(failure, file=sys.stderr)
sys.exit(1 if failures else 0)
