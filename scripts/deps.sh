#!/usr/bin/env bash
# Makes sure the Debian packages the build needs are installed. As root it
# installs what is missing; otherwise it prints the one line that would.
# Sourced by the other scripts.
set -euo pipefail

zeb_packages=(build-essential cmake pkg-config libgtest-dev libbenchmark-dev libsndfile1-dev
              libcairo2-dev
              ${zeb_extra_packages[@]+"${zeb_extra_packages[@]}"})

zeb_missing=()
for pkg in "${zeb_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    zeb_missing+=("$pkg")
  fi
done

if ((${#zeb_missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    echo "installing: ${zeb_missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${zeb_missing[@]}"
  else
    echo "missing Debian packages; install them with:" >&2
    echo "  sudo apt-get install -y ${zeb_missing[*]}" >&2
    exit 1
  fi
fi
