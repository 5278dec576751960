#!/usr/bin/env python3
"""README.md as a newcomer follows it: every `sh` block, in order, in a fresh copy of the
source tree with a fresh, empty HOME, with the stock age and ssh-keygen. A block right after a
line `<!-- not run: REASON -->` is skipped. A line's `# prints "TEXT"` comment (TEXT as a Python string literal) is checked
against what the line writes on standard output, its last newline taken off. Afterwards
nothing that the commands made may be left untracked and not ignored by .gitignore.

usage: readme_blocks.py SOURCE_DIR WORK_DIR
"""
import ast
import os
import re
import shlex
import shutil
import subprocess
import sys

source, work = sys.argv[1:3]
tree = os.path.join(work, "tree")
home = os.path.join(work, "home")

prints = re.compile(r'\s+#\s*prints\s+("(?:[^"\\]|\\.)*")\s*$')
skip = re.compile(r"^<!-- not run: .+ -->$")


def commands(readme):
    """(line number, command, expected output or None) for each command of the run blocks."""
    found = []
    lines = readme.splitlines()
    at = 0
    while at < len(lines):
        if not lines[at].startswith("```"):
            at += 1
            continue
        runs = lines[at] == "```sh" and not (at > 0 and skip.match(lines[at - 1]))
        at += 1
        while at < len(lines) and not lines[at].startswith("```"):
            start, command = at + 1, lines[at]
            while command.endswith("\\") and at + 1 < len(lines):
                at += 1
                command = command[:-1] + " " + lines[at].strip()
            at += 1
            if runs and command.strip() and not command.lstrip().startswith("#"):
                expected = prints.search(command)
                if expected:
                    command = command[: expected.start()]
                    expected = ast.literal_eval(expected.group(1))
                found.append((start, command, expected))
        at += 1
    return found


def script(found):
    """One bash script of them all, so that each continues from the state the others left.
    A command that fails is reported, and the rest still run, so that every fault shows."""
    out = [
        "set -o pipefail",
        "status=0",
        "failed() {",
        '    echo "README.md:$line: this command failed" >&2',
        "    status=1",
        "}",
        "check() {",
        '    [ "$2" = "$1" ] && return',
        '    printf "README.md:%s: printed %q, not %q\\n" "$line" "$2" "$1" >&2',
        "    status=1",
        "}",
    ]
    for line, command, expected in found:
        out.append(f"line={line}")
        if expected is None:
            out.append(f"{{ {command}\n}} || failed")
        else:
            out.append(f"got=$({command}\n) || failed")
            out.append(f"check {shlex.quote(expected)} \"$got\"")
    return "\n".join(out) + "\nexit $status\n"


shutil.rmtree(work, ignore_errors=True)
os.makedirs(tree)
listed = subprocess.run(["git", "-C", source, "ls-files", "-z"], capture_output=True, check=True)
for name in listed.stdout.decode().split("\0"):
    if name and os.path.isfile(os.path.join(source, name)):
        os.makedirs(os.path.join(tree, os.path.dirname(name)), exist_ok=True)
        shutil.copy2(os.path.join(source, name), os.path.join(tree, name))
git = ["git", "-C", tree, "-c", "init.defaultBranch=main"]
subprocess.run(git + ["init", "-q"], check=True)
subprocess.run(git + ["add", "-A"], check=True)

os.makedirs(home)

with open(os.path.join(source, "README.md"), encoding="utf-8") as readme:
    found = commands(readme.read())
environment = {k: v for k, v in os.environ.items() if not k.startswith("RSAENCRYPT")}
environment["HOME"] = home
ran = subprocess.run(["bash", "-c", script(found)], cwd=tree, env=environment,
                     stdin=subprocess.DEVNULL)
if ran.returncode != 0:
    sys.exit(1)

left = subprocess.run(git + ["ls-files", "--others", "--exclude-standard"],
                      capture_output=True, text=True, check=True).stdout
if left:
    print("the README's commands leave what .gitignore does not cover:\n" + left, file=sys.stderr)
    sys.exit(1)
print(f"{len(found)} commands of README.md ran as it says")
