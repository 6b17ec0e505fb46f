// Deflated data as a ZIP entry stores them (raw, no zlib header), made by zlib
// at its best level, an encoder independent of the one under test: entries
// for archives built by hand. Link zlib.
#pragma once

#include <zlib.h>

#include <string>

namespace kfxtest {

// Empty when zlib fails.
inline std::string RawDeflate(const std::string& Data) {
    z_stream s{};
    if (deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    std::string out(deflateBound(&s, static_cast<uLong>(Data.size())), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
    s.avail_in = static_cast<uInt>(Data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    const bool done = deflate(&s, Z_FINISH) == Z_STREAM_END;
    out.resize(s.total_out);
    deflateEnd(&s);
    return done ? out : std::string();
}

}  // namespace kfxtest
