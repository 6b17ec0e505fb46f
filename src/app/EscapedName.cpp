#include "app/EscapedName.h"

namespace {
constexpr char kHex[] = "0123456789abcdef";
}  // namespace

std::string EscapedName(const std::string& Name) {
    std::string out;
    out.reserve(Name.size());
    for (const char c : Name) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b != 0x7F) {
            out += c;
            continue;
        }
        switch (b) {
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
                out += "\\x";
                out += kHex[b >> 4];
                out += kHex[b & 0x0F];
        }
    }
    return out;
}
