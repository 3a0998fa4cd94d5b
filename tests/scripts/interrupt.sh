#!/bin/sh
# Ctrl-C during a long render: zebhost ends the progress line, says where it
# stopped (line, repetition, audio done), frees the patch and exits 130; the
# file written before is whole. Usage: interrupt.sh ZEBHOST PLUGIN_PATH WORK_DIR
set -u
zebhost=$1 plugins=$2 work=$3
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
cat > long.zeb <<'SCRIPT'
object c zebtest.c
matrix m 3 2 fill 0.5
write matrix m before.csv
dsp on
repeat 2000000000
run 1 vectors
end
write matrix m after.csv
SCRIPT
# A shell's background job starts with SIGINT ignored, which zebhost keeps:
# perl (of every Debian system) hears it again before starting zebhost.
perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV or die' \
    "$zebhost" --path "$plugins" --progress long.zeb > out.txt 2> err.txt &
pid=$!
sleep 1.6
kill -INT $pid
wait $pid
status=$?
fail() {
    echo "interrupt: $1 (exit $status)"
    echo "--- stdout"; cat out.txt
    echo "--- stderr"; cat err.txt
    exit 1
}
[ $status -eq 130 ] || fail "exit status not 130"
# the progress line (drawn after a second) ends before the report
grep -q 'long.zeb:6: [0-9.]* of [0-9.]* s of audio, .*x real time, repetition [0-9]* of 2000000000' err.txt ||
    fail "no progress line"
tail -n 1 err.txt | grep -q '^long.zeb:6: interrupted (repetition [0-9]* of 2000000000) after [0-9.]* s of audio$' ||
    fail "no line saying where it stopped, on a line of its own"
[ "$(cat before.csv)" = "0.5,0.5
0.5,0.5
0.5,0.5" ] || fail "before.csv is not whole"
[ ! -e after.csv ] || fail "the script went on"
[ -z "$(ls | grep '\.tmp$')" ] || fail "a temporary file is left"
grep -q '^zebtest.c freed$' out.txt || fail "the patch was not freed"
echo "interrupted as expected"
