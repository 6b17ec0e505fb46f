#!/usr/bin/env python3
"""Writes seed archives for the extraction fuzz target (fuzz_zip_extract.cpp).

Each seed is a small ZIP archive, written record by record here so that every
field is ours to choose: each compression method (stored, deflated with
Python's zlib, shrunk, reduced at every factor and imploded in its four forms,
with the encoders of make_legacy_seeds.py), the same entries under the
traditional cipher with the target's password, a data descriptor (the
password check from the time), a wrong password, several entries of mixed
kinds, a Zip64 entry, a wrong CRC-32, two entries sharing one local header,
and WinZip AES entries (AE-2 deflated with a 256-bit key, AE-1 stored with a
128-bit one; the key stream from the openssl command's AES-ECB over the
format's little-endian counters). libFuzzer widens the set from there.

    python3 fuzz/make_extract_seeds.py fuzz/corpus
"""
import hashlib
import hmac
import os
import random
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_legacy_seeds as legacy  # noqa: E402

PASSWORD = b"fuzz"  # kPassword of fuzz_zip_extract.cpp
TIME, DATE = 0x6A21, 0x5B91  # 13:17:02, 2025-12-17


def crc_step(crc, byte):
    crc ^= byte
    for _ in range(8):
        crc = (crc >> 1) ^ (0xEDB88320 if crc & 1 else 0)
    return crc


class Cipher:
    """The traditional PKWARE cipher, enciphering."""

    def __init__(self, password):
        self.keys = [0x12345678, 0x23456789, 0x34567890]
        for c in password:
            self.update(c)

    def update(self, c):
        k0, k1, k2 = self.keys
        k0 = crc_step(k0, c)
        k1 = ((k1 + (k0 & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k2 = crc_step(k2, k1 >> 24)
        self.keys = [k0, k1, k2]

    def encode(self, data):
        out = bytearray()
        for c in data:
            t = (self.keys[2] & 0xFFFF) | 2
            out.append(c ^ (((t * (t ^ 1)) >> 8) & 0xFF))
            self.update(c)
        return bytes(out)


def aes_encrypt(password, strength, data):
    """WinZip AES: salt, verifier, data in counter mode, 10-byte HMAC-SHA1."""
    key_size, salt = 8 + 8 * strength, bytes(random.randrange(256) for _ in range(4 + 4 * strength))
    keys = hashlib.pbkdf2_hmac("sha1", password, salt, 1000, 2 * key_size + 2)
    blocks = (len(data) + 15) // 16
    counters = b"".join(n.to_bytes(16, "little") for n in range(1, blocks + 1))
    stream = subprocess.run(["openssl", "enc", "-aes-%d-ecb" % (8 * key_size), "-nopad", "-K",
                             keys[:key_size].hex()], input=counters, capture_output=True,
                            check=True).stdout
    encrypted = bytes(a ^ b for a, b in zip(data, stream))
    code = hmac.new(keys[key_size:2 * key_size], encrypted, hashlib.sha1).digest()[:10]
    return salt + keys[2 * key_size:] + encrypted + code


def deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


# method number, general-purpose flag bits of the method, encoder
METHODS = {
    "stored": (0, 0, lambda d: d),
    "deflated": (8, 0, deflate),
    "shrunk": (1, 0, legacy.shrink),
    **{"reduced%d" % f: (1 + f, 0, lambda d, f=f: legacy.reduce(d, f)) for f in range(1, 5)},
    **{"imploded%d" % p: (6, (p & 1) << 1 | (p & 2) << 1,
                          lambda d, p=p: legacy.implode(d, p & 1, p & 2)) for p in range(4)},
}


class Entry:
    def __init__(self, name, data, method="deflated", password=None, descriptor=False,
                 zip64=False, crc_delta=0, aes=None):
        number, flag, encode = METHODS[method]
        self.name, self.method, self.usize = name.encode(), number, len(data)
        self.crc = (zlib.crc32(data) + crc_delta) & 0xFFFFFFFF
        packed = encode(data)
        self.flag = flag | (8 if descriptor else 0)
        self.aes_field = b""
        if aes is not None:
            # aes: (variant, strength); AE-2 keeps no CRC.
            version, strength = aes
            self.flag |= 1
            self.aes_field = struct.pack("<HHH2sBH", 0x9901, 7, version, b"AE", strength, number)
            self.method = 99
            if version == 2:
                self.crc = 0
            packed = aes_encrypt(password, strength, packed)
        elif password is not None:
            self.flag |= 1
            check = TIME if descriptor else self.crc >> 16
            header = bytes(random.randrange(256) for _ in range(10)) + struct.pack("<H", check)
            packed = Cipher(password).encode(header + packed)
        self.packed, self.descriptor, self.zip64 = packed, descriptor, zip64
        self.offset = 0

    def sizes(self, local):
        """The crc and size fields and the extra field of one header."""
        if self.zip64:
            extra = struct.pack("<QQ", self.usize, len(self.packed))
            if not local:
                extra += struct.pack("<Q", self.offset)
            return (0xFFFFFFFF, 0xFFFFFFFF,
                    struct.pack("<HH", 1, len(extra)) + extra + self.aes_field)
        return len(self.packed), self.usize, self.aes_field

    def local(self):
        csize, usize, extra = self.sizes(True)
        crc = self.crc
        if self.descriptor:
            crc, csize, usize = 0, 0, 0
        head = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45 if self.zip64 else 20, self.flag,
                           self.method, TIME, DATE, crc, csize, usize, len(self.name), len(extra))
        tail = b""
        if self.descriptor:
            tail = struct.pack("<IIII", 0x08074B50, self.crc, len(self.packed), self.usize)
        return head + self.name + extra + self.packed + tail

    def central(self):
        csize, usize, extra = self.sizes(False)
        offset = 0xFFFFFFFF if self.zip64 else self.offset
        attr = (0o40755 << 16 | 0x10) if self.name.endswith(b"/") else 0o100644 << 16
        return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0314, 45 if self.zip64 else 20,
                           self.flag, self.method, TIME, DATE, self.crc, csize, usize,
                           len(self.name), len(extra), 0, 0, 0, attr, offset) + self.name + extra


def archive(entries, shared_local=False):
    """Local headers and data, central directory, end record. shared_local:
    every central entry names the first local header."""
    body = b""
    for e in entries:
        e.offset = 0 if shared_local else len(body)
        if not (shared_local and body):
            body += e.local()
    directory = b"".join(e.central() for e in entries)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(directory),
                      len(body), 0)
    return body + directory + end


