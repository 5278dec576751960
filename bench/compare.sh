#!/usr/bin/env bash
# Times rsaencrypt as a whole process beside /bin/true, the job's floor (bench/floor.c: its
# unavoidable system calls alone), OpenSSL's raw RSA (openssl pkeyutl) and Python's pow; its
# two ways of writing the file (a temporary renamed over it, or in place for a file with two
# hard links) against each other; its refusal of a 2 MB argument list beside /bin/true with the
# same arguments; rsaseal beside openssl pkeyutl with OAEP; and fastpowmod beside GMP's mpz_powm. Prints each ratio with its target;
# exits 1 if one is missed. Needs python3 and the openssl command.
#
#   bench/compare.sh [PAIRS]      PAIRS: runs of each pair of commands (default 300)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
pairs=${1:-300}

cmake --workflow --preset release >/dev/null
cmake --workflow --preset bench >/dev/null
rsaencrypt=$root/build/rsaencrypt
pairtime=$root/build-bench/pairtime
floor=$root/build-bench/floor
floor_atomic=$root/build-bench/floor_atomic

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The same encryption for the others: the built-in key as PEM, the packed message as the raw
# bytes openssl takes and in decimal for python.
python3 - "$root/src/key/key.cpp" <<'PY'
import re, sys
digits = re.findall(r'"(\d+)"', open(sys.argv[1]).read())
n, e = int("".join(digits[:-1])), int(digits[-1])

def der(tag, body):
    size = len(body)
    head = bytes([size]) if size < 128 else bytes([0x80 | ((size.bit_length() + 7) // 8)]) + size.to_bytes((size.bit_length() + 7) // 8, "big")
    return bytes([tag]) + head + body

def integer(x):
    return der(0x02, x.to_bytes(x.bit_length() // 8 + 1, "big"))

open("key.der", "wb").write(der(0x30, integer(n) + integer(e)))
m = 0
for byte in b"Code this message ":
    m = m * 128 + byte
open("m.bin", "wb").write(m.to_bytes((n.bit_length() + 7) // 8, "big"))
open("pow.py", "w").write("open('p.txt', 'w').write('%%d\\n' %% pow(%d, %d, %d))" % (m, e, n))
PY
openssl rsa -RSAPublicKey_in -inform DER -in key.der -pubout -out pub.pem 2>/dev/null

encrypt=("$rsaencrypt" Code this message r.txt)
# rsaseal and openssl pkeyutl seal the same message with RSA-OAEP (SHA-256) under the same key.
printf 'Code this message\n' >message.txt
seal=("$root/build/rsaseal" Code this message sealed.txt)
pkeyutl_oaep=(openssl pkeyutl -encrypt -pubin -inkey pub.pem -pkeyopt rsa_padding_mode:oaep
              -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256 -in message.txt -out s.bin)
pkeyutl=(openssl pkeyutl -encrypt -pubin -inkey pub.pem -pkeyopt rsa_padding_mode:none
         -in m.bin -out o.bin)
# The interpreter itself, not a wrapper script such as a version manager's shim.
python=("$(python3 -c 'import sys; print(sys.executable)')" -S -c "$(cat pow.py)")

# A file with a second name is written in place, as before atomic replacement.
encrypt_in_place=("$rsaencrypt" Code this message h.txt)
"${encrypt_in_place[@]}" && ln h.txt h-second-name.txt

# OAEP is randomised: instead of comparing, check that both seal a message of the key's size.
"${seal[@]}" && "${pkeyutl_oaep[@]}"
[ "$(base64 -d sealed.txt | wc -c)" = "$(wc -c <s.bin)" ] ||
    { echo "compare.sh: rsaseal and openssl seal to different sizes" >&2; exit 1; }

# All must compute the same ciphertext, or the timings compare different work.
"${encrypt[@]}" && "${pkeyutl[@]}" && "${python[@]}"
"$floor" f.txt && "$floor_atomic" fa.txt
python3 -c "import sys; sys.exit(int.from_bytes(open('o.bin','rb').read(),'big') != int(open('r.txt').read()))" &&
    cmp -s r.txt p.txt && cmp -s r.txt f.txt && cmp -s r.txt fa.txt && cmp -s r.txt h.txt ||
    { echo "compare.sh: the ciphertexts differ" >&2; exit 1; }

missed=0
# row LABEL A_US B_US RATIO TARGET: TARGET is "<= X", ">= X" or "-".
row() {
    local verdict=""
    case $5 in
        "<= "*) verdict=$(awk -v r="$4" -v t="${5#<= }" 'BEGIN { print (r <= t) ? "met" : "MISSED" }') ;;
        ">= "*) verdict=$(awk -v r="$4" -v t="${5#>= }" 'BEGIN { print (r >= t) ? "met" : "MISSED" }') ;;
    esac
    [ "$verdict" != MISSED ] || missed=1
    printf '%-42s %10s us %10s us %8s   %-8s %s\n' "$1" "$2" "$3" "$4" "$5" "$verdict"
}
timed() { # LABEL TARGET PAIRTIME-ARGS...
    local label=$1 target=$2
    shift 2
    read -r a b ratio < <("$pairtime" --pairs "$pairs" "$@")
    row "$label" "$a" "$b" "$ratio" "$target"
}

printf '%-42s %13s %13s %8s   %s\n' "A / B" "median A" "median B" "ratio" "target"
timed "rsaencrypt / /bin/true" "<= 1.4" -- "${encrypt[@]}" -- /bin/true Code this message r.txt
timed "rsaencrypt / floor, both atomic" "-" -- "${encrypt[@]}" -- "$floor_atomic" Code this message fa.txt
timed "rsaencrypt / floor, both in place" "-" -- "${encrypt_in_place[@]}" -- "$floor" Code this message f.txt
timed "rsaencrypt atomic / in place" "-" -- "${encrypt[@]}" -- "${encrypt_in_place[@]}"
timed "floor atomic / in place" "-" -- "$floor_atomic" Code this message fa.txt -- "$floor" Code this message f.txt
timed "openssl pkeyutl / rsaencrypt" ">= 4" -- "${pkeyutl[@]}" -- "${encrypt[@]}"
timed "python3 -S pow / rsaencrypt" "-" -- "${python[@]}" -- "${encrypt[@]}"
timed "openssl pkeyutl OAEP / rsaseal" ">= 3" -- "${pkeyutl_oaep[@]}" -- "${seal[@]}"
timed "rsaseal / /bin/true" "-" -- "${seal[@]}" -- /bin/true Code this message sealed.txt
timed "2 MB refusal / /bin/true, same arguments" "<= 1.5" --words 16:130000 \
    -- "$rsaencrypt" r.txt -- /bin/true r.txt

# fastpowmod beside mpz_powm in one process, medians of ten repetitions.
"$root/build-bench/rsabench" --benchmark_filter='^(fastpowmod|mpz_powm)_key' \
    --benchmark_repetitions=10 --benchmark_report_aggregates_only=true \
    --benchmark_format=csv 2>/dev/null >bench.csv
median() { awk -F, -v name="\"$1_median\"" '$1 == name { printf "%.1f", $3 }' bench.csv; }
for arg in 1 0; do
    fast=$(median "fastpowmod_key/$arg")
    gmp=$(median "mpz_powm_key/$arg")
    label="fastpowmod / mpz_powm, longest message"
    target="<= 1.25"
    [ "$arg" = 1 ] || { label="fastpowmod / mpz_powm, short message"; target="-"; }
    row "$label" "$fast" "$gmp" "$(awk -v a="$fast" -v b="$gmp" 'BEGIN { printf "%.3f", a / b }')" "$target"
done
exit "$missed"
