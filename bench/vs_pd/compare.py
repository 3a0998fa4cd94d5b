#!/usr/bin/env python3
"""Times zebhost beside Pure Data on equivalent patches, side by side.

Each case is written once as a zebhost script and once as a Pd patch that
produce the same number of samples at the same rate and vector size, with no
audio device and the output discarded. Every case also runs at zero duration
(start-up, patch creation and the start of signal processing, no samples), so
that the fixed costs show and can be taken off: the slope is
(time at the duration - time at zero) / samples. A case run with one object
and with sixteen also gives the cost of one more object,
(time with 16 - time with 1) / 15 / samples.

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
FRAME = 1024  # overlap-add: frames of 1024 samples ...
HOP = 256  # ... one every 256 (four vectors)


def pd_patch(objects, connections, seconds, end=None):
    """A patch that starts DSP on load, runs `seconds` of logical time and
    quits. In batch mode Pd runs one DSP tick per 64 samples of logical time,
    as fast as it can; the [delay] fires in the clock phase of the tick that
    would pass the duration, and "pd quit" ends the run before that tick's
    DSP, so exactly seconds * rate samples are computed.

    An object is its text, or a subpatch given as (name, objects,
    connections). A connection is (a, b), outlet 0 to inlet 0, or (a, outlet,
    b, inlet), counting the case's objects from 0; DELAY is the [delay] that
    ends the run and QUIT the "pd quit" message. Without `end` the delay
    sends the quit itself; with it, the delay goes to object `end` (a
    trigger, which must then send the quit)."""
    lines = [
        "#N canvas 0 0 450 300 12;",
        "#X obj 10 10 loadbang;",
        "#X obj 10 40 t b b;",
        "#X msg 100 70 \\; pd dsp 1;",
        "#X obj 10 70 delay %s;" % format_ms(seconds * 1000.0),
        "#X msg 10 100 \\; pd quit;",
    ]
    for i, o in enumerate(objects):
        if isinstance(o, tuple):
            name, inner, wires = o
            lines.append("#N canvas 0 0 450 300 %s 0;" % name)
            lines += ["#X obj 10 %d %s;" % (10 + 30 * j, t) for j, t in enumerate(inner)]
            lines += ["#X connect %d %d %d %d;" % wire(w, 0) for w in wires]
            lines.append("#X restore 10 %d pd %s;" % (130 + 20 * i, name))
        else:
            lines.append("#X obj 10 %d %s;" % (130 + 20 * i, o))
    lines += ["#X connect 0 0 1 0;", "#X connect 1 0 3 0;", "#X connect 1 1 2 0;"]
    if end is None:
        lines.append("#X connect 3 0 4 0;")
    else:
        lines.append("#X connect 3 0 %d 0;" % (end + 5))
    lines += ["#X connect %d %d %d %d;" % wire(c, 5) for c in connections]
    return "\n".join(lines) + "\n"


DELAY = -2  # the patch's own objects, counted like the case's (3 and 4)
QUIT = -1


def wire(c, base):
    a, oa, b, ib = c if len(c) == 4 else (c[0], 0, c[1], 0)
    return a + base, oa, b + base, ib


def format_ms(ms):
    return ("%.6f" % ms).rstrip("0").rstrip(".") if ms != int(ms) else "%d" % ms


def vectors_of(seconds):
    return int(round(seconds * RATE / VECTOR))


def write_csv(path, rows):
    """Writes rows (dicts with the same keys) as a CSV file and says so."""
    with open(path, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=list(rows[0].keys()))
        w.writeheader()
        w.writerows(rows)
    print("written: %s" % path)


# ---- the cases: (name, K, what it compares) ----------------------------------


def case_empty(k, seconds):
    zeb = ["dsp on sr %d vs %d" % (RATE, VECTOR), "run %d vectors" % vectors_of(seconds)]
    return zeb, pd_patch([], [], seconds)


# zebhost's state at the rate and vector size from the first plug-in on, with
# signal processing stopped while the boxes are made: a signal box made while
# it runs rebuilds the chain, once per box.
PRELUDE = ["dsp on sr %d vs %d" % (RATE, VECTOR), "dsp off"]


def case_line(k, seconds):
    zeb = list(PRELUDE)
    zeb += ["object d%d zeb.dline~ line%d 250" % (i, i) for i in range(k)]
    zeb += ["dsp on sr %d vs %d" % (RATE, VECTOR), "run %d vectors" % vectors_of(seconds)]
    pd = pd_patch(["delwrite~ line%d 250" % i for i in range(k)], [], seconds)
    return zeb, pd


def case_const_line(k, seconds):
    zeb = list(PRELUDE)
    for i in range(k):
        zeb += ["object d%d zeb.dline~ line%d 250" % (i, i), "signal d%d 0 const 0.5" % i]
    zeb += ["dsp on sr %d vs %d" % (RATE, VECTOR), "run %d vectors" % vectors_of(seconds)]
    objects, connections = [], []
    for i in range(k):
        objects += ["sig~ 0.5", "delwrite~ line%d 250" % i]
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


def frames_of(seconds):
    """Frames in an overlap-add run: one every HOP samples from the first
    vector on, as Pd runs a reblocked subpatch (at ticks 0, 4, 8, ...)."""
    return -(-vectors_of(seconds) // (HOP // VECTOR))


def ola_sends(k, seconds):
    """The zebhost script's frames: each chain's frame is made afresh (zeros,
    as Pd's reblocked subpatch computes its block anew) and sent to its
    generator, then four vectors run (fewer for the last when the duration is
    no whole number of hops)."""
    per = HOP // VECTOR
    vectors = vectors_of(seconds)
    sends = []
    for i in range(k):
        sends += ["matrix m%d %d 1" % (i, FRAME), "send g%d 0 <m%d>" % (i, i)]
    lines = []
    if vectors // per:
        lines += ["repeat %d" % (vectors // per)] + sends + ["run %d vectors" % per, "end"]
    if vectors % per:
        lines += sends + ["run %d vectors" % (vectors % per)]
    return lines


def case_ola(k, seconds):
    zeb = list(PRELUDE)
    for i in range(k):
        zeb += [
            "object d%d zeb.dline~ line%d 250" % (i, i),
            "object o%d zebex.ola~ line%d 2048" % (i, i),
            "object g%d zeb.gen= cosine 440" % (i),
            "connect g%d 0 o%d 0" % (i, i),
            "matrix m%d %d 1" % (i, FRAME),
        ]
    zeb += ["dsp on sr %d vs %d" % (RATE, VECTOR)]
    zeb += ola_sends(k, seconds)
    objects, connections = [], []
    for i in range(k):
        sub = ("ola%d" % i, ["osc~ 440", "outlet~", "block~ %d %d" % (FRAME, FRAME // HOP)], [(0, 1)])
        objects += [sub, "delwrite~ line%d 250" % i]
        connections.append((2 * i, 2 * i + 1))
    return zeb, pd_patch(objects, connections, seconds)


# Targets: zeb / Pd for the whole render, every case below 1.0 and K = 16 the
# stricter; the empty case also has one on the fixed cost (FIXED_TARGET). The
# line writers are compared with fed inputs (constant into a line): Pd fills
# every delwrite~ inlet's vector each tick, where zebhost's unconnected inlets
# read one shared zero vector, so the silent case is not the same work and is
# kept only as an extra, with no target.
CASES = [
    ("empty", 0, case_empty, "start-up and an empty chain", 0.8),
    ("constant into a line", 1, case_const_line, "signal const 0.5 beside sig~ 0.5 -> delwrite~", 1.0),
    ("constant into a line", 16, case_const_line, "signal const 0.5 beside sig~ 0.5 -> delwrite~", 0.7),
    ("line write, silent", 1, case_line, "extra: zeb.dline~ beside delwrite~ 250, no input", None),
    ("line write, silent", 16, case_line, "extra: zeb.dline~ beside delwrite~ 250, no input", None),
    ("oscillator", 1, case_oscillator, "zeb.gen= on 64-row frames beside osc~ 440", 1.0),
    ("oscillator", 16, case_oscillator, "zeb.gen= on 64-row frames beside osc~ 440", 0.7),
    ("overlap-add", 1, case_ola, "zeb.gen= -> zebex.ola~ into a line beside block~ 1024 4", 1.0),
    ("overlap-add", 16, case_ola, "zeb.gen= -> zebex.ola~ into a line beside block~ 1024 4", 0.6),
]
FIXED_TARGET = 1.0  # zeb fixed cost / Pd fixed cost, empty patch


# ---- running -------------------------------------------------------------------


def cpu_seconds(argv):
    """User plus system time of one run of argv, its output discarded."""
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit("a run failed: %s" % " ".join(argv))
    return usage.ru_utime + usage.ru_stime


def write_case(work, tag, zeb_lines, pd_text):
    zeb = work / (tag + ".zeb")
    pd = work / (tag + ".pd")
    zeb.write_text("\n".join(zeb_lines) + "\n")
    pd.write_text(pd_text)
    return zeb, pd


def commands(args, zeb, pd):
    zc = [args.zebhost, "--path", args.example_plugins, str(zeb)]
    pc = [args.pd, "-nogui", "-noaudio", "-nomidi", "-batch", "-r", str(RATE), str(pd)]
    return zc, pc


def shell_words(argv):
    return " ".join("'" + a.replace("'", "'\\''") + "'" for a in argv)


def pd_counts(args, patch, work, name):
    """Runs a Pd patch whose objects print "NAME: N" lines; the last N of
    each name."""
    path = work / (name + ".pd")
    path.write_text(patch)
    out = subprocess.run(
        [args.pd, "-nogui", "-noaudio", "-nomidi", "-batch", "-stderr", "-r", str(RATE), str(path)],
        capture_output=True,
        text=True,
        check=True,
    )
    found = {}
    for m in re.finditer(r"^(\w+): (\d+)\s*$", out.stdout + out.stderr, re.M):
        found[m.group(1)] = int(m.group(2))
    return found


def pd_counting(objects, connections, seconds, count_frames):
    """The patch of a case with counters added, printed when the run ends:
    an integrator of ones (samples) and, in the first subpatch, a count of
    its runs (frames)."""
    n = len(objects)
    objects = list(objects) + [
        "sig~ 1", "rpole~ 1", "snapshot~", "print samples",  # n .. n+3
        "r frames", "f", "print frames",  # n+4 .. n+6
        "t b b",  # n+7: counts first, then the quit
    ]
    connections = list(connections) + [
        (n, n + 1), (n + 1, n + 2), (n + 2, n + 3),
        (n + 7, 1, n + 2, 0), (n + 7, 1, n + 5, 0), (n + 4, 0, n + 5, 1), (n + 5, n + 6),
        (n + 7, 0, QUIT, 0),
    ]
    if count_frames:
        # [bang~] -> [f] x [+ 1] -> [s frames] in the first subpatch.
        name, inner, wires = objects[0]
        k = len(inner)
        inner = inner + ["bang~", "f", "+ 1", "s frames"]
        wires = wires + [(k, k + 1), (k + 1, k + 2), (k + 2, 0, k + 1, 1), (k + 2, k + 3)]
        objects[0] = (name, inner, wires)
    return pd_patch(objects, connections, seconds, end=n + 7)


def check_samples(args, work):
    """Both programs produce seconds * rate samples: zebhost's line time and
    a Pd integrator of ones read when the run ends; in the overlap-add case
    also the same number of frames (zebhost: frames out of the generator,
    counted by a print box; Pd: runs of the reblocked subpatch)."""
    seconds = min(args.seconds, 10.0)
    wanted = vectors_of(seconds) * VECTOR
    ok = True
    for name, make, frames in (("constant into a line", case_const_line, False),
                               ("overlap-add", case_ola, True)):
        zeb_lines, _ = make(1, seconds)
        if frames:
            at = max(i for i, l in enumerate(zeb_lines) if l.startswith("dsp on"))
            zeb_lines = zeb_lines[:at] + ["object p print", "connect g0 0 p 0"] + zeb_lines[at:]
        zeb = work / "check.zeb"
        zeb.write_text("\n".join(zeb_lines + ["info delayline line0"]) + "\n")
        out = subprocess.run(
            [args.zebhost, "--path", args.example_plugins, str(zeb)],
            capture_output=True,
            text=True,
            check=True,
        )
        m = re.search(r"line_time (\d+)", out.stdout)
        zeb_samples = int(m.group(1)) if m else -1
        zeb_frames = out.stdout.count("p: obj <fmat %dx1>" % FRAME)
        if not frames:
            objects, connections = ["sig~ 0.5", "delwrite~ line0 250"], [(0, 1)]
        else:
            sub = ("ola0", ["osc~ 440", "outlet~", "block~ %d %d" % (FRAME, FRAME // HOP)], [(0, 1)])
            objects, connections = [sub, "delwrite~ line0 250"], [(0, 1)]
        counts = pd_counts(args, pd_counting(objects, connections, seconds, frames), work, "check")
        pd_samples = counts.get("samples", -1)
        line = "%s, %g s: samples zebhost %d, Pd %d, wanted %d" % (
            name, seconds, zeb_samples, pd_samples, wanted)
        ok = ok and zeb_samples == wanted and pd_samples == wanted
        if frames:
            pd_frames = counts.get("frames", -1)
            line += "; frames zebhost %d, Pd %d, wanted %d" % (
                zeb_frames, pd_frames, frames_of(seconds))
            ok = ok and zeb_frames == pd_frames == frames_of(seconds)
        print(line)
    return ok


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
    p.add_argument(
        "--example-plugins",
        help="zebhost's --path for zebex.ola~ (default: example-plugins beside zebhost's bin)",
    )
    p.add_argument("--pd", default="pd")
    p.add_argument("--hyperfine", default="hyperfine")
    p.add_argument("--seconds", type=float, default=1000.0, help="audio per case (1000)")
    p.add_argument("--runs", type=int, default=7, help="interleaved rounds (7, at least 5)")
    p.add_argument("--out", default="build/vs_pd")
    p.add_argument("--no-memory", action="store_true", help="skip the resident-size runs")
    args = p.parse_args()
    if not args.example_plugins:
        args.example_plugins = str(Path(args.zebhost).resolve().parent.parent / "example-plugins")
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
        raise SystemExit("the two programs do not produce the same number of samples or frames")

    # Every case at its duration and at zero duration, both programs.
    runs = []  # (case index, seconds, program, argv)
    for index, (name, k, make, _, _) in enumerate(CASES):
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
    for index, (name, k, _, what, target) in enumerate(CASES):
        z, zz = med[(index, args.seconds, "zeb")], med[(index, 0.0, "zeb")]
        q, qz = med[(index, args.seconds, "pd")], med[(index, 0.0, "pd")]
        # The spread: the lowest and highest ratio of one round's two runs.
        per_round = [a / b for a, b in zip(times[(index, args.seconds, "zeb")],
                                           times[(index, args.seconds, "pd")])]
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
                "ratio_low": min(per_round),
                "ratio_high": max(per_round),
                "target": "" if target is None else target,
                "zeb_fixed_ms": zz * 1e3,
                "pd_fixed_ms": qz * 1e3,
                "zeb_ns_per_sample": zs,
                "pd_ns_per_sample": ps,
                "slope_ratio": zs / ps if ps > 0 else float("nan"),
                "zeb_ns_per_object": float("nan"),
                "pd_ns_per_object": float("nan"),
                "object_ratio": float("nan"),
            }
        )
    # One more object: the slopes at 16 and at 1, per sample of audio.
    for r in rows:
        if r["K"] != 16:
            continue
        one = next(o for o in rows if o["case"] == r["case"] and o["K"] == 1)
        r["zeb_ns_per_object"] = (r["zeb_ns_per_sample"] - one["zeb_ns_per_sample"]) / 15
        r["pd_ns_per_object"] = (r["pd_ns_per_sample"] - one["pd_ns_per_sample"]) / 15
        if r["pd_ns_per_object"] > 0:
            r["object_ratio"] = r["zeb_ns_per_object"] / r["pd_ns_per_object"]

    print()
    print(
        "%-20s %3s %9s %9s %6s %11s %6s %8s %8s %8s %8s %6s %8s %8s %6s"
        % ("case", "K", "zeb ms", "Pd ms", "ratio", "spread", "target", "zeb fix", "Pd fix",
           "zeb ns/s", "Pd ns/s", "slope", "zeb +1", "Pd +1", "+1")
    )
    above = []
    for r in rows:
        flags = []
        if r["target"] != "" and r["ratio"] > r["target"]:
            flags.append("ratio above %.1f" % r["target"])
        if r["case"] == "empty" and r["zeb_fixed_ms"] > FIXED_TARGET * r["pd_fixed_ms"]:
            flags.append("fixed cost above Pd's")
        above += flags
        plus = (
            "%8.3f %8.3f %6.2f" % (r["zeb_ns_per_object"], r["pd_ns_per_object"], r["object_ratio"])
            if r["K"] == 16
            else "%8s %8s %6s" % ("", "", "")
        )
        print(
            "%-20s %3d %9.1f %9.1f %6.2f %11s %6s %8.1f %8.1f %8.3f %8.3f %6.2f %s%s"
            % (
                r["case"],
                r["K"],
                r["zeb_ms"],
                r["pd_ms"],
                r["ratio"],
                "%.2f-%.2f" % (r["ratio_low"], r["ratio_high"]),
                "extra" if r["target"] == "" else "%.1f" % r["target"],
                r["zeb_fixed_ms"],
                r["pd_fixed_ms"],
                r["zeb_ns_per_sample"],
                r["pd_ns_per_sample"],
                r["slope_ratio"],
                plus,
                ("  " + ", ".join(flags)) if flags else "",
            )
        )
    print(
        "(medians of %d interleaved rounds; %d samples per case at %d Hz, vector %d; "
        "ratio = zeb / Pd, whole render; spread: the lowest and highest of one round's; fix: at zero duration; ns/s: per sample of audio after "
        "the fixed cost; +1: one more object, (K=16 - K=1) / 15 of ns/s)"
        % (args.runs, samples, RATE, VECTOR)
    )
    print("targets: %s" % ("all met" if not above else "%d above" % len(above)))
    write_csv(out / "ratios.csv", rows)

    if args.no_memory:
        return
    # Resident size of the largest case of each kind, at zero and at the full
    # duration: what a long render adds.
    mem = []
    print()
    print("%-19s %3s %12s %12s %12s %12s" % ("peak RSS KiB", "K", "zeb zero", "zeb full", "Pd zero", "Pd full"))
    for index, (name, k, _, _, _) in enumerate(CASES):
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
    write_csv(out / "memory.csv", mem)


if __name__ == "__main__":
    main()
