#!/usr/bin/env python3
"""Writes the seed corpora of messages_fuzz and core_fuzz (seeds/messages/,
seeds/core/): small inputs that spell out meaningful sequences of operations
in the byte language each harness decodes, so that fuzzing starts from
patches that process frames, record and add into lines, and so on.

    fuzz/seeds/make_seeds.py     # rewrites both directories

Each choice is one byte taken modulo the number of alternatives (see the
harnesses: Reader::pick); numbers below are those alternatives' indices.
"""
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def u32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def f32(v):
    return u32(struct.unpack(">I", struct.pack(">f", v))[0])


# ---- messages_fuzz -------------------------------------------------------------

GEN, DLINE, OLA, PRINT = 0, 1, 2, 3
SEL = {name: i for i, name in enumerate(
    ["int", "float", "list", "obj", "set", "freeze", "clear", "scope", "interp", "bang",
     "fz_unknown", "dsp", "assist", "save", "kmr_restore", "kmr_restore_scope",
     "kmr_restore_absargs", "kmr_redefine", "", "cosine"])}
SYM = {name: i for i, name in enumerate(
    ["cosine", "sine", "local", "global", "read", "write", "nearest", "cubic", "fz_a", "fz_b",
     "fz_c", "", "@scope", "@interp", "@freq", "@", "obj", "list", "int", "float", "set",
     "freeze", "clear", "scope", "interp", "dsp", "#P", "zeb", "delayline", "fmat", "fvec",
     "zeb.dline~", "fz_check", "%s%d%n", "name with blanks"])}
INTS = [0, 1, -1, 2, 3, 7, 64, 100, 440, 1000, 65536, -65536, 1 << 20, 2**31 - 1, -2**31,
        2**31 - 2, 1 << 30, -3]
FLOATS = ["0", "-0", "1", "-1", "0.5", "0.7", "-0.25", "440", "denormal", "-1e-40", "min",
          "max", "-max", "inf", "-inf", "nan", "-nan", "2^31", "-2^31", "1e10", "1e30", "2^24+1",
          "0.99999994", "-1e-30"]


class Messages:
    def __init__(self):
        self.b = bytearray()

    def byte(self, v):
        self.b.append(v & 0xFF)

    def int_atom(self, v):
        self.byte(0)
        if v in INTS:
            self.byte(INTS.index(v))
        else:
            self.byte(len(INTS))
            self.b += u32(v)

    def float_atom(self, v):
        self.byte(2)
        if isinstance(v, str):
            self.byte(FLOATS.index(v))
        else:
            self.byte(len(FLOATS))
            self.b += f32(v)

    def symbol_atom(self, s):
        self.byte(4)
        self.byte(SYM[s])

    def matrix_atom(self, slot):
        self.byte(6)
        self.byte(slot)

    def view_atom(self, slot):
        self.byte(8)
        self.byte(slot)

    def line_atom(self, name_index):
        self.byte(8)
        self.byte(6)
        self.byte(name_index)

    def atoms(self, atoms, most=4):
        assert len(atoms) <= most
        self.byte(len(atoms))
        for kind, value in atoms:
            getattr(self, kind + "_atom")(value)

    def create(self, cls, patcher=0, name=None, args=(), attrs=()):
        self.byte(0)
        self.byte(cls)
        self.byte(patcher)
        if name is None:
            self.byte(0)  # no name or type first
        else:
            self.byte(1)
            self.byte(name)  # gen: 1 cosine, 0 sine; others: fz_a, fz_b, fz_c
        self.atoms(list(args), 5)
        self.byte(len(attrs) if attrs else 0)
        for attr, values in attrs:
            self.byte(["@scope", "@interp", "@unknown", "@"].index(attr))
            self.byte(len(values))
            for v in values:
                self.byte(1)  # a symbol among the first eight
                self.byte(SYM[v])

    def send(self, box, inlet, selector, atoms=()):
        self.byte(3)
        self.byte(box)
        self.byte(inlet)
        self.byte(SEL[selector])
        if len(atoms) > 4:
            self.byte(0)  # the long form, up to 40 atoms
            self.atoms(list(atoms), 40)
        else:
            self.byte(1)
            self.atoms(list(atoms), 4)

    def connect(self, a, outlet, b, inlet):
        self.byte(8)
        self.byte(a)
        self.byte(b)
        self.byte(outlet)
        self.byte(inlet)

    def dsp_on(self, rate=2, vs=3, io=0, sync=0, override=None):
        self.byte(9)
        self.byte(rate)  # 8000 22050 44100 48000 96000 192000 1 800
        self.byte(vs)  # 1 2 16 64 512 4096 65536 3
        self.byte(io)  # same, twice, 1.5 + 1, any
        self.byte(sync)
        self.byte(1)  # not -1
        if override is None:
            self.byte(1)
        else:
            self.byte(0)
            ovs, sr_index = override
            self.byte(1)
            self.byte(ovs)
            self.byte(1)  # io as the vector size
            self.byte(sr_index)

    def dsp_off(self):
        self.byte(10)
        self.byte(1)

    def dsp_none(self):
        self.byte(10)
        self.byte(0)

    def run(self, vectors):
        self.byte(11)
        self.byte(vectors - 1)

    def free(self, box):
        self.byte(13)
        self.byte(box)

    def matrix(self, slot, rows_index, cols_index, fill=0, value="1"):
        self.byte(14)
        self.byte(slot)
        self.byte(rows_index)  # 0 1 2 3 4 8 64 128 65536 1000
        self.byte(cols_index)
        self.byte(1)  # no raw row count
        self.byte(fill)
        if fill:
            self.byte(FLOATS.index(value))
        self.byte(0)  # onset stays
        self.byte(0)  # duration stays

    def view(self, slot, matrix, offset, size, stride):
        self.byte(15)
        self.byte(slot)
        self.byte(matrix)
        self.byte(1)
        for v in (offset, size, stride):
            self.byte(INTS.index(v))


