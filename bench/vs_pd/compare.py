#!/usr/bin/env python3
"""Times zebhost beside Pure Data on equivalent patches, side by side.

Each case is written once as a zebhost script and once as a Pd patch that
produce the same number of samples at the same rate and vector size, with no
audio device and the output discarded. Every case also runs at zero duration
(start-up, patch creation and the start of signal processing, no samples), so
that the fixed costs show and can be taken off: the slope is
(time at the duration - time at zero) / samples.

All the runs of one round go through one hyperfine call (one run each), and
the rounds repeat, so the two programs and all cases are interleaved; the
figures are medians over the rounds. Run it pinned to one core (run.sh does).
Writes build/vs_pd/ratios.csv and build/vs_pd/memory.csv.
"""

import argparse
import csv
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
from pathlib import Path

RATE = 48000
VECTOR = 64
TARGET = 0.5  # zeb time / Pd time, whole render and slope


def pd_patch(objects, connections, seconds):
    """A patch that starts DSP on load, runs `seconds` of logical time and
    quits. In batch mode Pd runs one DSP tick per 64 samples of logical time,
    as fast as it can; the [delay] fires in the clock phase of the tick that
    would pass the duration, and "pd quit" ends the run before that tick's
    DSP, so exactly seconds * rate samples are computed."""
    lines = [
        "#N canvas 0 0 450 300 12;",
        "#X obj 10 10 loadbang;",
        "#X obj 10 40 t b b;",
        "#X msg 100 70 \\; pd dsp 1;",
        "#X obj 10 70 delay %s;" % format_ms(seconds * 1000.0),
        "#X msg 10 100 \\; pd quit;",
    ]
    lines += ["#X obj 10 %d %s;" % (130 + 20 * i, o) for i, o in enumerate(objects)]
    lines += [
        "#X connect 0 0 1 0;",
        "#X connect 1 0 3 0;",
        "#X connect 1 1 2 0;",
        "#X connect 3 0 4 0;",
    ]
    lines += ["#X connect %d 0 %d 0;" % (a + 5, b + 5) for a, b in connections]
    return "\n".join(lines) + "\n"


def format_ms(ms):
    return ("%.6f" % ms).rstrip("0").rstrip(".") if ms != int(ms) else "%d" % ms


def vectors_of(seconds):
    return int(round(seconds * RATE / VECTOR))


# ---- the cases: (name, K, what it compares) ----------------------------------


def case_empty(k, seconds):
    zeb = ["dsp on sr %d vs %d" % (RATE, VECTOR), "run %d vectors" % vectors_of(seconds)]
    return zeb, pd_patch([], [], seconds)


def case_line(k, seconds):
    zeb = ["dsp on sr %d vs %d" % (RATE, VECTOR)]
    zeb += ["object d%d zeb.dline~ line%d 250" % (i, i) for i in range(k)]
    zeb += ["dsp on sr %d vs %d" % (RATE, VECTOR), "run %d vectors" % vectors_of(seconds)]
    pd = pd_patch(["delwrite~ line%d 250" % i for i in range(k)], [], seconds)
    return zeb, pd


def case_noise_line(k, seconds):
    zeb = ["dsp on sr %d vs %d" % (RATE, VECTOR)]
    for i in range(k):
        zeb += ["object d%d zeb.dline~ line%d 250" % (i, i), "signal d%d 0 noise" % i]
    zeb += ["dsp on sr %d vs %d" % (RATE, VECTOR), "run %d vectors" % vectors_of(seconds)]
    objects, connections = [], []
    for i in range(k):
        objects += ["noise~", "delwrite~ line%d 250" % i]
        connections.append((2 * i, 2 * i + 1))
    return zeb, pd_patch(objects, connections, seconds)


def case_oscillator(k, seconds):
    zeb = ["dsp on sr %d vs %d" % (RATE, VECTOR)]
    for i in range(k):
        zeb += ["object g%d zeb.gen= cosine 440" % i, "matrix m%d %d 1" % (i, VECTOR)]
    zeb += ["repeat %d" % vectors_of(seconds)]
    zeb += ["send g%d 0 <m%d>" % (i, i) for i in range(k)]
    zeb += ["run 1 vectors", "end"]
    return zeb, pd_patch(["osc~ 440"] * k, [], seconds)


CASES = [
    ("empty", 0, case_empty, "start-up and an empty chain"),
    ("line write", 1, case_line, "zeb.dline~ beside delwrite~ 250, silent input"),
    ("line write", 16, case_line, "zeb.dline~ beside delwrite~ 250, silent input"),
    ("source into a line", 1, case_noise_line, "signal noise beside noise~ -> delwrite~"),
    ("source into a line", 16, case_noise_line, "signal noise beside noise~ -> delwrite~"),
    ("oscillator", 1, case_oscillator, "zeb.gen= on 64-row frames beside osc~ 440"),
    ("oscillator", 16, case_oscillator, "zeb.gen= on 64-row frames beside osc~ 440"),
]


