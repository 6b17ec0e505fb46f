#!/usr/bin/env python3
"""Writes seed inputs for the legacy decoders' fuzz targets.

Small encoders for shrink (LZW, growing codes), reduce (follower sets, escape
144, every factor) and implode (both dictionaries and tree counts, uniform
Shannon-Fano trees) turn a few texts into valid streams; each seed is one
control byte (see FuzzLegacy.h) and a stream. libFuzzer widens the set from
there.

    python3 fuzz/make_legacy_seeds.py fuzz/corpus
"""
import os
import random
import sys


class Bits:
    def __init__(self):
        self.out, self.acc, self.n = bytearray(), 0, 0

    def put(self, value, count):  # least significant bit first
        for i in range(count):
            self.acc |= ((value >> i) & 1) << self.n
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                self.acc, self.n = 0, 0

    def code(self, value, count):  # most significant bit first
        for i in reversed(range(count)):
            self.put((value >> i) & 1, 1)

    def finish(self):
        return bytes(self.out + (bytes([self.acc]) if self.n else b""))


def longest_match(data, i, far, longest):
    """(length, distance) of the longest match for data[i:] within far bytes back."""
    best, best_d = 0, 0
    for d in range(1, min(i, far) + 1):
        n = 0
        while i + n < len(data) and n < longest and data[i + n - d] == data[i + n]:
            n += 1
        if n > best:
            best, best_d = n, d
    return best, best_d


def shrink(data):
    b, bits = Bits(), 9
    table, next_code, w = {bytes([i]): i for i in range(256)}, 257, b""

    def emit(code):
        nonlocal bits
        while code >= (1 << bits):
            b.put(256, bits), b.put(1, bits)
            bits += 1
        b.put(code, bits)

    for c in data:
        wc = w + bytes([c])
        if wc in table:
            w = wc
            continue
        emit(table[w])
        if next_code < 8192:
            table[wc] = next_code
            next_code += 1
        w = bytes([c])
    if w:
        emit(table[w])
    return b.finish()


def reduce(data, factor):
    mask, far = 0xFF >> factor, (1 << factor) * 256
    # The layer of bytes: literals (144 escaped) and escaped matches.
    layer, i = [], 0
    while i < len(data):
        best, best_d = longest_match(data, i, far, mask + 255 + 3)
        l, dd = best - 3, best_d - 1
        v = ((dd >> 8) << (8 - factor)) | min(l, mask)
        if best >= 3 and v != 0:
            layer += [144, v] + ([l - mask] if l >= mask else []) + [dd & 0xFF]
            i += best
        else:
            layer += [144, 0] if data[i] == 144 else [data[i]]
            i += 1
    # Follower sets: the most frequent successors of each byte.
    follow = {}
    for a, c in zip([0] + layer, layer):
        follow.setdefault(a, {}).setdefault(c, 0)
        follow[a][c] += 1
    sets = {a: sorted(f, key=lambda c: -f[c])[:random.choice([1, 2, 3, 5, 17, 32])]
            for a, f in follow.items()}
    b = Bits()
    for a in range(255, -1, -1):
        s = sets.get(a, [])
        b.put(len(s), 6)
        for c in s:
            b.put(c, 8)
    last = 0
    for c in layer:
        s = sets.get(last, [])
        if not s:
            b.put(c, 8)
        elif c in s:
            b.put(0, 1), b.put(s.index(c), max(1, (len(s) - 1).bit_length()))
        else:
            b.put(1, 1), b.put(c, 8)
        last = c
    return b.finish()


def implode(data, dict8k, three_trees):
    low = 7 if dict8k else 6
    far, least = (8192 if dict8k else 4096), (3 if three_trees else 2)
    b = Bits()

    def uniform(symbols, length):
        b.put(symbols // 16 - 1, 8)
        for _ in range(symbols // 16):
            b.put(0xF0 | (length - 1), 8)

    if three_trees:
        uniform(256, 8)
    uniform(64, 6), uniform(64, 6)
    i = 0
    while i < len(data):
        best, best_d = longest_match(data, i, far, least + 63 + 255)
        if best >= least:
            dd, l = best_d - 1, best - least
            b.put(0, 1), b.put(dd & ((1 << low) - 1), low), b.code(63 - (dd >> low), 6)
            if l >= 63:
                b.code(0, 6), b.put(l - 63, 8)
            else:
                b.code(63 - l, 6)
            i += best
        else:
            b.put(1, 1)
            b.code(255 - data[i], 8) if three_trees else b.put(data[i], 8)
            i += 1
    return b.finish()


def main(root):
    random.seed(1)
    texts = [
        b"",
        b"a",
        b"abababababababab",
        b"TOBEORNOTTOBEORTOBEORNOT#" * 3,
        bytes(range(256)),
        bytes([144, 0, 144, 144, 1, 144]) * 4,
        b"The quick brown fox jumps over the lazy dog. " * 40,
        bytes(random.randrange(4) for _ in range(3000)),
        bytes(random.randrange(256) for _ in range(600)),
    ]
    seeds = {"unshrink": [], "unreduce": [], "unimplode": []}
    for k, t in enumerate(texts):
        control = (k * 37) & 0x8F  # read size and declared input size vary
        seeds["unshrink"].append(bytes([control]) + shrink(t))
        for factor in range(1, 5):
            seeds["unreduce"].append(bytes([control | (factor - 1) << 4]) + reduce(t, factor))
        for p in range(4):
            seeds["unimplode"].append(bytes([control | p << 4]) + implode(t, p & 1, p & 2))
    for method, inputs in seeds.items():
        os.makedirs(os.path.join(root, method), exist_ok=True)
        for n, data in enumerate(inputs):
            with open(os.path.join(root, method, "seed-%02d" % n), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
