#!/bin/sh
# Recordings and written files that cannot be finished: a fault with the
# reason (exit 2), the old file at the name untouched, no temporary file
# left, never "recorded"; files that are directories or links; temporary
# files removed when a signal ends zebhost; a full disk, where a small file
# system can be mounted.
# Usage: record_files.sh ZEBHOST PLUGIN_PATH WORK_DIR
set -u
zebhost=$1 plugins=$2 work=$3
# the small file system of a run that was killed, then this run's, go
umount "$work/full" 2> /dev/null
trap 'umount "$work/full" 2> /dev/null' EXIT
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
failures=0
fail() {
    echo "record_files: $1"
    echo "--- stdout"; cat out.txt
    echo "--- stderr"; cat err.txt
    failures=$((failures + 1))
}
no_temporaries() {
    [ -z "$(ls -a | grep '\.tmp$')" ] || fail "$1: a temporary file is left: $(ls -a | grep '\.tmp$')"
}
setup='object d zeb.dline~ ramp 10
signal d 0 ramp
dsp on sr 8000 vs 64 io 64'
# zebhost with its files limited to $1 bytes (RLIMIT_FSIZE)
limited() {
    bytes=$1
    shift
    prlimit --fsize="$bytes" "$zebhost" --path "$plugins" "$@" > out.txt 2> err.txt
}
if ! command -v prlimit > /dev/null; then
    echo "record_files: skipped the size-limit cases: no prlimit (util-linux)"
else
    # Still recording at the end of the scripts: the file cannot be finished.
    printf '%s\nrecord delayline ramp end.wav\nrun 157 vectors\n' "$setup" > end.zeb
    echo old > end.wav
    limited 20000 end.zeb
    status=$?
    [ $status -eq 2 ] || fail "end: exit $status, not 2"
    grep -q "^zebhost: at the end of the scripts: cannot write 'end.wav': File too large$" err.txt ||
        fail "end: no fault with the reason"
    ! grep -q '^recorded' out.txt || fail "end: said recorded"
    [ "$(cat end.wav)" = old ] || fail "end: the old file was replaced"
    no_temporaries end

    # The limit reached during a run, WAV and CSV.
    for ext in wav csv; do
        printf '%s\nrecord delayline ramp run.%s\nrun 4352 vectors\nstop\n' "$setup" $ext > run.zeb
        echo old > run.$ext
        limited 100000 run.zeb
        status=$?
        [ $status -eq 2 ] || fail "run $ext: exit $status, not 2"
        grep -q "^run.zeb:5: cannot write 'run.$ext': File too large (the recording" err.txt ||
            fail "run $ext: no fault at the run"
        ! grep -q '^recorded' out.txt || fail "run $ext: said recorded"
        [ "$(cat run.$ext)" = old ] || fail "run $ext: the old file was replaced"
        no_temporaries "run $ext"
    done

    # write matrix over the limit: a fault, not SIGXFSZ
    printf 'matrix m 10000 2 fill 0.5\nwrite matrix m m.wav\n' > matrix.zeb
    limited 10000 matrix.zeb
    status=$?
    [ $status -eq 2 ] || fail "write matrix: exit $status, not 2"
    grep -q "^matrix.zeb:2: cannot write 'm.wav': File too large$" err.txt ||
        fail "write matrix: no fault with the reason"
    [ ! -e m.wav ] || fail "write matrix: m.wav made"
    no_temporaries "write matrix"
fi

# A full disk: a small file system of the test's own, where it may make one
# (root, tmpfs); skipped with a reason elsewhere.
mkdir full
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=64k zebhost-test full 2> /dev/null; then
    echo old > full/take.wav
    printf '%s\nrecord delayline ramp full/take.wav\nrun 4352 vectors\nstop\n' "$setup" > full.zeb
    "$zebhost" --path "$plugins" full.zeb > out.txt 2> err.txt
    status=$?
    [ $status -eq 2 ] || fail "full disk: exit $status, not 2"
    grep -q "^full.zeb:5: cannot write 'full/take.wav': No space left on device (the recording" err.txt ||
        fail "full disk: no fault at the run"
    ! grep -q '^recorded' out.txt || fail "full disk: said recorded"
    [ "$(cat full/take.wav)" = old ] || fail "full disk: the old file was replaced"
    [ -z "$(ls -a full | grep '\.tmp$')" ] || fail "full disk: a temporary file is left"
    umount full
else
    echo "record_files: skipped the full disk: no tmpfs can be mounted here (root only)"
fi

# A directory at the name: refused at the record, before any run.
mkdir taken.wav
printf '%s\nrecord delayline ramp taken.wav\nrun 10 vectors\nstop\n' "$setup" > taken.zeb
"$zebhost" --path "$plugins" taken.zeb > out.txt 2> err.txt
status=$?
[ $status -eq 2 ] || fail "directory: exit $status, not 2"
grep -q "^taken.zeb:4: cannot write 'taken.wav': it is a directory$" err.txt ||
    fail "directory: not refused at the record"
