// Conversions between the code pages the archive format meets: names stored
// in CP437 (the DOS "OEM" page) and UTF-8, which plays the "ANSI" page here.
#pragma once

#include <cstddef>
#include <string>

// Every byte of a CP437 string as UTF-8 (bytes below 0x80 stay as they are).
std::string OemToAnsi(const std::string& S);
// A UTF-8 string in CP437; characters CP437 lacks, and malformed bytes, become "?".
std::string AnsiToOem(const std::string& S);
// Whether every byte is below 0x80.
bool IsAscii(const std::string& S);
// Whether S is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(const std::string& S);
// UTF-16 code units (native order) as UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const char16_t* S, size_t Count);
