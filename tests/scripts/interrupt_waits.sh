#!/bin/sh
# Ctrl-C where no command runs: while zebhost waits for the next line of a
# script on standard input, and inside nested repeat blocks with nothing in
# them. Both stop at once (exit 130) and run no further line. Each wait has
# a watchdog of 10 s that fails the case rather than hang.
# Usage: interrupt_waits.sh ZEBHOST WORK_DIR
set -u
zebhost=$1 work=$2
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
failed=0

# Waits until FILE holds TEXT; false after 10 s.
wait_for_text() {
    n=0
    until grep -q "$2" "$1" 2>/dev/null; do
        n=$((n + 1))
        [ $n -le 200 ] || return 1
        sleep 0.05
    done
}

# Waits until process PID has ended; false (and kills it) after 10 s.
wait_for_end() {
    n=0
    while kill -0 "$1" 2>/dev/null; do
        n=$((n + 1))
        if [ $n -gt 200 ]; then
            kill -KILL "$1" 2>/dev/null
            return 1
        fi
        sleep 0.05
    done
}

fail() {
    echo "interrupt_waits, $1: $2 (exit $status)"
    echo "--- stdout"; cat out.txt
    echo "--- stderr"; cat err.txt
    failed=1
}

# A shell's background job starts with SIGINT ignored, which zebhost keeps:
# perl (of every Debian system) hears it again before starting zebhost.
# Usage: start INPUT ARG... (the input opened by the job, not by this shell).
start() {
    input=$1
    shift
    perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV or die' "$zebhost" "$@" < "$input" > out.txt 2> err.txt &
    pid=$!
}

# The first lines report a failed check on standard error (unbuffered): the
# script has run them and waits for its next line.
ready='matrix m 1 1 fill 0
expect matrix m 0 0 1'

# 1. standard input: the read of the next line ends at Ctrl-C
rm -f in.fifo && mkfifo in.fifo || exit 1
start in.fifo -
exec 3> in.fifo
printf '%s\n' "$ready" >&3
status=none
if ! wait_for_text err.txt '<stdin>:2: expected matrix m\[0,0\] = 1, found 0'; then
    kill -KILL $pid
    fail stdin "the first lines did not run"
else
    kill -INT $pid
    if wait_for_end $pid; then
        wait $pid
        status=$?
        [ $status -eq 130 ] || fail stdin "exit status not 130"
        tail -n 1 err.txt | grep -q '^<stdin>:2: interrupted after 0 s of audio$' ||
            fail stdin "no line saying where it stopped"
    else
        fail stdin "still waiting for a line 10 s after Ctrl-C"
    fi
fi
exec 3>&-
wait $pid 2>/dev/null

# 2. nested empty repeat blocks: the first Ctrl-C is heard
cat > nested.zeb <<SCRIPT
$ready
repeat 2147483647
repeat 2147483647
repeat 2147483647
end
end
end
expect matrix m 0 0 2
SCRIPT
start /dev/null nested.zeb
status=none
if ! wait_for_text err.txt 'nested.zeb:2: expected matrix m\[0,0\] = 1, found 0'; then
    kill -KILL $pid
    fail repeat "the first lines did not run"
else
    kill -INT $pid
    if wait_for_end $pid; then
        wait $pid
        status=$?
        [ $status -eq 130 ] || fail repeat "exit status not 130"
        # heard in whichever block was starting a repetition
        tail -n 1 err.txt |
            grep -q '^nested.zeb:[345]: interrupted (repetition [0-9]* of 2147483647.*) after 0 s of audio$' ||
            fail repeat "no line saying where it stopped"
        ! grep -q 'm\[0,0\] = 2' err.txt || fail repeat "the script went on"
    else
        fail repeat "still running 10 s after the first Ctrl-C"
    fi
fi

[ $failed -eq 0 ] && echo "interrupted at once, as expected"
exit $failed
