#!/usr/bin/env bash
# Fetches and unpacks a Debian source package into DEST with apt, through a
# private index: deb-src entries made from this machine's own Debian
# archive entries, kept under DEST, so the system's apt setup is left alone.
# apt checks the files against the signed index as for any package.
#   scripts/debian-source.sh PACKAGE[=VERSION]... DEST
# Prints the unpacked directory of each package, one a line.
set -euo pipefail
if (($# < 2)); then
  echo "usage: $0 PACKAGE[=VERSION]... DEST" >&2
  exit 2
fi
dest=${*: -1}
packages=("${@:1:$#-1}")
command -v dpkg-source >/dev/null || { echo "$0: dpkg-source (dpkg-dev) is needed" >&2; exit 1; }

mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
apt_dir=$dest/.apt
rm -rf "$apt_dir"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
: >"$apt_dir/sources.list"

# Debian's own archives only: deb822 files signed with the archive key and
# the one-line entries of sources.list, each turned into its deb-src twin.
shopt -s nullglob
for f in /etc/apt/sources.list.d/*.sources; do
  if grep -q 'debian-archive-keyring' "$f"; then
    sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/${f##*/}"
  fi
done
if [[ -f /etc/apt/sources.list ]]; then
  sed -nE 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' /etc/apt/sources.list >>"$apt_dir/sources.list"
fi

apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
          -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
          -o "Dir::State::Lists=$apt_dir/lists"
          -o "Dir::Cache=$apt_dir/cache")
# As root apt hands downloads to its sandbox user, who may not write here.
if [[ $(id -u) -eq 0 ]]; then
  apt_opts+=(-o "APT::Sandbox::User=root")
fi

# A source that has no deb-src index only warns; the fetch below decides.
apt-get "${apt_opts[@]}" -qq update >&2 || echo "$0: apt-get update reported errors" >&2
for pkg in "${packages[@]}"; do
  name=${pkg%%=*}
  before=$(find "$dest" -mindepth 1 -maxdepth 1 -type d -name "$name-*" | sort)
  (cd "$dest" && apt-get "${apt_opts[@]}" -qq source "$pkg" >&2)
  after=$(find "$dest" -mindepth 1 -maxdepth 1 -type d -name "$name-*" | sort)
  dir=$(comm -13 <(echo "$before") <(echo "$after") | head -1)
  [[ -n $dir ]] || dir=$(echo "$after" | tail -1)
  [[ -n $dir ]] || { echo "$0: no directory unpacked for $pkg" >&2; exit 1; }
  echo "$dir"
done
rm -rf "$apt_dir"
