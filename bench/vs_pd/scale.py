#!/usr/bin/env python3
"""Objects per core: the largest number of line writers, and of generator +
overlap-add chains, that one core renders faster than real time, for zebhost
and for Pure Data, side by side.

The patches are those of compare.py's "line write" and "overlap-add" cases
with N objects or chains. A count N is rendered faster than real time when
the CPU time (user + system, of the program alone) that a render of S
seconds takes beyond a render of zero seconds (start-up and patch creation,
which real time pays once, not per second) is less than S: CPU-seconds per
audio-second below 1. Each probe takes the median of --runs renders of both
durations. N doubles from 32 until a count fails, then bisection narrows the
step to 1/64 of the count. Run it pinned to one core (scale.sh does). Writes
build/vs_pd/scale.csv.
"""

import argparse
import os
import statistics
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import compare  # noqa: E402

KINDS = [
    ("line writers", compare.case_line),
    ("generator + zebex.ola~ chains", compare.case_ola),
]
LIMIT = 1 << 17  # no more objects than this are tried


def cpu_seconds(argv):
    """User plus system time of one run of argv, its output discarded."""
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit("a run failed: %s" % " ".join(argv))
    return usage.ru_utime + usage.ru_stime


class Prober:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.seen = {}  # (kind, program, n) -> CPU-seconds per audio-second

    def load(self, kind, make, program, n):
        """CPU-seconds per audio-second of n objects."""
        key = (kind, program, n)
        if key in self.seen:
            return self.seen[key]
        spent = {}
        for seconds in (self.args.seconds, 0.0):
            tag = "scale-%s-%d-%s" % (kind.split()[0], n, "full" if seconds else "zero")
            zeb, pd = compare.write_case(self.work, tag, *make(n, seconds))
            zc, pc = compare.commands(self.args, zeb, pd)
            argv = zc if program == "zeb" else pc
            spent[seconds] = statistics.median(cpu_seconds(argv) for _ in range(self.args.runs))
        rate = (spent[self.args.seconds] - spent[0.0]) / self.args.seconds
        self.seen[key] = rate
        print("  %-4s %-30s N %6d: %.3f CPU-s per audio-s" % (program, kind, n, rate), flush=True)
        return rate

    def largest(self, kind, make, program):
        """The largest N below real time, and its load."""
        lo, hi = 0, 32
        while hi <= LIMIT and self.load(kind, make, program, hi) < 1.0:
            lo, hi = hi, hi * 2
        if hi > LIMIT:
            return lo, self.seen[(kind, program, lo)]
        while hi - lo > max(1, lo // 64):
            mid = (lo + hi) // 2
            if self.load(kind, make, program, mid) < 1.0:
                lo = mid
            else:
                hi = mid
        return lo, self.seen.get((kind, program, lo), float("nan"))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--zebhost", required=True)
    p.add_argument("--example-plugins", help="zebhost's --path for zebex.ola~")
    p.add_argument("--pd", default="pd")
    p.add_argument("--seconds", type=float, default=5.0, help="audio per render (5)")
    p.add_argument("--runs", type=int, default=3, help="renders per probe, median (3)")
    p.add_argument("--out", default="build/vs_pd")
    args = p.parse_args()
    if not args.example_plugins:
        args.example_plugins = str(Path(args.zebhost).resolve().parent.parent / "example-plugins")
    out = Path(args.out)
    work = out / "scale-work"
    work.mkdir(parents=True, exist_ok=True)

    print("processor: %s" % compare.processor())
    print("pinned to CPU %s" % ",".join(str(c) for c in sorted(os.sched_getaffinity(0))))
    print("%g s renders at %d Hz, vector %d, median of %d" % (
        args.seconds, compare.RATE, compare.VECTOR, args.runs))
    prober = Prober(args, work)
    rows = []
    for kind, make in KINDS:
        found = {}
        for program in ("zeb", "pd"):
            found[program] = prober.largest(kind, make, program)
        rows.append(
            {
                "objects": kind,
                "zeb": found["zeb"][0],
                "zeb_load": found["zeb"][1],
                "pd": found["pd"][0],
                "pd_load": found["pd"][1],
                "ratio": found["zeb"][0] / found["pd"][0] if found["pd"][0] else float("nan"),
            }
        )

    print()
    print("%-30s %9s %9s %7s %7s" % ("objects per core", "zebhost", "Pd", "zeb/Pd", "target"))
    for r in rows:
        print(
            "%-30s %9d %9d %7.2f %7.1f%s"
            % (r["objects"], r["zeb"], r["pd"], r["ratio"], 1.5, "" if r["ratio"] >= 1.5 else
               "  below target")
        )
    print("(the largest N whose render costs less than 1 CPU-second per audio-second, "
          "start-up and patch creation taken off; within 1/64 of N)")
    compare.write_csv(out / "scale.csv", rows)


if __name__ == "__main__":
    main()