def main(root):
    random.seed(2)
    text = b"".join(b"line %d of the seed text, a little repetitive\n" % (i % 23)
                    for i in range(40))
    noise = bytes(random.randrange(256) for _ in range(300))
    seeds = {}
    for method in METHODS:
        seeds["plain-" + method] = [Entry("a.txt", text, method)]
        seeds["encrypted-" + method] = [Entry("a.txt", text, method, PASSWORD)]
    seeds["encrypted-descriptor"] = [Entry("a.txt", text, "deflated", PASSWORD, descriptor=True)]
    seeds["descriptor"] = [Entry("a.txt", text, "shrunk", descriptor=True)]
    seeds["wrong-password"] = [Entry("a.txt", text, "deflated", b"other")]
    seeds["mixed"] = [
        Entry("d/", b"", "stored"),
        Entry("d/empty", b"", "stored"),
        Entry("d/noise.bin", noise, "stored", PASSWORD),
        Entry("d/a.txt", text, "reduced3"),
        Entry("b.txt", text[:200], "imploded3", PASSWORD),
        Entry("c.txt", text, "deflated"),
    ]
    seeds["zip64"] = [Entry("a.txt", text, "deflated", zip64=True)]
    seeds["bad-crc"] = [Entry("a.txt", text, "deflated", crc_delta=1)]
    seeds["shared-local-header"] = [Entry("a.txt", text), Entry("b.txt", text)]
    seeds["aes256-deflated"] = [Entry("a.txt", text, "deflated", PASSWORD, aes=(2, 3))]
    seeds["aes128-ae1-stored"] = [Entry("a.txt", text[:300], "stored", PASSWORD, aes=(1, 1)),
                                  Entry("b.txt", text, "deflated", PASSWORD, aes=(2, 2))]
    os.makedirs(os.path.join(root, "zip_extract"), exist_ok=True)
    for name, entries in seeds.items():
        data = archive(entries, shared_local=name == "shared-local-header")
        with open(os.path.join(root, "zip_extract", name + ".zip"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
