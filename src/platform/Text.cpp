/*
 * ASCII-only case folding and comparison, plus Format, a small printf-like formatter that walks
 * the format string once and takes arguments from the list in order. A directive uses an argument
 * only when that argument's variant matches the directive's type letter. Otherwise the directive
 * text is copied unchanged and the same argument waits for the next directive.
 */
#include "platform/Text.h"

#include <cstdio>

std::string UpperCase(const std::string& S) {
    std::string r = S;
    for (char& c : r) {
        // Only a to z change; every byte outside the ASCII letters, including bytes of multibyte
        // UTF-8 characters, is copied unchanged.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return r;
}

std::string LowerCase(const std::string& S) {
    std::string r = S;
    for (char& c : r) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return r;
}

bool SameText(const std::string& A, const std::string& B) {
    // Different lengths can never match, because folding maps each byte to exactly one byte.
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i) {
        char a = A[i], b = B[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
        if (a != b) return false;
    }
    return true;
}

std::string Format(const std::string& Fmt, std::initializer_list<TVarRec> Args) {
    std::string out;
    auto arg = Args.begin();
    size_t i = 0;
    while (i < Fmt.size()) {
        const char c = Fmt[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        // A doubled percent sign puts out one percent sign and uses no argument.
        if (i + 1 < Fmt.size() && Fmt[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        // %[-][width][.precision]type
        size_t j = i + 1;
        bool left = false;
        if (j < Fmt.size() && Fmt[j] == '-') {
            left = true;
            ++j;
        }
        int width = -1, prec = -1;
        while (j < Fmt.size() && Fmt[j] >= '0' && Fmt[j] <= '9') {
            // Width starts at -1, meaning none; each digit builds it up, capped at 1000 so a long
            // run of digits cannot overflow int.
            width = (width < 0 ? 0 : width) * 10 + (Fmt[j] - '0');
            if (width > 1000) width = 1000;
            ++j;
        }
        if (j < Fmt.size() && Fmt[j] == '.') {
            ++j;
            prec = 0;
            while (j < Fmt.size() && Fmt[j] >= '0' && Fmt[j] <= '9') {
                prec = prec * 10 + (Fmt[j] - '0');
                if (prec > 1000) prec = 1000;
                ++j;
            }
        }
        // When the format ends inside a directive or no argument is left, the directive text is
        // copied as it stands. At the end of Fmt the substring runs to the end and i passes the
        // size, which ends the loop.
        if (j >= Fmt.size() || arg == Args.end()) {
            out += Fmt.substr(i, j - i + (j < Fmt.size() ? 1 : 0));
            i = j + 1;
            continue;
        }
        // OR with 0x20 folds an ASCII capital to lowercase, so %D, %X, %S and %F work as the
        // lowercase forms; hex is always printed in capitals.
        const char type = static_cast<char>(Fmt[j] | 0x20);
        std::string piece;
        char buf[64];
        if ((type == 'd' || type == 'x') && std::holds_alternative<int64_t>(*arg)) {
            const long long v = static_cast<long long>(std::get<int64_t>(*arg));
            // Precision is the minimum number of digits, 1 by default: Format("%.3d",
            // {int64_t(7)}) gives 007.
            std::snprintf(buf, sizeof buf, type == 'd' ? "%.*lld" : "%.*llX", prec < 0 ? 1 : prec,
                          v);
            piece = buf;
        } else if (type == 's' && std::holds_alternative<std::string>(*arg)) {
            piece = std::get<std::string>(*arg);
            if (prec >= 0 && piece.size() > static_cast<size_t>(prec)) piece.resize(prec);
        } else if (type == 'f' && std::holds_alternative<double>(*arg)) {
            // Two decimals by default; a precision above 30 is cut to 30 to keep the result inside
            // buf.
            std::snprintf(buf, sizeof buf, "%.*f", prec < 0 ? 2 : (prec > 30 ? 30 : prec),
                          std::get<double>(*arg));
            piece = buf;
        } else {
            out += Fmt.substr(i, j - i + 1);
            i = j + 1;
            continue;
        }
        ++arg;
        // Padding is spaces only: Format("%5d|%-4s|", {int64_t(42), std::string("ab")}) gives "
        // 42|ab  |".
        if (width > 0 && piece.size() < static_cast<size_t>(width)) {
            const std::string pad(static_cast<size_t>(width) - piece.size(), ' ');
            piece = left ? piece + pad : pad + piece;
        }
        out += piece;
        i = j + 1;
    }
    return out;
}
