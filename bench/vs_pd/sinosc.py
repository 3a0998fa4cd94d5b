#!/usr/bin/env python3
"""The cost of one more oscillator: zebhost's zeb.gen= beside SuperCollider's
SinOsc, scsynth in non-real-time mode.

zebhost runs compare.py's oscillator case (K zeb.gen= cosine 440, each sent
its own 64-row frame once per vector). scsynth renders a score that loads a
synth definition of K SinOsc 440 (audio rate, no output: the server runs every
unit generator of a definition, used or not) and plays one synth of it, at 48
kHz in blocks of 64, into a sound file of one silent channel (NRT mode must
write one). Each program runs at K = 1 and K = 16, at the duration and at zero
duration; the cost of one more object is (slope at 16 - slope at 1) / 15 per
sample of audio, so that start-up, the score, the file and the empty vector
cancel out. CPU time (user + system) of each run, medians of --runs
interleaved rounds (the order reversed every other round). Run it pinned to
one core (sinosc.sh does). Writes build/vs_pd/sinosc.csv.
"""

import argparse
import statistics
import struct
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import compare  # noqa: E402

TARGET = 1.0  # zeb +1 / SinOsc +1
KS = (1, 16)


def pstring(text):
    data = text.encode()
    return struct.pack(">B", len(data)) + data


def synthdef(name, k):
    """A version-2 synth definition: k SinOsc.ar(440, 0), nothing else."""
    d = pstring(name)
    d += struct.pack(">i", 2) + struct.pack(">ff", 440.0, 0.0)  # constants
    d += struct.pack(">i", 0) + struct.pack(">i", 0)  # no parameters, no names
    d += struct.pack(">i", k)
    for _ in range(k):
        d += pstring("SinOsc") + struct.pack(">biih", 2, 2, 1, 0)
        d += struct.pack(">ii", -1, 0) + struct.pack(">ii", -1, 1)  # freq, phase
        d += struct.pack(">b", 2)  # one audio-rate output
    d += struct.pack(">h", 0)  # no variants
    return b"SCgf" + struct.pack(">ih", 2, 1) + d


def osc_pad(data):
    return data + b"\0" * (4 - len(data) % 4)


def osc_message(address, *args):
    tags, body = ",", b""
    for a in args:
        if isinstance(a, bytes):
            tags += "b"
            body += struct.pack(">i", len(a)) + a + b"\0" * (-len(a) % 4)
        elif isinstance(a, str):
            tags += "s"
            body += osc_pad(a.encode())
        else:
            tags += "i"
            body += struct.pack(">i", a)
    return osc_pad(address.encode()) + osc_pad(tags.encode()) + body


def osc_bundle(seconds, *messages):
    whole = int(seconds)
    fraction = int((seconds - whole) * (1 << 32))
    b = b"#bundle\0" + struct.pack(">II", whole, fraction)
    for m in messages:
        b += struct.pack(">i", len(m)) + m
    return struct.pack(">i", len(b)) + b


def score(k, seconds):
    """The NRT score: the definition and one synth at 0, the end at seconds."""
    name = "zebsine%d" % k
    return osc_bundle(0.0, osc_message("/d_recv", synthdef(name, k)),
                      osc_message("/s_new", name, 1000, 0, 0)) + osc_bundle(
                          seconds, osc_message("/c_set", 0, 0))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--zebhost", required=True)
    p.add_argument("--example-plugins")
    p.add_argument("--scsynth", default="scsynth")
    p.add_argument("--seconds", type=float, default=100.0)
    p.add_argument("--runs", type=int, default=7)
    p.add_argument("--out", default="build/vs_pd")
    args = p.parse_args()
    if not args.example_plugins:
        args.example_plugins = str(Path(args.zebhost).resolve().parent.parent / "example-plugins")
    args.pd = "pd"
    work = Path(args.out) / "sinosc-work"
    work.mkdir(parents=True, exist_ok=True)

    runs = []  # (program, k, seconds, argv)
    for k in KS:
        for seconds in (args.seconds, 0.0):
            tag = "sinosc-%d-%s" % (k, "full" if seconds else "zero")
            zeb, pd = compare.write_case(work, tag, *compare.case_oscillator(k, seconds))
            runs.append(("zeb", k, seconds, compare.commands(args, zeb, pd)[0]))
            osc = work / (tag + ".osc")
            osc.write_bytes(score(k, seconds))
            runs.append(("sc", k, seconds, [
                args.scsynth, "-N", str(osc), "_", str(work / (tag + ".wav")),
                str(compare.RATE), "WAV", "int16", "-o", "1", "-i", "0", "-z", str(compare.VECTOR)
            ]))
    # A definition or score scsynth refuses still renders silence: said, not timed.
    for program, k, seconds, argv in runs:
        if program == "sc" and seconds:
            done = subprocess.run(argv, capture_output=True, text=True)
            said = done.stdout + done.stderr
            if done.returncode != 0 or "FAILURE" in said or "not found" in said:
                raise SystemExit("scsynth refused the score for K = %d:\n%s" % (k, said))
    spent = {}
    for r in range(args.runs):
        for program, k, seconds, argv in runs if r % 2 == 0 else reversed(runs):
            spent.setdefault((program, k, seconds), []).append(compare.cpu_seconds(argv))
    samples = args.seconds * compare.RATE
    slope = {(program, k): (statistics.median(spent[(program, k, args.seconds)]) -
                            statistics.median(spent[(program, k, 0.0)])) * 1e9 / samples
             for program in ("zeb", "sc") for k in KS}
    plus = {program: (slope[(program, 16)] - slope[(program, 1)]) / 15 for program in ("zeb", "sc")}
    # too short a render can measure nothing (or less than nothing)
    ratio = plus["zeb"] / plus["sc"] if plus["sc"] > 0 else float("nan")
    print("processor: %s" % compare.processor())
    print("%-28s %9s %9s %7s %7s" % ("ns per sample of audio", "zebhost", "scsynth", "zeb/sc",
                                     "target"))
    for k in KS:
        per = slope[("zeb", k)] / slope[("sc", k)] if slope[("sc", k)] > 0 else float("nan")
        print("%-28s %9.3f %9.3f %7.2f" % ("K = %d, slope" % k, slope[("zeb", k)],
                                          slope[("sc", k)], per))
    print("%-28s %9.3f %9.3f %7.2f %7.1f  %s" %
          ("one more oscillator", plus["zeb"], plus["sc"], ratio, TARGET,
           "ratio above target" if ratio > TARGET else ""))
    print("(medians of %d interleaved rounds; %g s of audio at %d Hz, blocks of %d; CPU time)" %
          (args.runs, args.seconds, compare.RATE, compare.VECTOR))
    out = Path(args.out) / "sinosc.csv"
    compare.write_csv(out, [{
        "figure": "one more oscillator, ns per sample",
        "zeb": "%.4f" % plus["zeb"],
        "sc": "%.4f" % plus["sc"],
        "ratio": "%.3f" % ratio,
        "target": TARGET,
    }])


if __name__ == "__main__":
    main()
