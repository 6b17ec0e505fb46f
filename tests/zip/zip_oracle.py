"""Prints what Python's zipfile reads from archives, as tab-separated lines.

For each archive named on the command line:

    file <TAB> path
    ok                      (or: error <TAB> message, and nothing else)
    comment <TAB> hex
    entry <TAB> name-hex <TAB> flag <TAB> method <TAB> crc <TAB> csize <TAB> usize
          <TAB> offset <TAB> external <TAB> internal <TAB> made-by <TAB> needed
          <TAB> disk <TAB> time <TAB> date <TAB> extra-hex <TAB> comment-hex

The name is given as the stored bytes: zipfile decodes them as UTF-8 when flag
bit 11 is set, else as CP437, and both decodings are undone exactly.
"""
import sys
import zipfile


def show(path):
    print("file\t" + path)
    try:
        with zipfile.ZipFile(path) as zf:
            infos = zf.infolist()
            comment = zf.comment
    except Exception as e:  # zipfile's verdict is the oracle's answer
        print("error\t%s: %s" % (type(e).__name__, str(e).replace("\t", " ").replace("\n", " ")))
        return
    print("ok")
    print("comment\t" + comment.hex())
    for i in infos:
        encoding = "utf-8" if i.flag_bits & 0x800 else "cp437"
        y, mo, d, h, mi, s = i.date_time
        date = ((y - 1980) << 9) | (mo << 5) | d
        time = (h << 11) | (mi << 5) | (s // 2)
        fields = [
            i.orig_filename.encode(encoding).hex(),
            i.flag_bits, i.compress_type, i.CRC, i.compress_size, i.file_size,
            i.header_offset, i.external_attr, i.internal_attr,
            (i.create_system << 8) | i.create_version, i.extract_version, i.volume,
            time, date, i.extra.hex(), i.comment.hex(),
        ]
        print("entry\t" + "\t".join(str(f) for f in fields))


if __name__ == "__main__":
    for arg in sys.argv[1:]:
        show(arg)
