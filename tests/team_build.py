"""A team's build: a recipients file of a PEM key, an OpenSSH key and an age X25519 identity,
made here by openssl, ssh-keygen and the stock age-keygen, built in with RSAENCRYPT_PUBLIC_KEY.
Configuring lists each member with the fingerprint openssl computes (or the age1 text), and
refuses a bad line by its number; each member opens what rsaseal seals, with the stock age and,
holding RSA, with rsadecrypt; rsaencrypt keeps the first RSA key; a member taken out of the
file (an edit, then the build alone) opens nothing sealed after; many members fit the header.
Takes SOURCE_DIR RSADECRYPT GENERATOR CXX WORK_DIR."""
import os
import re
import shutil
import subprocess
import sys

SOURCE, RSADECRYPT = map(os.path.abspath, sys.argv[1:3])
GENERATOR, CXX = sys.argv[3:5]
WORK = os.path.abspath(sys.argv[5])
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK + "/keys")
os.chdir(WORK)
BUILD = WORK + "/build"
TEAM = WORK + "/team.txt"
failures = []


def run(*args, stdin=None):
    return subprocess.run(args, input=stdin, capture_output=True)


def must(*args, stdin=None):
    done = run(*args, stdin=stdin)
    if done.returncode != 0:
        sys.exit("%s failed: %s" % (" ".join(args), done.stderr.decode()))
    return done.stdout


def configure():
    return run("cmake", "-S", SOURCE, "-B", BUILD, "-G", GENERATOR, "-DCMAKE_CXX_COMPILER=" + CXX,
               "-DBUILD_TESTING=OFF", "-DRSAENCRYPT_PUBLIC_KEY=" + TEAM)


def build():
    must("cmake", "--build", BUILD, "--target", "rsaseal", "rsaencrypt", "--parallel", "4")


def digest_of(pem):
    der = must("openssl", "pkey", "-pubin", "-in", pem, "-outform", "DER")
    return must("openssl", "dgst", "-sha256", "-r", stdin=der).decode()[:64]


def seal(message):
    path = WORK + "/sealed.age"
    if os.path.exists(path):
        os.remove(path)
    must(BUILD + "/rsaseal", "-o", path, stdin=message)
    return path


def opens(path, command):
    done = run(*command, path)
    return done.stdout if done.returncode == 0 else None


# The members: alice's PEM key, bob's OpenSSH key, carol's age identity.
must("openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
     "-out", "alice.pem")
must("openssl", "pkey", "-in", "alice.pem", "-pubout", "-out", "keys/alice.pub.pem")
must("ssh-keygen", "-q", "-t", "rsa", "-b", "3072", "-N", "", "-C", "bob", "-f", "bob")
must("age-keygen", "-o", "carol.txt")
carol = must("age-keygen", "-y", "carol.txt").decode().strip()
bob_line = open("bob.pub").read().strip()
open("bob.pub.pem", "wb").write(must("ssh-keygen", "-e", "-m", "PKCS8", "-f", "bob.pub"))
members = "# the desk\nkeys/alice.pub.pem\n\n%s\n%s\n" % (bob_line, carol)

# Configuring lists every member, in order, with an independent fingerprint.
open(TEAM, "w").write(members)
done = configure()
out = done.stdout.decode()
wanted = [r"recipient line 2: ssh-rsa, RSA 2048 bits, SHA-256 fingerprint " +
          digest_of("keys/alice.pub.pem"),
          r"recipient line 4: ssh-rsa, RSA 3072 bits, SHA-256 fingerprint " + digest_of("bob.pub.pem"),
          r"recipient line 5: X25519 " + carol,
          r"rsaseal seals for the 3 recipients of .*team.txt; rsaencrypt keeps one key, the first "
          r"RSA key \(line 2\): textbook RSA of one message under several keys is Hastad.*"]
listed = [l[3:] for l in out.splitlines() if l.startswith("-- recipient") or "rsaseal seals" in l]
if done.returncode != 0 or len(listed) != 4 or not all(
        re.fullmatch(w, l) for w, l in zip(wanted, listed)):
    failures.append("configuring did not list the members as wanted:\n" + out +
                    done.stderr.decode())
build()
version = must(BUILD + "/rsaseal", "--version").decode()
if version.count("recipient: ") != 3 or "recipient: X25519 " + carol not in version:
    failures.append("rsaseal --version does not list the three members:\n" + version)

