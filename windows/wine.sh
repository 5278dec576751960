#!/bin/sh
# wine.sh COMMAND...: runs a Windows program under wine, for the build and the tests. Under
# load wine now and then fails to start a program at all: it exits at once, having written
# nothing. That case alone is tried again, up to three times; a program that wrote anything,
# or succeeded, is never run again, so no failure of the program itself is hidden.
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
try=1
while :; do
    "$@" <&0 >"$out" 2>"$err"
    status=$?
    if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$try" -eq 3 ]; then
        break
    fi
    try=$((try + 1))
    sleep 1
done
cat "$out"
cat "$err" >&2
exit "$status"
