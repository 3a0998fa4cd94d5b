#!/usr/bin/env bash
# zebhost beside Pure Data: equivalent patches for both, timed side by side in
# one run, pinned to one core, interleaved, medians; prints the ratios (zeb
# time / Pd time) per case and saves them as build/vs_pd/ratios.csv (resident
# sizes in build/vs_pd/memory.csv). What each case compares: docs/performance.md,
# "zebhost beside Pure Data".
#
#   bench/vs_pd/run.sh [--seconds S] [--runs N] [--core C] [--no-memory]
#   bench/vs_pd/run.sh --scale [--silent] [--seconds S] [--runs N] [--core C]
#   bench/vs_pd/run.sh --sinosc [--seconds S] [--runs N] [--core C]
#
# With --scale (what bench/vs_pd/scale.sh runs) it finds the objects per
# core instead: the largest number of line writers and of generator +
# overlap-add chains that one core renders faster than real time, for both
# programs (bench/vs_pd/scale.py; docs/performance.md, "Objects per core").
# With --sinosc (bench/vs_pd/sinosc.sh) it times one more oscillator beside
# SuperCollider's SinOsc instead (bench/vs_pd/sinosc.py), which needs scsynth
# (Debian's supercollider-server).
#
# Needs pd (Debian's puredata-core), hyperfine, python3, taskset and GNU
# time (for the resident sizes); run as
# root it installs the missing Debian packages, otherwise it says which to
# install. Builds the native preset first if zebhost is not built.
set -euo pipefail
cd "$(dirname "$0")/../.."

core=""
pass=()
program=bench/vs_pd/compare.py
usage="usage: bench/vs_pd/run.sh [--scale [--silent] | --sinosc] [--seconds S] [--runs N] [--core C] [--no-memory]"
while (($#)); do
  case "$1" in
    --core) core="$2"; shift 2 ;;
    --seconds|--runs) pass+=("$1" "$2"); shift 2 ;;
    --no-memory|--silent) pass+=("$1"); shift ;;
    --scale) program=bench/vs_pd/scale.py; shift ;;
    --sinosc) program=bench/vs_pd/sinosc.py; shift ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
if [[ $program != bench/vs_pd/compare.py && " ${pass[*]} " == *" --no-memory "* ]]; then
  echo "$usage (--no-memory is for the comparison only)" >&2
  exit 2
fi
if [[ $program != bench/vs_pd/scale.py && " ${pass[*]} " == *" --silent "* ]]; then
  echo "$usage (--silent is for --scale)" >&2
  exit 2
fi

missing=()
command -v pd >/dev/null || missing+=(puredata-core)
if [[ $program == bench/vs_pd/sinosc.py ]]; then
  command -v scsynth >/dev/null || missing+=(supercollider-server)
fi
command -v hyperfine >/dev/null || missing+=(hyperfine)
command -v python3 >/dev/null || missing+=(python3)
command -v taskset >/dev/null || missing+=(util-linux)
[[ -x /usr/bin/time ]] || missing+=(time)
if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    echo "installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "missing: ${missing[*]}; install them with:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    exit 2
  fi
fi

zebhost=build/native/bin/zebhost
if [[ ! -x $zebhost || ! -e build/native/example-plugins/zebex.ola~.so ]]; then
  cmake --preset native >/dev/null
  cmake --build --preset native -j "$(( $(nproc) < 6 ? $(nproc) : 6 ))"
fi

# One core for the driver, hyperfine and the programs (they run one at a
# time): the last one unless told.
if [[ -z $core ]]; then
  core=$(( $(nproc) - 1 ))
fi
exec taskset -c "$core" python3 "$program" --zebhost "$zebhost" --out build/vs_pd "${pass[@]}"
