/*
 * Converts text between CP437 bytes and UTF-8, checks whether a string is well-formed UTF-8, and
 * turns UTF-16 code units into UTF-8. The upper half of CP437 comes from one table indexed by byte
 * minus 0x80, and the reverse direction searches that same table for a decoded code point.
 * AppendUtf8 encodes for OemToAnsi and Utf16ToUtf8. DecodeUtf8 decodes strictly for AnsiToOem and
 * IsValidUtf8, and its refusals decide where AnsiToOem writes "?" and where IsValidUtf8 answers
 * false.
 */
#include "platform/CodePage.h"

#include <array>
#include <cstdint>

namespace {

// Unicode code points of CP437 bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Picks the shortest form by range: one byte below 0x80, two below 0x800, three below 0x10000,
// else four. Each continuation byte carries six bits under the 10xxxxxx marker. For 0x7FF, 0xC0 |
// 0x1F gives 0xDF and 0x80 | 0x3F gives 0xBF.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one UTF-8 sequence at S[i]; returns false for a malformed one.
bool DecodeUtf8(const std::string& S, size_t& i, uint32_t& cp) {
    const auto b = [&](size_t k) { return static_cast<uint8_t>(S[k]); };
    const uint8_t c = b(i);
    size_t len;
    uint32_t min;
    if (c < 0x80) {
        cp = c;
        ++i;
        return true;
    } else if ((c & 0xE0) == 0xC0) {
        // A lead byte 110xxxxx keeps its five payload bits. min is the smallest value a sequence
        // of this length may carry, so an overlong form is caught after the loop.
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        // A stray continuation byte (10xxxxxx), or a lead byte of 0xF8 and above, starts no
        // sequence.
        return false;
    }
    // A sequence cut short by the end of the string fails here, before any byte past the end is
    // read.
    if (i + len > S.size()) return false;
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return false;
        cp = cp << 6 | (b(i + k) & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and surrogate halves. For the bytes C0 80 the
    // loop builds 0, which is below min 0x80, so the sequence fails. On any failure i stays at the
    // lead byte, and the caller decides how far to skip.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
    return true;
}

}  // namespace

// Bytes below 0x80 are the same in both pages and are copied as they are. The others become up to
// three UTF-8 bytes, since every table entry is below 0x10000, so the reserve is only a lower
// bound.
std::string OemToAnsi(const std::string& S) {
    std::string out;
    out.reserve(S.size());
    for (const char ch : S) {
        const auto c = static_cast<uint8_t>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            AppendUtf8(out, kCp437High[c - 0x80]);
        }
    }
    return out;
}

std::string AnsiToOem(const std::string& S) {
    std::string out;
    out.reserve(S.size());
    size_t i = 0;
    while (i < S.size()) {
        uint32_t cp;
        // A malformed sequence costs one '?' and a skip of a single byte, so decoding resumes at
        // the next byte. C3 followed by a byte that is not a continuation gives '?' and then that
        // byte decoded on its own.
        if (!DecodeUtf8(S, i, cp)) {
            out += '?';
            ++i;
            continue;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        char mapped = '?';
        // A linear search over the 128 entries: the first match wins, and a code point not in the
        // table keeps '?'.
        for (size_t k = 0; k < kCp437High.size(); ++k) {
            if (kCp437High[k] == cp) {
                mapped = static_cast<char>(0x80 + k);
                break;
            }
        }
        out += mapped;
    }
    return out;
}

bool IsAscii(const std::string& S) {
    for (const char c : S) {
        if (static_cast<uint8_t>(c) >= 0x80) return false;
    }
    return true;
}

// An empty string counts as valid.
bool IsValidUtf8(const std::string& S) {
    size_t i = 0;
    uint32_t cp;
    while (i < S.size()) {
        if (!DecodeUtf8(S, i, cp)) return false;
    }
    return true;
}

std::string Utf16ToUtf8(const char16_t* S, size_t Count) {
    std::string out;
    for (size_t i = 0; i < Count; ++i) {
        uint32_t cp = S[i];
        // A high surrogate (D800 to DBFF) directly followed by a low one (DC00 to DFFF) combines
        // into one code point. Either half alone falls to U+FFFD below.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < Count && S[i + 1] >= 0xDC00 &&
            S[i + 1] <= 0xDFFF) {
            // Ten bits from each half, added above 0x10000. For D83D DE00 this gives 0x10000 +
            // (0x3D << 10) + 0x200 = 0x1F600, and the low unit is consumed.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (S[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}
