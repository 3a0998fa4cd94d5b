#!/usr/bin/env bash
# Objects per core, zebhost beside Pure Data: the largest number of line
# writers and of generator + overlap-add chains that one core renders faster
# than real time, found by bisection on 5 s renders, printed side by side and
# saved as build/vs_pd/scale.csv. See bench/vs_pd/scale.py and docs/performance.md,
# "Objects per core".
#
#   bench/vs_pd/scale.sh [--silent] [--seconds S] [--runs N] [--core C]
exec "$(dirname "$0")/run.sh" --scale "$@"
