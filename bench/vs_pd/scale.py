#!/usr/bin/env python3
"""Objects per core: the largest number of line writers, and of generator +
overlap-add chains, that one core renders faster than real time, for zebhost
and for Pure Data, side by side.

The patches are those of compare.py's "constant into a line" (line writers
with fed inputs, the same work on both sides) and "overlap-add" cases with N
objects or chains; --silent adds the line writers with no input as an extra
(zebhost's unconnected inlets share one zero vector, Pd fills each). A count N is rendered faster than real time when
the CPU time (user + system, of the program alone) that a render of S
seconds takes beyond a render of zero seconds (start-up and patch creation,
which real time pays once, not per second) is less than S: CPU-seconds per
audio-second below 1. Each probe takes the median of --runs renders of both
durations. N doubles from 32 until a count fails, then bisection narrows the
step to 1/64 of the count. The two programs' searches go in step: each probe
of one is measured beside the other's, their renders interleaved (the order
reversed every other run), so that the machine's load falls on both alike.
Run it pinned to one core (scale.sh does). Writes build/vs_pd/scale.csv.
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
    ("line writers, fed", compare.case_const_line),
    ("generator + zebex.ola~ chains", compare.case_ola),
]
SILENT = ("line writers, silent (extra)", compare.case_line)
LIMIT = 1 << 17  # no more objects than this are tried


def search():
    """The counts to probe, one at a time; each is sent its load. Returns the
    largest count below real time."""
    lo, hi = 0, 32
    while hi <= LIMIT:
        if (yield hi) >= 1.0:
            break
        lo, hi = hi, hi * 2
    if hi > LIMIT:
        return lo
    while hi - lo > max(1, lo // 64):
        mid = (lo + hi) // 2
        if (yield mid) < 1.0:
            lo = mid
        else:
            hi = mid
    return lo


class Prober:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.seen = {}  # (kind, program, n) -> CPU-seconds per audio-second

    def argv(self, kind, make, program, n, seconds):
        tag = "scale-%s-%s-%d-%s" % (kind.split()[0], program, n, "full" if seconds else "zero")
        zeb, pd = compare.write_case(self.work, tag, *make(n, seconds))
        zc, pc = compare.commands(self.args, zeb, pd)
        return zc if program == "zeb" else pc

    def loads(self, kind, make, probes):
        """CPU-seconds per audio-second of each (program, n) in probes, their
        renders interleaved: per run, every probe at both durations, the
        order reversed every other run."""
        todo = [p for p in probes if (kind,) + p not in self.seen]
        runs = [(p, s, self.argv(kind, make, p[0], p[1], s))
                for p in todo for s in (self.args.seconds, 0.0)]
        spent = {}
        for r in range(self.args.runs):
            for p, s, argv in runs if r % 2 == 0 else reversed(runs):
                spent.setdefault((p, s), []).append(compare.cpu_seconds(argv))
        for p in todo:
            full = statistics.median(spent[(p, self.args.seconds)])
            zero = statistics.median(spent[(p, 0.0)])
            rate = (full - zero) / self.args.seconds
            self.seen[(kind,) + p] = rate
            print("  %-4s %-30s N %6d: %.3f CPU-s per audio-s" % (p[0], kind, p[1], rate),
                  flush=True)
        return {p: self.seen[(kind,) + p] for p in probes}

    def largest(self, kind, make):
        """Per program, the largest N below real time and its load: both
        searches in step."""
        searches = {program: search() for program in ("zeb", "pd")}
        pending = {program: next(g) for program, g in searches.items()}
        found = {}
        while pending:
            loads = self.loads(kind, make, [(program, n) for program, n in pending.items()])
            for program, n in list(pending.items()):
                try:
                    pending[program] = searches[program].send(loads[(program, n)])
                except StopIteration as done:
                    del pending[program]
                    lo = done.value
                    found[program] = (lo, self.seen.get((kind, program, lo), float("nan")))
        return found


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--zebhost", required=True)
    p.add_argument("--example-plugins", help="zebhost's --path for zebex.ola~")
    p.add_argument("--pd", default="pd")
    p.add_argument("--seconds", type=float, default=5.0, help="audio per render (5)")
    p.add_argument("--runs", type=int, default=3, help="renders per probe, median (3)")
    p.add_argument("--out", default="build/vs_pd")
    p.add_argument("--silent", action="store_true",
                   help="also the line writers with no input (an extra, not the same work)")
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
    for kind, make in KINDS + ([SILENT] if args.silent else []):
        found = prober.largest(kind, make)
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
            % (r["objects"], r["zeb"], r["pd"], r["ratio"], 1.5,
               "  extra" if r["objects"] == SILENT[0] else
               "" if r["ratio"] >= 1.5 else "  below target")
        )
    print("(the largest N whose render costs less than 1 CPU-second per audio-second, "
          "start-up and patch creation taken off; within 1/64 of N)")
    compare.write_csv(out / "scale.csv", rows)


if __name__ == "__main__":
    main()
