// Names as the program prints them. A file or entry name may hold any byte
// but "/" and NUL, and an archive's entry names any byte at all: printed raw,
// escape sequences in them would move the cursor, rewrite the screen or forge
// lines of output, and direction overrides would show a name other than the
// one it is. Every name on standard error, and every text that may carry one
// (a value from the environment too), goes through this one function.
#pragma once

#include <string>

// Control bytes as \033 (escape), \r, \n, \t and \xNN; the backslash as \\,
// so that an escape cannot be forged; a byte that is no part of valid UTF-8
// as \xNN; the C1 controls (U+0080 to U+009F), the direction marks, embeddings,
// overrides and isolates and the line and paragraph separators as \uNNNN.
// Every other character, valid UTF-8 included, as it is.
std::string EscapedName(const std::string& Name);
