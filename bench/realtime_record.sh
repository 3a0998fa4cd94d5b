#!/bin/sh
# Real-time recording under load: zebhost --realtime records a line's input
# and output at 48 kHz (vectors of 64) for SECONDS (600 unless given) while
# a busy loop runs on every core, then checks that no sample was lost: the
# console says none, and every sample of both files is the one the chain
# made (the line records the sample index; its output is the same index one
# ring later, after the ring's cleared frames).
# Run from the repository, after building the native preset:
#   sh bench/realtime_record.sh build/native/bin/zebhost [SECONDS]
set -u
zebhost=$(realpath "$1")
seconds=${2:-600}
work=$(mktemp -d)
trap 'kill $busy 2> /dev/null; rm -rf "$work"' EXIT INT TERM
cd "$work" || exit 1
cat > record.zeb <<SCRIPT
object d zeb.dline~ ramp 10
signal d 0 ramp
dsp on sr 48000 vs 64 io 64
record delayline ramp in.wav
record delayline ramp out.wav output
run $seconds s
stop
SCRIPT
busy=""
cores=$(nproc)
for i in $(seq "$cores"); do
    sh -c 'while :; do :; done' &
    busy="$busy $!"
done
echo "realtime_record: $seconds s at 48 kHz beside $cores busy threads ($(lscpu | sed -n 's/^Model name: *//p'))"
"$zebhost" --realtime --latency-report record.zeb > out.txt 2> err.txt
status=$?
kill $busy 2> /dev/null
busy=""
cat out.txt err.txt
[ $status -eq 0 ] || { echo "realtime_record: zebhost exit $status"; exit 1; }
! grep -q 'lost' out.txt || { echo "realtime_record: samples were lost"; exit 1; }
# Every sample checked; a ramp in 32-bit floats is exact up to 2^24, beyond
# which it is checked as the float of its index.
python3 - <<'CHECK' || exit 1
import struct, sys
def samples(name):
    with open(name, 'rb') as f:
        data = f.read()
    at = data.index(b'data') + 8
    return memoryview(data[at:]).cast('f')
def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]
i = samples('in.wav')
bad = next((k for k in range(len(i)) if i[k] != f32(k)), None)
o = samples('out.wav')
ring = next(k for k in range(len(o)) if o[k] != 0)
bad_o = next((k for k in range(ring, len(o)) if o[k] != f32(k - ring + 1)), None)
print(f"realtime_record: input {len(i)} samples, output {len(o)} ({ring - 1} cleared frames first)")
if bad is not None or bad_o is not None:
    print(f"realtime_record: wrong sample: input {bad}, output {bad_o}")
    sys.exit(1)
print("realtime_record: 0 samples lost, every sample as the chain made it")
CHECK
