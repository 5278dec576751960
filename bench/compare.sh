#!/usr/bin/env bash
# Times rsaencrypt as a whole process beside /bin/true, the job's floor (bench/floor.c: its
# unavoidable system calls alone), OpenSSL's raw RSA (openssl pkeyutl) and Python's pow; its
# two ways of writing the file (a temporary renamed over it, or in place for a file with two
# hard links) against each other; its refusal of a 2 MB argument list beside /bin/true with the
# same arguments; rsaseal beside openssl pkeyutl with OAEP and beside age, for a short message;
# rsadecrypt beside age -d opening a short file for a 3072- and a 4096-bit key; rsaseal and
# rsadecrypt beside age for 300 MB, output in tmpfs and on the disk, with their
# peak memory and their throughput by number of workers; and fastpowmod beside GMP's mpz_powm.
#
# The floors: floor writes in place; floor_atomic replaces crash-safe, as rsaencrypt does (a
# temporary, its data written out and waited for, a rename); floor_libc does the same through glibc, linked
# as a static PIE like the release rsaencrypt. "crash-safe / in place" is that replacement's
# own cost.
#
# It stands alone: what it times is built afresh in build-compare/ with the key given (the
# shipped one by default), and the others get the key read back from the rsaencrypt binary
# itself. Each ratio is printed with its target, for information, and with the ratio recorded
# in bench/baseline.txt: it exits 1 only for a regression, a ratio more than 25 % worse than
# the recorded one. Needs python3, the openssl command, age, ssh-keygen and GNU time (Debian's
# package time) for the peak memory.
#
#   bench/compare.sh [--key KEY.pub.pem] [--record] [PAIRS]
#     --key KEY.pub.pem   the public key to build in (default: the shipped demonstration key)
#     --record            write this run's ratios to bench/baseline.txt instead of comparing
#     PAIRS               runs of each pair of commands (default 300)
set -euo pipefail
key=
record=
while (($# > 0)); do
    case $1 in
        --key) key=$(realpath "$2"); shift 2 ;;
        --record) record=1; shift ;;
        -*) echo "usage: bench/compare.sh [--key KEY.pub.pem] [--record] [PAIRS]" >&2; exit 2 ;;
        *) break ;;
    esac
done
pairs=${1:-300}
# The program, not bash's keyword.
gnu_time=$(type -P time) || { echo "compare.sh: needs GNU time (Debian's package time)" >&2; exit 1; }
cd "$(dirname "$0")/.."
root=$PWD
baseline=$root/bench/baseline.txt

# The release programs and the benchmarks, with one key, in folders of this script's own.
out=$root/build-compare
for preset in release bench; do
    cmake --preset "$preset" -B "$out/$preset" -DRSAENCRYPT_PUBLIC_KEY="$key" >/dev/null
    cmake --build "$out/$preset" --parallel 8 >/dev/null
done
rsaencrypt=$out/release/rsaencrypt
pairtime=$out/bench/pairtime
floor=$out/bench/floor
floor_atomic=$out/bench/floor_atomic
floor_libc=$out/bench/floor_libc

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The key, read back from the binary timed: the modulus is the one long run of digits in it,
# the exponent the short run with which pow(m, e, n) gives what the binary writes. Then the
# same encryption for the others: the key as PEM, the packed message as the raw bytes openssl
# takes and in decimal for python.
"$rsaencrypt" Code this message r.txt
python3 - "$rsaencrypt" <<'PY'
import re, sys
image = open(sys.argv[1], "rb").read()
written = int(open("r.txt").read())
m = 0
for byte in b"Code this message ":
    m = m * 128 + byte
exponents = [int(run) for run in re.findall(rb"(?<![0-9])[1-9][0-9]{4,77}(?![0-9])", image)]
found = [(n, e) for n in (int(run) for run in re.findall(rb"[1-9][0-9]{600,}", image))
         for e in exponents if e % 2 == 1 and pow(m, e, n) == written]
if len(found) != 1:
    sys.exit("compare.sh: cannot read the key back from " + sys.argv[1])
n, e = found[0]