def message_seeds():
    seeds = {}

    m = Messages()  # a generator's frames printed
    m.create(PRINT)
    m.create(GEN, name=1, args=[("int", 440)])
    m.connect(1, 0, 0, 0)
    m.dsp_on()
    m.send(1, 0, "obj", [("matrix", 0)])
    m.run(4)
    m.send(1, 1, "float", [("float", "0.5")])
    m.send(1, 0, "list", [("matrix", 1), ("int", 440), ("float", "0.5"), ("float", "-0.25")])
    m.free(1)
    seeds["gen_print"] = m

    m = Messages()  # frames added into a line that a zeb.dline~ records
    m.create(DLINE, name=0, args=[("int", 100)])
    m.create(OLA, name=0, args=[("int", 64)])
    m.create(GEN, name=0, args=[("int", 1000)])
    m.connect(2, 0, 1, 0)
    m.dsp_on(rate=0, vs=3)
    for _ in range(3):
        m.send(2, 0, "obj", [("matrix", 0)])
        m.run(2)
    m.send(0, 0, "freeze", [])
    m.run(3)
    m.send(0, 0, "clear", [])
    m.send(0, 0, "freeze", [("float", "0.7")])
    m.run(3)
    seeds["ola_line"] = m

    m = Messages()  # cubic placement, frames with times
    m.create(DLINE, name=1)
    m.create(OLA, name=1, attrs=[("@interp", ["cubic"])])
    m.dsp_on(rate=3, vs=2, io=1)
    m.send(1, 0, "list", [("matrix", 2), ("float", "0.5")])
    m.send(1, 0, "list", [("matrix", 2), ("int", 1000)])
    m.run(8)
    m.send(1, 0, "interp", [("symbol", "nearest")])
    m.send(1, 0, "obj", [("matrix", 2)])
    m.run(8)
    seeds["ola_cubic"] = m

    m = Messages()  # scope: a local line in a sub-patcher, then global
    m.create(DLINE, patcher=1, name=2, attrs=[("@scope", ["local"])])
    m.create(DLINE, patcher=0, name=2)
    m.send(0, 0, "scope", [("symbol", "global")])
    m.send(1, 0, "scope", [("symbol", "read")])
    m.create(OLA, patcher=2, name=2)
    m.dsp_on()
    m.run(4)
    seeds["scope"] = m

    m = Messages()  # the same name twice, freed while running
    m.create(DLINE, name=0)
    m.create(DLINE, name=0)
    m.dsp_on(vs=0)
    m.run(16)
    m.free(0)
    m.run(2)
    m.dsp_on(vs=5, io=2)
    m.run(2)
    seeds["name_twice"] = m

    m = Messages()  # odd matrices through the generator
    m.create(GEN, name=0)
    m.create(PRINT)
    m.connect(0, 0, 1, 0)
    m.matrix(0, 0, 0)
    m.matrix(1, 1, 8, 1, "nan")
    m.matrix(2, 8, 1, 1, "inf")
    m.matrix(3, 6, 6, 2, "max")
    for slot in range(4):
        m.send(0, 0, "obj", [("matrix", slot)])
    m.send(0, 1, "list", [("float", "nan"), ("float", "inf"), ("float", "-inf")])
    m.send(0, 0, "obj", [("matrix", 3)])
    seeds["gen_odd_matrices"] = m

    m = Messages()  # numbers of every kind to every inlet and selector
    m.create(GEN, name=1)
    m.create(DLINE, name=0)
    m.create(OLA, name=0)
    for box in range(3):
        for sel in ("int", "float", "list", "set", "freeze", "scope", "interp", "bang"):
            m.send(box, box % 2, sel, [("float", "nan"), ("int", -2**31), ("symbol", "sine")])
    seeds["every_selector"] = m

    m = Messages()  # type messages and parameters
    m.create(GEN, name=0, args=[("float", "440"), ("float", "0.5")])
    m.send(0, 0, "set", [("symbol", "cosine"), ("int", 440)])
    m.send(0, 0, "set", [("symbol", "cosine"), ("int", 880)])
    m.send(0, 1, "set", [("symbol", "fz_a")])
    m.send(0, 1, "list", [("int", 1), ("symbol", "sine"), ("float", "-0.25")])
    m.send(0, 0, "obj", [])
    m.send(0, 1, "obj", [("matrix", 0), ("matrix", 1)])
    m.send(0, 0, "list", [("matrix", 0), ("float", "denormal")])
    seeds["gen_types"] = m

    m = Messages()  # dsp at odd settings and the override
    m.create(DLINE, name=0, args=[("float", "1e10")])
    m.create(DLINE, name=1, args=[("float", "-1")])
    m.create(DLINE, name=2, args=[("float", "denormal"), ("int", 2)])
    m.dsp_on(rate=5, vs=5, io=1, sync=1)
    m.run(2)
    m.dsp_on(override=(0, 13))
    m.run(2)
    m.dsp_on(override=(3, 7))
    m.run(2)
    m.dsp_on(rate=6, vs=0)
    m.run(3)
    m.dsp_off()
    m.run(1)
    m.dsp_none()
    m.run(1)
    seeds["dsp_settings"] = m

    m = Messages()  # views and lines as object atoms
    m.create(DLINE, name=0)
    m.view(0, 0, 0, 3, 2)
    m.view(1, 1, 7, -1, -1)
    m.create(GEN, name=0)
    m.create(OLA, name=0)
    m.send(1, 0, "obj", [("view", 0)])
    m.send(2, 0, "obj", [("view", 1)])
    m.send(2, 0, "obj", [("line", 0)])
    m.send(1, 1, "obj", [("line", 0)])
    m.create(DLINE, name=None, args=[("line", 0)])
    seeds["views_lines"] = m

    m = Messages()  # a feedback loop of generators
    m.create(GEN, name=0)
    m.create(GEN, name=1)
    m.connect(0, 0, 1, 0)
    m.connect(1, 0, 0, 0)
    m.send(0, 0, "obj", [("matrix", 0)])
    seeds["gen_loop"] = m

    m = Messages()  # long lists and the private and kmrlib selectors
    m.create(GEN, name=1)
    m.create(DLINE, name=0)
    m.send(0, 1, "list", [("int", 1)] * 30)
    for sel in ("dsp", "assist", "save", "kmr_restore", "kmr_restore_scope",
                "kmr_restore_absargs", "kmr_redefine", ""):
        m.send(1, 0, sel, [("symbol", "local"), ("int", 3)])
    seeds["private_selectors"] = m

    m = Messages()  # attribute tails, good and bad
    m.create(DLINE, name=0, attrs=[("@scope", ["local"]), ("@unknown", ["cubic"])])
    m.create(OLA, name=0, attrs=[("@interp", [])])
    m.create(OLA, name=0, attrs=[("@interp", ["global"])])
    m.create(DLINE, name=1, attrs=[("@", ["local", "global"])])
    seeds["attributes"] = m

    m = Messages()  # restart dsp while frames wait
    m.create(DLINE, name=0, args=[("int", 1000)])
    m.create(OLA, name=0, args=[("int", 2**31 - 1)])
    m.dsp_on(vs=1)
    m.send(1, 0, "obj", [("matrix", 0)])
    m.send(1, 0, "list", [("matrix", 0), ("int", -65536)])
    m.dsp_on(vs=4)
    m.run(5)
    m.free(0)
    m.run(5)
    m.dsp_on()
    m.run(1)
    seeds["restart_dsp"] = m

    m = Messages()  # a 1 x 65536 frame into a short line
    m.create(DLINE, name=0, args=[("int", 1)])
    m.create(OLA, name=0)
    m.matrix(0, 1, 8, 2)
    m.matrix(1, 8, 1, 2)
    m.dsp_on(rate=0)
    m.send(1, 0, "obj", [("matrix", 0)])
    m.send(1, 0, "obj", [("matrix", 1)])
    m.run(20)
    seeds["big_frames"] = m

    m = Messages()  # everything freed while the chain runs, newest first
    for i in range(4):
        m.create(i, name=0)
    m.dsp_on(vs=4, io=3)
    m.run(2)
    for i in (3, 2, 1, 0):
        m.free(i)
        m.run(1)
    seeds["free_order"] = m

    return {name: bytes(m.b) for name, m in seeds.items()}