[ -d taken.wav ] && [ -z "$(ls taken.wav)" ] || fail "directory: changed"
no_temporaries directory

# A link at the name: its target is written, the link stays.
mkdir -p real
ln -s real/take.wav link.wav
printf '%s\nrecord delayline ramp link.wav\nrun 10 vectors\nstop\nmatrix m file real/take.wav\nexpect matrix m 639 0 639\n' \
    "$setup" > link.zeb
"$zebhost" --path "$plugins" link.zeb > out.txt 2> err.txt
status=$?
[ $status -eq 0 ] || fail "link: exit $status"
[ -L link.wav ] || fail "link: the link was replaced"
[ -f real/take.wav ] || fail "link: its target was not written"
no_temporaries link
[ -z "$(ls -a real | grep '\.tmp$')" ] || fail "link: a temporary file is left beside the target"

# A signal that ends zebhost while a recording runs removes its temporary
# file; the one that would have been replaced stays.
printf '%s\nrecord delayline ramp long.wav\nrepeat 2000000000\nrun 1 vectors\nend\n' "$setup" > long.zeb
echo old > long.wav
for sig in TERM INT; do
    # perl: a shell's background job starts with SIGINT ignored
    perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV or die' \
        "$zebhost" --path "$plugins" long.zeb > out.txt 2> err.txt &
    pid=$!
    # the temporary file is made at the record; wait for it (10 s at most)
    tries=0
    while [ -z "$(ls -a | grep '^long\.wav\..*\.tmp$')" ] && [ $tries -lt 100 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    [ $tries -lt 100 ] || fail "$sig: no temporary file while recording"
    if [ $sig = INT ]; then
        # the first Ctrl-C stops the script; a second, at once, ends zebhost
        kill -INT $pid
        kill -INT $pid
    else
        kill -TERM $pid
    fi
    wait $pid
    status=$?
    case $sig in
    TERM) [ $status -eq 143 ] || fail "TERM: exit $status, not 143" ;;
    INT) [ $status -eq 130 ] || fail "INT: exit $status, not 130" ;;
    esac
    no_temporaries $sig
    # a second Ctrl-C that came only after the recording ended leaves it whole
    [ "$(cat long.wav)" = old ] || [ $sig = INT ] || fail "$sig: the old file was replaced"
done

# Sound files through libsndfile (FLAC, AIFF, PCM WAV): a write that fails
# is the same fault, the old file stays, no temporary file is left; a
# FLAC recording that fits is read back.
noisy='object d zeb.dline~ noisy 10
signal d 0 noise 0.5
dsp on sr 8000 vs 64 io 64'
if command -v prlimit > /dev/null; then
    for format in flac aiff:pcm16 wav:pcm24; do
        ext=${format%%:*} as=
        [ "$ext" = "$format" ] || as="as ${format#*:}"
        printf '%s\nrecord delayline noisy lib.%s %s\nrun 4352 vectors\nstop\n' "$noisy" $ext "$as" > lib.zeb
        echo old > lib.$ext
        limited 100000 lib.zeb
        status=$?
        [ $status -eq 2 ] || fail "record $format: exit $status, not 2"
        grep -q "^lib.zeb:5: cannot write 'lib.$ext': File too large (the recording" err.txt ||
            fail "record $format: no fault at the run"
        ! grep -q '^recorded' out.txt || fail "record $format: said recorded"
        [ "$(cat lib.$ext)" = old ] || fail "record $format: the old file was replaced"
        no_temporaries "record $format"

        # noise, which FLAC cannot make small
        printf 'object d zeb.dline~ long 2000\nsignal d 0 noise 0.5\ndsp on sr 8000 vs 64 io 64\nrun 300 vectors\nwrite delayline long m.%s %s\n' $ext "$as" > lib.zeb
        limited 10000 lib.zeb
        status=$?
        [ $status -eq 2 ] || fail "write $format: exit $status, not 2"
        grep -q "^lib.zeb:5: cannot write 'm.$ext': File too large$" err.txt ||
            fail "write $format: no fault with the reason"
        [ ! -e m.$ext ] || fail "write $format: m.$ext made"
        no_temporaries "write $format"
    done
fi
printf '%s\nrecord delayline noisy ok.flac as pcm16\nrun 10 vectors\nstop\nmatrix m file ok.flac\nexpect matrix m 639 0 0 0.5\n' \
    "$noisy" > flac.zeb
"$zebhost" --path "$plugins" flac.zeb > out.txt 2> err.txt
status=$?
[ $status -eq 0 ] || fail "flac: exit $status"
grep -q "^matrix m: 640x1 from 'ok.flac' at 8000 Hz" out.txt || fail "flac: not read back whole"
no_temporaries flac

[ $failures -eq 0 ] || exit 1
echo "recordings and files as expected"