# ---- running -------------------------------------------------------------------


def write_case(work, tag, zeb_lines, pd_text):
    zeb = work / (tag + ".zeb")
    pd = work / (tag + ".pd")
    zeb.write_text("\n".join(zeb_lines) + "\n")
    pd.write_text(pd_text)
    return zeb, pd


def commands(args, zeb, pd):
    zc = [args.zebhost, str(zeb)]
    pc = [args.pd, "-nogui", "-noaudio", "-nomidi", "-batch", "-r", str(RATE), str(pd)]
    return zc, pc


def shell_words(argv):
    return " ".join("'" + a.replace("'", "'\\''") + "'" for a in argv)


def check_samples(args, work):
    """Both programs produce seconds * rate samples: zebhost's line time and
    a Pd integrator of ones sampled when the delay fires."""
    seconds = min(args.seconds, 10.0)
    zeb_lines, _ = case_line(1, seconds)
    zeb = work / "check.zeb"
    zeb.write_text("\n".join(zeb_lines + ["info delayline line0"]) + "\n")
    out = subprocess.run([args.zebhost, str(zeb)], capture_output=True, text=True, check=True)
    m = re.search(r"line_time (\d+)", out.stdout)
    zeb_samples = int(m.group(1)) if m else -1
    pd = work / "check.pd"
    pd.write_text(
        "\n".join(
            [
                "#N canvas 0 0 450 300 12;",
                "#X obj 10 10 loadbang;",
                "#X obj 10 40 t b b;",
                "#X msg 100 70 \\; pd dsp 1;",
                "#X obj 10 70 delay %s;" % format_ms(seconds * 1000.0),
                "#X obj 10 100 t b b;",
                "#X msg 100 130 \\; pd quit;",
                "#X obj 200 10 sig~ 1;",
                "#X obj 200 40 rpole~ 1;",
                "#X obj 10 130 snapshot~;",
                "#X obj 10 160 print samples;",
                "#X connect 0 0 1 0;",
                "#X connect 1 0 3 0;",
                "#X connect 1 1 2 0;",
                "#X connect 3 0 4 0;",
                "#X connect 4 0 5 0;",
                "#X connect 4 1 8 0;",
                "#X connect 6 0 7 0;",
                "#X connect 7 0 8 0;",
                "#X connect 8 0 9 0;",
            ]
        )
        + "\n"
    )
    out = subprocess.run(
        [args.pd, "-nogui", "-noaudio", "-nomidi", "-batch", "-stderr", "-r", str(RATE), str(pd)],
        capture_output=True,
        text=True,
        check=True,
    )
    m = re.search(r"samples: (\d+)", out.stdout + out.stderr)
    pd_samples = int(m.group(1)) if m else -1
    wanted = vectors_of(seconds) * VECTOR
    print(
        "samples in %g s: zebhost %d, Pd %d, wanted %d" % (seconds, zeb_samples, pd_samples, wanted)
    )
    return zeb_samples == wanted and pd_samples == wanted


