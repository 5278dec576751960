#!/usr/bin/env python3
"""softhsm_token.py DIR SIGN_ONLY_KEY: makes SoftHSM2 tokens for the token tests in DIR, afresh: DIR/softhsm2.conf (which
SOFTHSM2_CONF names to the tests) keeps them in DIR/tokens, so no daemon and no system folder
is involved. Token 'rsaencrypt-test' (PIN in DIR/pin.txt) holds, each made on the token and
never extractable: 'rsa' (RSA-3072, id 01), 'ec' (P-256, id 02), 'sign-only' (RSA-2048 whose
CKA_DECRYPT is false, id 03, made by SIGN_ONLY_KEY) and 'hidden' (RSA-2048 whose public half too is private, id 04).
Token 'rsaencrypt-spare' holds 'rsa' (RSA-2048, id 01). The public keys that pkcs11-tool reads
out are written as DER, PEM (openssl) and OpenSSH lines (ssh-keygen): DIR/NAME.pub.{der,pem}
and DIR/NAME.ssh.pub, NAME being rsa, hidden and spare."""
import os
import shutil
import subprocess
import sys

MODULE = "/usr/lib/softhsm/libsofthsm2.so"
PIN = "246810"
SO_PIN = "13579135"


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs).stdout


def tool(token, *args):
    return run("pkcs11-tool", "--module", MODULE, "--token-label", token, "--login", "--pin",
               PIN, *args)


def export(token, key_id, name, folder):
    der = os.path.join(folder, name + ".pub.der")
    pem = os.path.join(folder, name + ".pub.pem")
    tool(token, "--read-object", "--type", "pubkey", "--id", key_id, "--output-file", der)
    run("openssl", "pkey", "-pubin", "-inform", "DER", "-in", der, "-out", pem)
    ssh = run("ssh-keygen", "-i", "-m", "PKCS8", "-f", pem)
    with open(os.path.join(folder, name + ".ssh.pub"), "w") as out:
        out.write(ssh)


def main():
    folder = os.path.abspath(sys.argv[1])
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "tokens"))
    config = os.path.join(folder, "softhsm2.conf")
    with open(config, "w") as out:
        out.write(f"directories.tokendir = {folder}/tokens\nobjectstore.backend = file\n"
                  "log.level = ERROR\nslots.removable = false\n")
    os.environ["SOFTHSM2_CONF"] = config
    with open(os.path.join(folder, "pin.txt"), "w") as out:
        out.write(PIN + "\n")
    for label in ("rsaencrypt-test", "rsaencrypt-spare"):
        run("softhsm2-util", "--init-token", "--free", "--label", label, "--pin", PIN, "--so-pin",
            SO_PIN)
    test = "rsaencrypt-test"
    for key_type, key_id, label, extra in (
            ("rsa:3072", "01", "rsa", ()),
            ("EC:prime256v1", "02", "ec", ()),
            ("rsa:2048", "04", "hidden", ("--private",))):
        tool(test, "--keypairgen", "--key-type", key_type, "--id", key_id, "--label", label,
             *extra)
    run(sys.argv[2], MODULE, test, PIN, "sign-only", "03")
    tool("rsaencrypt-spare", "--keypairgen", "--key-type", "rsa:2048", "--id", "01", "--label",
         "rsa")
    # Each private key as pkcs11-tool reads it back: sensitive, and never extractable.
    listing = tool(test, "--list-objects", "--type", "privkey")
    keys = listing.split("Private Key Object")[1:]
    # CKA_EXTRACTABLE true would show as "extractable" beside "never extractable".
    if len(keys) != 4 or not all("sensitive" in key and "never extractable" in key and
                                 "extractable" not in key.replace("never extractable", "")
                                 for key in keys):
        sys.exit("softhsm_token.py: a private key is extractable or not sensitive:\n" + listing)
    export(test, "01", "rsa", folder)
    export(test, "04", "hidden", folder)
    export("rsaencrypt-spare", "01", "spare", folder)


if __name__ == "__main__":
    main()
