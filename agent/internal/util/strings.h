#pragma once

// Small text helpers with Go's meanings (UTF-8 texts, bytes counted).

#include <string>
#include <string_view>
#include <vector>

namespace util {

inline constexpr char32_t kRuneError = 0xFFFD;

// Decodes the UTF-8 rune at s[i]: (rune, width). Invalid or overlong
// sequences, surrogates and values past U+10FFFF give (U+FFFD, 1).
struct Rune {
  char32_t r;
  size_t width;
};
Rune DecodeRune(std::string_view s, size_t i);
void AppendRune(std::string& out, char32_t r);

// Go's unicode.IsSpace: ASCII white space plus the Unicode space characters.
bool IsSpace(char32_t r);
// Trims white space (IsSpace) from both ends.
std::string_view TrimSpace(std::string_view s);
// Trims the given bytes from both ends.
std::string_view Trim(std::string_view s, std::string_view cutset);

// Lower case for ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic; other
// runes and invalid bytes pass unchanged.
std::string ToLower(std::string_view s);
// Case-insensitive equality with the same folding (plus long s and the Kelvin
// sign, which fold to "s" and "k").
bool EqualFold(std::string_view a, std::string_view b);

bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);

// The value of a hexadecimal digit, or -1.
int HexDigit(char c);
// Undoes percent-encoding into `out`; false at a bad escape.
bool PercentDecode(std::string_view s, std::string& out);

// The texts joined with `sep` between them.
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace util
