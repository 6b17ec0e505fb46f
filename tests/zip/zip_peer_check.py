"""Tests an archive with Python's zipfile and lists what it holds.

    zip_peer_check.py ARCHIVE OUTDIR [PASSWORD]

Prints "testzip ok" when testzip() finds every entry sound (or
"testzip bad <name>" / "error <message>"), then one line per entry:

    entry <TAB> name-hex <TAB> size <TAB> method <TAB> flag <TAB> mode-octal
          <TAB> YYYY-MM-DD hh:mm:ss <TAB> version-made-by <TAB> internal-attributes

and writes the i-th entry's bytes, read through zipfile, to OUTDIR/i. The
name is the stored bytes as zipfile decoded them, encoded back exactly.
"""
import os
import sys
import zipfile


def main(path, outdir, password):
    try:
        with zipfile.ZipFile(path) as zf:
            if password is not None:
                zf.setpassword(password.encode("utf-8"))
            bad = zf.testzip()
            print("testzip ok" if bad is None else "testzip bad " + bad)
            for n, i in enumerate(zf.infolist()):
                encoding = "utf-8" if i.flag_bits & 0x800 else "cp437"
                y, mo, d, h, mi, s = i.date_time
                fields = [
                    i.orig_filename.encode(encoding).hex(),
                    i.file_size,
                    i.compress_type,
                    i.flag_bits,
                    "%o" % (i.external_attr >> 16),
                    "%04d-%02d-%02d %02d:%02d:%02d" % (y, mo, d, h, mi, s),
                    (i.create_system << 8) | i.create_version,
                    i.internal_attr,
                ]
                print("entry\t" + "\t".join(str(f) for f in fields))
                with open(os.path.join(outdir, str(n)), "wb") as out:
                    out.write(zf.read(i))
    except Exception as e:  # the verdict is the answer, whatever the failure
        print("error\t%s: %s" % (type(e).__name__, str(e).replace("\n", " ")))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None)