# ---- core_fuzz -------------------------------------------------------------------

class Core:
    """Operation bytes are (line, op) pairs; see LLVMFuzzerTestOneInput."""

    def __init__(self):
        self.b = bytearray()

    def byte(self, v):
        self.b.append(v & 0xFF)

    def op(self, line, code):
        self.byte(line)
        self.byte(code)

    def line_new(self, line, channels_index=0, length_index=0):
        self.op(line, 0)
        self.byte(1)  # an access symbol
        self.byte(1)  # write
        self.byte(length_index)  # 100 10 1 2.5 0 -1 0.001 1000 50
        self.byte(channels_index)  # 1 ... 4 channels
        self.byte(3)  # all three arguments

    def dsp(self, rate=0, vs=3, io=0, sync=0, running=True):
        self.op(0, 1)
        self.byte(rate)  # 8000 800 1000 44100 48000
        self.byte(vs)  # 1 2 16 64 512 4096
        self.byte(io)  # same, twice, 1.5 + 1, 0, any
        self.byte(sync)
        self.byte(1 if running else 0)

    def prepare(self, line, vs_index=3, rate_index=0):
        self.op(line, 2)
        self.byte(vs_index)  # 1 2 16 64 512 4096 3 100
        self.byte(rate_index)  # 8000 800 1000 44100 48000 1
        self.byte(1)  # the block can be had

    def write(self, line, value_index=2):
        self.op(line, 3)
        self.byte(1)  # the line's vector size
        self.byte(1)  # moderate
        self.byte(value_index)
        self.byte(1)  # not frozen

    def time(self, kind=1):
        self.op(0, 5)
        self.byte(kind)  # advance, tick, reset

    def add(self, line, count_index, stride_index, d_index, channel, cubic):
        self.op(line, 6)
        self.byte(count_index)  # 1 2 3 4 5 64 128 500 600 1000 4096 0 -1
        self.byte(stride_index)  # 1 1 1 1 2 0 -1 any
        self.byte(1)  # moderate
        self.byte(2)  # -1
        self.byte(d_index)  # 0 -0 1 -1 0.5 10 64 100.25 895.6 ...
        self.byte(channel)
        self.byte(1)
        self.byte(cubic)

    def spectrum(self, bins_index=7, columns=0):
        self.op(0, 12)
        self.byte(bins_index)  # 0 1 2 3 4 8 16 64 65 66 67 128 513 4096
        self.byte(columns)  # 0..5: 2 columns

    def partial(self, x_index, w, kind):
        self.op(0, 13)
        self.byte(1)  # the spectrum
        self.byte(x_index)
        self.byte(1)  # moderate
        self.byte(2)  # amplitude -1
        self.byte(1)  # w from 0 ... 33
        self.byte(w)
        self.byte(kind)  # plain, running, random, bin
        if kind == 0:
            self.b += u32(0x40000000)
        elif kind == 1:
            self.b += u32(0)
            self.byte(4)  # r = 0.5
            self.byte(1)  # an accumulator
        elif kind == 3:
            self.byte(w)

    def matrix(self, slot, m_index, n_index):
        self.op(0, 9)
        self.byte(slot)
        self.byte(m_index)  # 0 1 2 3 4 5 8 64 1000
        self.byte(n_index)
        self.byte(1)  # moderate values
        self.byte(0)  # no onset

    def params(self, max_index, routine):
        self.op(0, 14)
        self.byte(max_index)  # 0 1 2 3 4 8 64 -1
        self.byte(1)
        self.byte(3)  # three atoms
        self.byte(0)
        self.byte(5)  # int 64
        self.byte(1)
        self.byte(4)  # float 0.5
        self.byte(1)
        self.byte(3)
        self.byte(0)  # matrix 0
        self.byte(0)  # first: matrix 0
        self.byte(1)  # second: matrix 1
        self.byte(1)
        self.byte(routine)  # atoms, indexed, pairs, vector
        self.byte(2)  # the input: matrix 2

    def phases(self, max_index, routine):
        self.op(0, 15)
        self.byte(max_index)  # 0 1 2 3 8 64 1000 -1
        self.byte(1)
        self.byte(2)  # two atoms
        self.byte(1)
        self.byte(4)
        self.byte(0)
        self.byte(3)
        self.byte(routine)
        self.byte(4)


