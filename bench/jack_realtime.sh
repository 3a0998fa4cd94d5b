#!/usr/bin/env bash
# Real-time figures under a JACK server (on demand, not part of the tests):
# the overlap-add loop of bench/realtime_ola.zeb beside its 16 line writers,
# run by zebhost --jack --latency-report in the process callback of a
# `jackd -d dummy` at 48 kHz with a period of 64 samples, while a busy
# thread runs on every core. zebhost's report gives the xruns (the server's
# count), the vectors that ended after their period, and each vector's chain
# time as median, p99.9 and maximum.
#
#   bench/jack_realtime.sh [--seconds S] [--busy-nice N] [--zebhost PATH]
#
# S is the audio to run (600: ten minutes); N the niceness of the busy
# threads (0: as busy as the rest). Run from the repository after building
# the native preset.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=600
busy_nice=0
zebhost=build/native/bin/zebhost
while (($#)); do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --busy-nice) busy_nice=$2; shift 2 ;;
    --zebhost) zebhost=$2; shift 2 ;;
    *) echo "usage: $0 [--seconds S] [--busy-nice N] [--zebhost PATH]" >&2; exit 2 ;;
  esac
done
command -v jackd >/dev/null || { echo "no jackd: install jackd2" >&2; exit 1; }

work=$(mktemp -d)
server=zebbench$$
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

jackd -n "$server" -d dummy -r 48000 -p 64 >"$work/jackd.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  JACK_DEFAULT_SERVER=$server jack_lsp >/dev/null 2>&1 && break
  sleep 0.1
done

# the bench script at the server's rate and period: "dsp on" takes both
sed -e 's/^dsp on .*/dsp on vs 64/' -e "s/^run 600 s/run $seconds s/" bench/realtime_ola.zeb \
  >"$work/jack_ola.zeb"

for _ in $(seq "$(nproc)"); do
  nice -n "$busy_nice" sh -c 'while :; do :; done' &
  pids+=($!)
done

echo "processor: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; busy threads at nice $busy_nice"
echo "jackd -d dummy -r 48000 -p 64; $seconds s of audio"
"$zebhost" --jack --jack-server "$server" --latency-report \
  --path build/native/example-plugins "$work/jack_ola.zeb"
