// Names as the program prints them. A file or entry name may hold any byte
// but "/" and NUL, and an archive's entry names any byte at all: printed raw,
// escape sequences in them would move the cursor, rewrite the screen or forge
// lines of output. Every name on standard error, and every text that may
// carry one, goes through this one function.
#pragma once

#include <string>

// Control bytes as \033 (escape), \r, \n, \t and \xNN; everything else,
// UTF-8 included, as it is.
std::string EscapedName(const std::string& Name);