def core_seeds():
    seeds = {}

    c = Core()  # a line sized at 8 kHz, written and added into at the nearest frame
    c.dsp()
    c.line_new(0)
    c.prepare(0)
    for _ in range(4):
        c.write(0)
        c.time(1)
        c.add(0, 5, 0, 6, 0, 0)
    seeds["line_nearest"] = c

    c = Core()  # cubic placements at P = 0 (the guard frame) and fractional
    c.dsp()
    c.line_new(0, channels_index=1)
    c.prepare(0)
    c.add(0, 2, 0, 0, 1, 1)
    c.add(0, 3, 4, 7, 0, 1)
    c.add(0, 10, 0, 8, 1, 1)
    seeds["line_cubic"] = c

    c = Core()  # adds that wrap, with strides and negative strides
    c.dsp(io=1)
    c.line_new(1, channels_index=3)
    c.prepare(1, vs_index=2)
    for i in range(8):
        c.write(1)
    c.add(1, 8, 6, 8, 3, 0)
    c.add(1, 9, 4, 9, 2, 1)
    seeds["line_wrap"] = c

    c = Core()  # sizes that change, processing stopped
    c.dsp(running=False)
    c.line_new(0, length_index=7)
    c.prepare(0, vs_index=5, rate_index=3)
    c.add(0, 5, 0, 6, 0, 0)
    c.prepare(0, vs_index=0, rate_index=1)
    c.dsp(vs=0, io=3)
    c.prepare(0, vs_index=6, rate_index=5)
    c.add(0, 1, 0, 5, 0, 1)
    seeds["line_sizes"] = c

    c = Core()  # partials near bin 0, in the middle and at the top
    c.spectrum()
    for x in (0, 2, 4, 7, 8, 12):
        for kind in range(4):
            c.partial(x, 4, kind)
    c.partial(8, 32, 0)
    c.partial(8, 33, 0)
    seeds["partials"] = c

    c = Core()  # small spectra
    for bins in (1, 2, 3, 4, 5):
        c.spectrum(bins)
        c.partial(0, 2, 0)
        c.partial(3, 1, 3)
    seeds["small_spectra"] = c

    c = Core()  # parameter vectors from atoms and matrices
    c.matrix(0, 3, 1)
    c.matrix(1, 3, 1)
    c.matrix(2, 5, 3)
    for routine in range(4):
        c.params(3, routine)
        c.params(7, routine)
    seeds["params"] = c

    c = Core()  # phase vectors
    c.matrix(0, 4, 2)
    for routine in range(4):
        c.phases(4, routine)
        c.phases(1, routine)
    seeds["phases"] = c

    return {name: bytes(c.b) for name, c in seeds.items()}


def write(directory, seeds):
    path = os.path.join(HERE, directory)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    for name, data in sorted(seeds.items()):
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write("messages", message_seeds())
    write("core", core_seeds())
