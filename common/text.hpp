#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

// Length of the well-formed UTF-8 sequence at the start of s, or 0 when the
// first byte does not begin one (overlong forms, surrogates and code points
// past U+10FFFF included). s must not be empty.
std::size_t Utf8SequenceLength(std::string_view s);

enum class HexDigits { Lower, Upper };

// Appends the value's lowest digits hexadecimal digits, leading zeros kept.
void AppendHex(std::string& out, std::uint32_t value, int digits,
               HexDigits letters = HexDigits::Lower);

// The value of a hexadecimal digit of either case, or -1 for any other byte.
int HexValue(char c);

// Whether the texts are equal when ASCII letters are compared without regard to case.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// The text without the ASCII white space (blank, tab, line ends, form feed) at either end.
std::string_view TrimSpace(std::string_view text);

}  // namespace common
