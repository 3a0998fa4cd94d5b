#!/usr/bin/env bash
# One more oscillator, zebhost's zeb.gen= beside SuperCollider's SinOsc
# (scsynth in non-real-time mode), pinned to one core, interleaved, medians;
# saved as build/vs_pd/sinosc.csv. See bench/vs_pd/sinosc.py and
# docs/performance.md, "One more oscillator beside SuperCollider".
#
#   bench/vs_pd/sinosc.sh [--seconds S] [--runs N] [--core C]
exec "$(dirname "$0")/run.sh" --sinosc "$@"
