// Texts: ASCII case folding and comparison, and the message formatter.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <variant>

std::string UpperCase(const std::string& S);  // ASCII letters only
std::string LowerCase(const std::string& S);
bool SameText(const std::string& A, const std::string& B);

using TVarRec = std::variant<int64_t, std::string, double>;
// The formatter of messages: %d (with optional width and ".precision" giving
// minimum digits), %x, %s, %f (with width and precision) and %%. A directive
// without a matching argument is left as it stands.
std::string Format(const std::string& Fmt, std::initializer_list<TVarRec> Args);