def der(tag, body):
    size = len(body)
    head = bytes([size]) if size < 128 else bytes([0x80 | ((size.bit_length() + 7) // 8)]) + size.to_bytes((size.bit_length() + 7) // 8, "big")
    return bytes([tag]) + head + body

def integer(x):
    return der(0x02, x.to_bytes(x.bit_length() // 8 + 1, "big"))

open("key.der", "wb").write(der(0x30, integer(n) + integer(e)))
open("m.bin", "wb").write(m.to_bytes((n.bit_length() + 7) // 8, "big"))
open("pow.py", "w").write("open('p.txt', 'w').write('%%d\\n' %% pow(%d, %d, %d))" % (m, e, n))

# The same key as an OpenSSH public key line, for age -R.
def string(b):
    return len(b).to_bytes(4, "big") + b
def mpint(x):
    return string(x.to_bytes(x.bit_length() // 8 + 1, "big"))
import base64
blob = string(b"ssh-rsa") + mpint(e) + mpint(n)
open("key.ssh.pub", "w").write("ssh-rsa " + base64.b64encode(blob).decode() + "\n")
PY
openssl rsa -RSAPublicKey_in -inform DER -in key.der -pubout -out pub.pem 2>/dev/null

encrypt=("$rsaencrypt" Code this message r.txt)
# rsaseal, openssl pkeyutl and age seal the same message with RSA-OAEP (SHA-256) under the same
# key: one RSA operation each, age and rsaseal a file key and the message after it.
printf 'Code this message\n' >message.txt
seal=("$out/release/rsaseal" Code this message sealed.age)
age_seal=(age -a -R key.ssh.pub -o age.age message.txt)
pkeyutl_oaep=(openssl pkeyutl -encrypt -pubin -inkey pub.pem -pkeyopt rsa_padding_mode:oaep
              -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256 -in message.txt -out s.bin)
pkeyutl=(openssl pkeyutl -encrypt -pubin -inkey pub.pem -pkeyopt rsa_padding_mode:none
         -in m.bin -out o.bin)
# The interpreter itself, not a wrapper script such as a version manager's shim.
python=("$(python3 -c 'import sys; print(sys.executable)')" -S -c "$(cat pow.py)")

# A file with a second name is written in place, as before atomic replacement.
encrypt_in_place=("$rsaencrypt" Code this message h.txt)
"${encrypt_in_place[@]}" && ln h.txt h-second-name.txt

# The seals are randomised: instead of comparing, check that rsaseal and age address the same
# key (the stanza line) and that rsaseal's wrapped file key has the key's size.
"${seal[@]}" && "${pkeyutl_oaep[@]}" && "${age_seal[@]}"
stanza() { sed '1d;$d' "$1" | base64 -d | sed -n 2p; }
[ "$(stanza sealed.age)" = "$(stanza age.age)" ] ||
    { echo "compare.sh: rsaseal and age seal for different keys" >&2; exit 1; }
[ "$(sed '1d;$d' sealed.age | base64 -d | sed -n '3,/^---/p' | sed '$d' | tr -d '\n' |
     base64 -d 2>/dev/null | wc -c)" = "$(wc -c <s.bin)" ] ||
    { echo "compare.sh: rsaseal and openssl wrap to different sizes" >&2; exit 1; }

# All must compute the same ciphertext, or the timings compare different work.
"${encrypt[@]}" && "${pkeyutl[@]}" && "${python[@]}"
"$floor" f.txt && "$floor_atomic" fa.txt && "$floor_libc" fl.txt
python3 -c "import sys; sys.exit(int.from_bytes(open('o.bin','rb').read(),'big') != int(open('r.txt').read()))" &&
    cmp -s r.txt p.txt && cmp -s r.txt f.txt && cmp -s r.txt fa.txt && cmp -s r.txt fl.txt &&
    cmp -s r.txt h.txt ||
    { echo "compare.sh: the ciphertexts differ" >&2; exit 1; }

regressed=0
declare -A recorded=()
if [ -z "$record" ] && [ -f "$baseline" ]; then
    while IFS='|' read -r label ratio; do
        recorded[$label]=$ratio
    done < <(grep -v '^#' "$baseline")
fi
results=()
# row LABEL A_US B_US RATIO TARGET BETTER: TARGET ("<= X", ">= X" or "-") is information;
# BETTER, lower or higher, is the way a ratio improves, to judge it against the baseline; "-"
# for a row of anchors alone, which is not judged.
row() {
    local was=${recorded[$1]:-} verdict=""
    if [ -n "$was" ] && [ "$6" != - ]; then
        verdict=$(awk -v r="$4" -v w="$was" -v better="$6" 'BEGIN {
            worse = better == "lower" ? r > w * 1.25 : r < w / 1.25
            printf "%s (recorded %s)", worse ? "REGRESSED" : "ok", w }')
    fi
    [[ "$verdict" != REGRESSED* ]] || regressed=1
    results+=("$1|$4")
    printf '%-42s %10s us %10s us %8s   %-8s %s\n' "$1" "$2" "$3" "$4" "$5" "$verdict"
}
timed() { # LABEL TARGET BETTER PAIRTIME-ARGS...
    local label=$1 target=$2 better=$3
    shift 3
    read -r a b ratio < <("$pairtime" --pairs "$pairs" "$@")
    row "$label" "$a" "$b" "$ratio" "$target" "$better"
}

printf '%-42s %13s %13s %8s   %-8s %s\n' "A / B" "median A" "median B" "ratio" "target" \
    "against bench/baseline.txt"
timed "rsaencrypt / /bin/true" "<= 1.5" lower -- "${encrypt[@]}" -- /bin/true Code this message r.txt
timed "rsaencrypt / crash-safe floor, glibc" "<= 1.5" lower -- "${encrypt[@]}" -- "$floor_libc" Code this message fl.txt
timed "rsaencrypt / floor, both crash-safe" "-" lower -- "${encrypt[@]}" -- "$floor_atomic" Code this message fa.txt
timed "rsaencrypt / floor, both in place" "-" lower -- "${encrypt_in_place[@]}" -- "$floor" Code this message f.txt
timed "rsaencrypt crash-safe / in place" "-" lower -- "${encrypt[@]}" -- "${encrypt_in_place[@]}"
timed "floor crash-safe / in place" "-" - -- "$floor_atomic" Code this message fa.txt -- "$floor" Code this message f.txt
timed "openssl pkeyutl / rsaencrypt" ">= 4" higher -- "${pkeyutl[@]}" -- "${encrypt[@]}"
timed "python3 -S pow / rsaencrypt" "-" higher -- "${python[@]}" -- "${encrypt[@]}"
timed "openssl pkeyutl OAEP / rsaseal" ">= 4" higher -- "${pkeyutl_oaep[@]}" -- "${seal[@]}"
timed "age -a -R / rsaseal" ">= 2.8" higher -- "${age_seal[@]}" -- "${seal[@]}"
timed "rsaseal / /bin/true" "-" lower -- "${seal[@]}" -- /bin/true Code this message sealed.age
timed "2 MB refusal / /bin/true, same arguments" "<= 1.5" lower --words 16:130000 \
    -- "$rsaencrypt" r.txt -- /bin/true r.txt

# A short message that age sealed for a 3072- and a 4096-bit ssh-keygen key (PEM), opened by
# age and by rsadecrypt with that key: one private-key operation each, and their start-up.
open=$out/release/rsadecrypt
for bits in 3072 4096; do
    ssh-keygen -q -t rsa -b "$bits" -N "" -m PEM -f "open$bits"
    age -R "open$bits.pub" -o "short$bits.age" message.txt
    "$open" "open$bits" "short$bits.age" | cmp -s - message.txt ||
        { echo "compare.sh: rsadecrypt does not open age's file for a $bits-bit key" >&2; exit 1; }
    timed "age -d / rsadecrypt, short, $bits-bit key" ">= 1.3" higher \
        -- age -d -i "open$bits" "short$bits.age" -- "$open" "open$bits" "short$bits.age"
done

# 300 MB through rsaseal and back through rsadecrypt, beside age, with a throwaway OpenSSH key
# built into an rsaseal of its own: exact, and the peak memory (maximum resident set) of each.
big_pairs=${BIG_PAIRS:-5}
ssh-keygen -q -t rsa -b 4096 -N "" -f big_key
(cd "$root" && cmake --preset release -B "$out/big-key" -DRSAENCRYPT_PUBLIC_KEY="$work/big_key.pub") \
    >/dev/null
cmake --build "$out/big-key" --parallel 8 --target rsaseal rsadecrypt >/dev/null
big_seal=$out/big-key/rsaseal
big_open=$out/big-key/rsadecrypt
head -c 300000000 /dev/urandom >big
# peak COMMAND...: runs it with its output to /dev/null and prints, in MB, its own maximum
# resident set, which GNU time has from wait4 for that process: the caller redirects its input,
# so no shell (or interpreter, whose pages a forked child's count keeps) is measured with it.
peak() {
    "$gnu_time" -f %M -o peak.kb "$@" >/dev/null
    awk '{ printf "%.1f", $1 / 1024 }' peak.kb
}
"$big_seal" big.sealed <big
"$big_open" big_key big.sealed | cmp -s - big ||
    { echo "compare.sh: 300 MB did not come back exactly through rsaseal and rsadecrypt" >&2; exit 1; }
age -a -R big_key.pub -o big.age-a big && age -R big_key.pub -o big.age big
# Each command writes its output into the folder given: in tmpfs, so that the disk is not what
# is measured, and on the disk. rsaseal is always armored; against age's binary form too.
shm=$(mktemp -d -p /dev/shm)
disk=$out/disk
mkdir -p "$disk"
trap 'rm -rf "$work" "$shm" "$disk"' EXIT
for place in tmpfs disk; do
    dir=$shm
    [ "$place" = tmpfs ] || dir=$disk
    to() { echo "$1 > \"$dir/$2\""; }
    # The output of the run before is removed untimed: freeing it is no part of either job.
    fresh=(--pairs "$big_pairs" --before "rm -f \"$dir\"/*.out")
    timed "age -a -R / rsaseal, 300 MB, $place" ">= 5" higher "${fresh[@]}" \
        -- age -a -R big_key.pub -o "$dir/age.out" big -- /bin/sh -c "\"$big_seal\" \"$dir/seal.out\" < big"
    timed "age -R (binary) / rsaseal, 300 MB, $place" ">= 1.5" higher "${fresh[@]}" \
        -- age -R big_key.pub -o "$dir/age.out" big -- /bin/sh -c "\"$big_seal\" \"$dir/seal.out\" < big"
    timed "age -d / rsadecrypt, 300 MB armored, $place" ">= 4" higher "${fresh[@]}" \
        -- /bin/sh -c "$(to "age -d -i big_key big.sealed" age.out)" \
        -- /bin/sh -c "$(to "\"$big_open\" big_key big.sealed" open.out)"
    timed "age -d / rsadecrypt, 300 MB binary, $place" ">= 4" higher "${fresh[@]}" \
        -- /bin/sh -c "$(to "age -d -i big_key big.age" age.out)" \
        -- /bin/sh -c "$(to "\"$big_open\" big_key big.age" open.out)"
    # The output's floor: cat writing the same bytes into the same folder, which no program
    # that writes them can pass. age / cat is the highest ratio any sealer or opener can reach
    # against age there; on the disk cat does not wait for the data, as rsaseal does.
    sealed_floor=(/bin/sh -c "$(to "cat big.sealed" cat.out)")
    opened_floor=(/bin/sh -c "$(to "cat big" cat.out)")
    timed "age -a -R / cat of its size, 300 MB, $place" "-" - "${fresh[@]}" \
        -- age -a -R big_key.pub -o "$dir/age.out" big -- "${sealed_floor[@]}"
    timed "age -R / cat of rsaseal's size, 300 MB, $place" "-" - "${fresh[@]}" \
        -- age -R big_key.pub -o "$dir/age.out" big -- "${sealed_floor[@]}"
    timed "age -d / cat of the message, 300 MB, $place" "-" - "${fresh[@]}" \
        -- /bin/sh -c "$(to "age -d -i big_key big.age" age.out)" -- "${opened_floor[@]}"
    timed "rsaseal / cat of its output, 300 MB, $place" "<= 1.10" lower "${fresh[@]}" \
        -- /bin/sh -c "\"$big_seal\" \"$dir/seal.out\" < big" -- "${sealed_floor[@]}"
    timed "rsadecrypt binary / cat of its output, $place" "<= 1.10" lower "${fresh[@]}" \
        -- /bin/sh -c "$(to "\"$big_open\" big_key big.age" open.out)" -- "${opened_floor[@]}"
    timed "rsadecrypt armored / cat of its output, $place" "<= 1.15" lower "${fresh[@]}" \
        -- /bin/sh -c "$(to "\"$big_open\" big_key big.sealed" open.out)" -- "${opened_floor[@]}"
    if [ "$place" = tmpfs ] && [ "$(nproc)" -ge 2 ]; then
        # On two cores, each command and its floor held to the same two.
        two=(taskset -c 0,1)
        timed "rsaseal / cat of its output, 2 cores, tmpfs" "<= 1.30" lower "${fresh[@]}" \
            -- "${two[@]}" /bin/sh -c "\"$big_seal\" \"$dir/seal.out\" < big" \
            -- "${two[@]}" "${sealed_floor[@]}"
        timed "rsadecrypt binary / cat, 2 cores, tmpfs" "-" lower "${fresh[@]}" \
            -- "${two[@]}" /bin/sh -c "$(to "\"$big_open\" big_key big.age" open.out)" \
            -- "${two[@]}" "${opened_floor[@]}"
        timed "rsadecrypt armored / cat, 2 cores, tmpfs" "-" lower "${fresh[@]}" \
            -- "${two[@]}" /bin/sh -c "$(to "\"$big_open\" big_key big.sealed" open.out)" \
            -- "${two[@]}" "${opened_floor[@]}"
    fi
    rm -f "$dir"/*.out
done
# /bin/true's peak is what the measurement itself leaves in a count: about 1 MB.
true_peak=$(peak /bin/true)
awk -v p="$true_peak" 'BEGIN { exit !(p < 2) }' ||
    { echo "compare.sh: /bin/true peaks at $true_peak MB: not its own memory" >&2; exit 1; }
# On this machine's cores, and on the most workers there may be.
for workers in "$(nproc)" 64; do
    export RSAENCRYPT_WORKERS=$workers
    seal_peak=$(peak "$big_seal" "$shm/p.out" <big)
    open_peak=$(peak "$big_open" big_key big.sealed)
    binary_peak=$(peak "$big_open" big_key big.age)
    printf '%-42s %10s MB %10s MB %10s MB   (peak memory, /bin/true %s MB; target < 64 MB)\n' \
        "rsaseal, rsadecrypt arm., bin., $workers workers" "$seal_peak" "$open_peak" \
        "$binary_peak" "$true_peak"
done
unset RSAENCRYPT_WORKERS
# Throughput by number of workers (RSAENCRYPT_WORKERS), output in tmpfs: MB/s of message.
printf '%-42s %10s %10s %10s\n' "workers: MB/s, 300 MB, tmpfs" "seal" "open arm." "open bin."
for workers in 1 2 4 8 "$(nproc)"; do
    rates=()
    for job in "\"$big_seal\" \"$shm/w.out\" < big" "\"$big_open\" big_key big.sealed > \"$shm/w.out\"" \
               "\"$big_open\" big_key big.age > \"$shm/w.out\""; do
        read -r us _ _ < <("$pairtime" --pairs 3 -- env RSAENCRYPT_WORKERS="$workers" /bin/sh -c "$job" -- /bin/true)
        rates+=("$(awk -v us="$us" 'BEGIN { printf "%.0f", 300e6 / us }')")
    done
    printf '%-42s %10s %10s %10s\n' "  $workers" "${rates[@]}"
    rm -f "$shm/w.out"
done
rm -f big big.sealed big.age big.age-a age-out "$shm/p.out"

# fastpowmod beside mpz_powm in one process, medians of ten repetitions.
"$out/bench/rsabench" --benchmark_filter='^(fastpowmod|mpz_powm)_key' \
    --benchmark_repetitions=10 --benchmark_report_aggregates_only=true \
    --benchmark_format=csv 2>/dev/null >bench.csv
median() { awk -F, -v name="\"$1_median\"" '$1 == name { printf "%.1f", $3 }' bench.csv; }
for arg in 1 0; do
    fast=$(median "fastpowmod_key/$arg")
    gmp=$(median "mpz_powm_key/$arg")
    label="fastpowmod / mpz_powm, longest message"
    target="<= 1.25"
    [ "$arg" = 1 ] || { label="fastpowmod / mpz_powm, short message"; target="-"; }
    row "$label" "$fast" "$gmp" "$(awk -v a="$fast" -v b="$gmp" 'BEGIN { printf "%.3f", a / b }')" \
        "$target" lower
done

if [ -n "$record" ]; then
    { echo "# bench/compare.sh --record $pairs, $(date -u +%Y-%m-%d), $(nproc) cores: LABEL|RATIO"
      printf '%s\n' "${results[@]}"; } >"$baseline"
    echo "compare.sh: ratios recorded in bench/baseline.txt"
fi
exit "$regressed"
