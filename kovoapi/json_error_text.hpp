#pragma once

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace kovoapi::json_detail {

// The texts of the JSON reader's errors. The tokenizer says only where it stopped and
// why in its own terms; a syntax fault's text names the offending character and where in
// the grammar it stands, found by scanning the input again. The field faults' texts
// (Faults in json_reader.hpp) are written here too.

// JSON's white space.
bool IsBlank(char c);

// The text of the syntax fault the tokenizer reported (ec) at position of text:
// "unexpected EOF", "exceeded max depth", a literal gone wrong ("invalid character 'x'
// in literal true (expecting 'r')"), or "invalid character 'x' <where it stands>".
std::string SyntaxMessage(std::string_view text, std::size_t position,
                          const boost::system::error_code& ec);

// The text of a refused \u escape (escape: its six characters as sent) that stands for an
// unpaired UTF-16 surrogate.
std::string LoneSurrogateMessage(std::string_view escape);

}  // namespace kovoapi::json_detail