# Each member opens what is sealed; the RSA members with rsadecrypt too.
alice_opens = [RSADECRYPT, "alice.pem"]
bob_opens = [RSADECRYPT, "bob"]
age_opens = {name: ["age", "-d", "-i", key] for name, key in
             [("alice", "alice.pem"), ("bob", "bob"), ("carol", "carol.txt")]}
message = os.urandom(200000)
sealed = seal(message)
for name, command in list(age_opens.items()) + [("alice", alice_opens), ("bob", bob_opens)]:
    if opens(sealed, command) != message:
        failures.append("%s did not open the team's file with %s" % (name, command[0]))
listing = must(RSADECRYPT, "--list", sealed, "bob.pub").decode()
if not re.search(r"recipient 3: X25519\n.*this key: recipient 2\n", listing, re.S):
    failures.append("--list did not show the three members:\n" + listing)

# rsaencrypt keeps the first RSA key: alice's.
must(BUILD + "/rsaencrypt", "Code", "this", "code.txt")
if must(RSADECRYPT, "alice.pem", "code.txt") != b"Code this\n":
    failures.append("rsaencrypt did not encrypt for the first RSA key")

# Bob leaves: the file edited, the build alone (no configuring by hand) seals for two.
open(TEAM, "w").write(members.replace(bob_line + "\n", ""))
build()
sealed = seal(message)
for name, command in [("alice", alice_opens), ("carol", age_opens["carol"])]:
    if opens(sealed, command) != message:
        failures.append("%s did not open after bob left" % name)
for command in [bob_opens, age_opens["bob"]]:
    if opens(sealed, command) is not None:
        failures.append("bob opened what was sealed after he left, with " + command[0])

# Each bad line refused by its number, in one line, and nothing built.
refusals = [
    ("1024-bit RSA", "line 3: 'keys/weak.pub.pem': a 1024-bit key; at least 2048 bits", None),
    ("ed25519", "line 3: an OpenSSH key of a type that cannot be sealed for (ssh-rsa only)", None),
    ("no key", "line 3: not an ssh-rsa line, an age1 recipient or the path of a key file",
     "alice.pub.pem.bak\n"),
    ("duplicate", "line 3: the same key as line 1", None),
]
must("openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", "weak.pem")
must("openssl", "pkey", "-in", "weak.pem", "-pubout", "-out", "keys/weak.pub.pem")
must("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", "dave")
lines = {"1024-bit RSA": "keys/weak.pub.pem\n", "ed25519": open("dave.pub").read(),
         "duplicate": bob_line + "\n"}
for name, reason, line in refusals:
    open(TEAM, "w").write(bob_line + "\n" + carol + "\n" + (line or lines[name]))
    done = configure()
    err = done.stdout.decode() + done.stderr.decode()
    found = re.search(r"rsakeysource: cannot use '[^'\n]*' (line \d+: [^\n]*)", err)
    if done.returncode == 0 or not found or not found.group(1).startswith(reason):
        failures.append("a %s line was not refused as %r:\n%s" % (name, reason, err))

# A file of age members alone leaves rsaencrypt no key, and says so.
open(TEAM, "w").write(carol + "\n")
done = configure()
if done.returncode == 0 or b"it names no RSA key, which rsaencrypt needs" not in done.stderr:
    failures.append("a file with no RSA key was not refused:\n" + done.stderr.decode())

# Many members: 400 X25519 recipients and the RSA ones last; all fit what rsadecrypt reads.
shares = []
for _ in range(400):
    shares.append(must("age-keygen").decode().split("\n")[1].split(": ")[1])
open(TEAM, "w").write("\n".join(shares) + "\nkeys/alice.pub.pem\n" + bob_line + "\n")
if configure().returncode != 0:
    failures.append("a file of 402 members was refused")
build()
sealed = seal(message)
if opens(sealed, bob_opens) != message or opens(sealed, age_opens["alice"]) != message:
    failures.append("a file for 402 members did not open")
listing = must(RSADECRYPT, "--list", sealed).decode()
if listing.count("X25519") != 400 or "recipient 402: ssh-rsa" not in listing:
    failures.append("--list of 402 members:\n" + listing[-400:])

if failures:
    sys.exit("\n".join(failures))
