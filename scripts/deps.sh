#!/usr/bin/env bash
# Makes sure the Debian packages the build needs are installed. As root it
# installs what is missing; otherwise it prints the lines that would.
# Sourced by the other scripts; they may add packages in zeb_extra_packages
# and, for packages of the i386 architecture (wine32), set zeb_need_i386=1.
set -euo pipefail

zeb_packages=(build-essential cmake pkg-config libgtest-dev libbenchmark-dev libsndfile1-dev
              libcairo2-dev libfftw3-dev libjack-jackd2-dev
              ${zeb_extra_packages[@]+"${zeb_extra_packages[@]}"})

zeb_add_i386=0
if [[ ${zeb_need_i386:-0} == 1 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  zeb_add_i386=1
fi

zeb_missing=()
for pkg in "${zeb_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    zeb_missing+=("$pkg")
  fi
done

if ((${#zeb_missing[@]} || zeb_add_i386)); then
  if [[ $(id -u) -eq 0 ]]; then
    export DEBIAN_FRONTEND=noninteractive
    if ((zeb_add_i386)); then
      echo "adding the i386 architecture (for wine32)"
      dpkg --add-architecture i386
    fi
    echo "installing: ${zeb_missing[*]}"
    apt-get update -qq
    # jackd2 asks about real-time priority: its default, without asking
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${zeb_missing[@]}"
  else
    echo "missing Debian packages; install them with:" >&2
    if ((zeb_add_i386)); then
      echo "  sudo dpkg --add-architecture i386" >&2
    fi
    echo "  sudo apt-get update && sudo apt-get install -y ${zeb_missing[*]}" >&2
    exit 1
  fi
fi