def max_rss_kib(argv, work):
    """Peak resident size of one run, as GNU time reports it (a child of
    this script would start with the interpreter's pages counted)."""
    report = work / "rss.txt"
    subprocess.run(
        ["/usr/bin/time", "-f", "%M", "-o", str(report)] + argv,
        check=True,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    return int(report.read_text().split()[-1])


def processor():
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown processor"


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--zebhost", required=True)
    p.add_argument("--pd", default="pd")
    p.add_argument("--hyperfine", default="hyperfine")
    p.add_argument("--seconds", type=float, default=1000.0, help="audio per case (1000)")
    p.add_argument("--runs", type=int, default=7, help="interleaved rounds (7, at least 5)")
    p.add_argument("--out", default="build/vs_pd")
    p.add_argument("--no-memory", action="store_true", help="skip the resident-size runs")
    args = p.parse_args()
    if vectors_of(args.seconds) * VECTOR != int(round(args.seconds * RATE)):
        raise SystemExit("the duration must be a whole number of 64-sample vectors at 48 kHz")
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    work = out / "work"  # the patches and hyperfine's exports of the last run
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir()

    print("processor: %s" % processor())
    print("pinned to CPU %s" % ",".join(str(c) for c in sorted(os.sched_getaffinity(0))))
    if not check_samples(args, work):
        raise SystemExit("the two programs do not produce the same number of samples")

    # Every case at its duration and at zero duration, both programs.
    runs = []  # (case index, seconds, program, argv)
    for index, (name, k, make, _) in enumerate(CASES):
        for seconds in (args.seconds, 0.0):
            tag = "%s-%d-%s" % (name.replace(" ", "_"), k, "full" if seconds else "zero")
            zeb, pd = write_case(work, tag, *make(k, seconds))
            zc, pc = commands(args, zeb, pd)
            runs.append((index, seconds, "zeb", zc))
            runs.append((index, seconds, "pd", pc))

    times = {}  # (index, seconds, program) -> [s]
    for r in range(args.runs):
        order = runs if r % 2 == 0 else list(reversed(runs))
        export = work / ("round%d.json" % r)
        argv = [args.hyperfine, "-N", "--runs", "1", "--style", "none", "--export-json", str(export)]
        argv += [shell_words(cmd) for (_, _, _, cmd) in order]
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
        results = json.loads(export.read_text())["results"]
        for (index, seconds, program, _), result in zip(order, results):
            if any(code != 0 for code in result.get("exit_codes", [0])):
                raise SystemExit("a run failed: %s" % result["command"])
            times.setdefault((index, seconds, program), []).extend(result["times"])
        print("round %d of %d done" % (r + 1, args.runs), file=sys.stderr)

    med = {key: statistics.median(v) for key, v in times.items()}
    rows = []
    samples = vectors_of(args.seconds) * VECTOR
    for index, (name, k, _, what) in enumerate(CASES):
        z, zz = med[(index, args.seconds, "zeb")], med[(index, 0.0, "zeb")]
        q, qz = med[(index, args.seconds, "pd")], med[(index, 0.0, "pd")]
        zs = (z - zz) / samples * 1e9
        ps = (q - qz) / samples * 1e9
        rows.append(
            {
                "case": name,
                "K": k,
                "compares": what,
                "samples": samples,
                "zeb_ms": z * 1e3,
                "pd_ms": q * 1e3,
                "ratio": z / q,
                "zeb_fixed_ms": zz * 1e3,
                "pd_fixed_ms": qz * 1e3,
                "zeb_ns_per_sample": zs,
                "pd_ns_per_sample": ps,
                "slope_ratio": zs / ps if ps > 0 else float("nan"),
            }
        )

    print()
    print(
        "%-19s %3s %10s %10s %7s %10s %10s %10s %10s %7s"
        % ("case", "K", "zeb ms", "Pd ms", "ratio", "zeb fix", "Pd fix", "zeb ns/s", "Pd ns/s", "slope")
    )
    for r in rows:
        flag = "" if r["ratio"] <= TARGET and r["slope_ratio"] <= TARGET else "  above 0.5"
        print(
            "%-19s %3d %10.1f %10.1f %7.2f %10.1f %10.1f %10.3f %10.3f %7.2f%s"
            % (
                r["case"],
                r["K"],
                r["zeb_ms"],
                r["pd_ms"],
                r["ratio"],
                r["zeb_fixed_ms"],
                r["pd_fixed_ms"],
                r["zeb_ns_per_sample"],
                r["pd_ns_per_sample"],
                r["slope_ratio"],
                flag,
            )
        )
    print(
        "(medians of %d interleaved rounds; %d samples per case at %d Hz, vector %d; "
        "ratio = zeb / Pd; ns/s: per sample of audio after the fixed cost)"
        % (args.runs, samples, RATE, VECTOR)
    )
    with open(out / "ratios.csv", "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=list(rows[0].keys()))
        w.writeheader()
        w.writerows(rows)
    print("written: %s" % (out / "ratios.csv"))

    if args.no_memory:
        return
    # Resident size of the largest case of each kind, at zero and at the full
    # duration: what a long render adds.
    mem = []
    print()
    print("%-19s %3s %12s %12s %12s %12s" % ("peak RSS KiB", "K", "zeb zero", "zeb full", "Pd zero", "Pd full"))
    for index, (name, k, _, _) in enumerate(CASES):
        if index + 1 < len(CASES) and CASES[index + 1][0] == name:
            continue  # the largest K of each case only
        sizes = {}
        for seconds in (0.0, args.seconds):
            argv_of = {prog: cmd for (i, s, prog, cmd) in runs if i == index and s == seconds}
            for prog in ("zeb", "pd"):
                sizes[(prog, seconds)] = max_rss_kib(argv_of[prog], work)
        row = {
            "case": name,
            "K": k,
            "zeb_zero_kib": sizes[("zeb", 0.0)],
            "zeb_full_kib": sizes[("zeb", args.seconds)],
            "pd_zero_kib": sizes[("pd", 0.0)],
            "pd_full_kib": sizes[("pd", args.seconds)],
        }
        mem.append(row)
        print(
            "%-19s %3d %12d %12d %12d %12d"
            % (name, k, row["zeb_zero_kib"], row["zeb_full_kib"], row["pd_zero_kib"], row["pd_full_kib"])
        )
    with open(out / "memory.csv", "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=list(mem[0].keys()))
        w.writeheader()
        w.writerows(mem)
    print("written: %s" % (out / "memory.csv"))


if __name__ == "__main__":
    main()
