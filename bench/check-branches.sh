#!/usr/bin/env bash
# Lists the branches of a binary's functions that cross or end on a 32-byte
# boundary (a compare or test fused with its jump counts with it; one with an
# immediate and a memory operand does not fuse): on
# processors that cache decoded instructions in 32-byte blocks, such a branch
# is a slower one, and a benchmark figure that hangs on one says more about
# placement than about the code. Exits 1 when there is any.
#   bench/check-branches.sh BINARY [FUNCTION-REGEX]
# Default functions: the generator kernel's and the floors of its benchmark.
set -euo pipefail
binary=${1:?usage: check-branches.sh BINARY [FUNCTION-REGEX]}
pattern=${2:-zeb_gen_(rows|column|columns|wide_rows)_avx2|zeb_gen_rows_plain|floor_(plain|avx2)}
objdump -d --no-show-raw-insn -C "$binary" | awk -v pattern="$pattern" '
  function hex(s,   i, n) { n = 0; for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1; return n }
  /^[0-9a-f]+ <.*>:$/ {
    name = $0; sub(/^[0-9a-f]+ </, "", name); sub(/>:$/, "", name)
    inside = name ~ pattern; have_prev = 0; next
  }
  !inside { next }
  /^ +[0-9a-f]+:\t/ {
    split($0, f, "\t"); a = f[1]; gsub(/[ :]/, "", a); addr = hex(a)
    mnemonic = f[2]; sub(/ .*/, "", mnemonic)
    fusible = mnemonic ~ /^(cmp|test|add|sub|and|inc|dec)/ && !(f[2] ~ /\$/ && f[2] ~ /\(/)
    # the previous instruction ends where this one starts
    if (have_prev && prev_mn ~ /^j/) {
      start = prev_addr
      if (before_fusible && before_end == prev_addr) start = before_addr
      last = addr - 1
      if (int(start / 32) != int(last / 32) || addr % 32 == 0) {
        printf "%s: %s at 0x%x (to 0x%x)\n", name, prev_mn, start, addr
        bad++
      }
    }
    before_fusible = prev_fusible; before_addr = prev_addr; before_end = addr
    prev_mn = mnemonic; prev_fusible = fusible; prev_addr = addr; have_prev = 1; checked++
  }
  END {
    if (!checked) { print "no instructions of functions matching " pattern; exit 2 }
    printf "%d instructions checked, %d branches across or ending on a 32-byte boundary\n", checked, bad
    exit bad > 0
  }'
