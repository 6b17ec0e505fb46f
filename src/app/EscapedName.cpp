#include "app/EscapedName.h"

#include <cstdint>

namespace {

constexpr char kHex[] = "0123456789abcdef";

// High nibble first: 0xC3 becomes "\xc3".
void AppendByteEscape(std::string& Out, unsigned char B) {
    Out += "\\x";
    Out += kHex[B >> 4];
    Out += kHex[B & 0x0F];
}

// Characters that are valid but that a terminal acts on or that change how
// the text around them is shown.
bool ShownEscaped(uint32_t C) {
    return (C >= 0x80 && C <= 0x9F) || C == 0x061C || C == 0x200E || C == 0x200F ||
           (C >= 0x2028 && C <= 0x202E) || (C >= 0x2066 && C <= 0x2069);
}

// The length of the well-formed UTF-8 sequence at Name[I] (shortest form, no
// surrogates, at most U+10FFFF) and its code point; 0 when there is none.
size_t DecodeUtf8(const std::string& Name, size_t I, uint32_t& Code) {
    const auto byte = [&](size_t K) { return static_cast<unsigned char>(Name[K]); };
    const unsigned char lead = byte(I);
    size_t length = 0;
    uint32_t min = 0;
    // Leads 0xC0, 0xC1 and 0xF5 up are rejected, since they could only start overlong forms or
    // code points past U+10FFFF; E2 80 8E builds 2, then 0x80, then 0x200E.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        Code = lead & 0x1Fu;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        Code = lead & 0x0Fu;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        Code = lead & 0x07u;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off at the end of the name is rejected, so each of its bytes is escaped
    // alone.
    if (I + length > Name.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char b = byte(I + k);
        if ((b & 0xC0) != 0x80) return 0;
        Code = (Code << 6) | (b & 0x3Fu);
    }
    // Overlong forms fail here: E0 80 80 decodes to 0, below its minimum 0x800.
    if (Code < min || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string EscapedName(const std::string& Name) {
    std::string out;
    out.reserve(Name.size());
    for (size_t i = 0; i < Name.size();) {
        const auto b = static_cast<unsigned char>(Name[i]);
        if (b >= 0x80) {
            uint32_t code = 0;
            const size_t length = DecodeUtf8(Name, i, code);
            // A continuation byte met here as a lead also gives 0, so each stray byte gets its own
            // escape.
            if (length == 0) {
                AppendByteEscape(out, b);
                ++i;
            } else if (ShownEscaped(code)) {
                out += "\\u";
                // Shifts 12 down to 0 give exactly four digits; every code ShownEscaped accepts is
                // below 0x10000, so four suffice.
                for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
                i += length;
            } else {
                out.append(Name, i, length);
                i += length;
            }
            continue;
        }
        ++i;
        if (b >= 0x20 && b != 0x7F && b != '\\') {
            out += static_cast<char>(b);
            continue;
        }
        switch (b) {
            case '\\':
                out += "\\\\";
                break;
            case 0x1B:
                out += "\\033";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                AppendByteEscape(out, b);
        }
    }
    return out;
}
