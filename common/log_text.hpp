#pragma once

#include <string>
#include <string_view>

// How text from outside (a client's, a database's) is shown in the process log and in error
// messages: one rule for the characters that could end a line or steer a terminal, in both.
namespace common {

// Text from a client as a log line may hold it: the control characters (C0, DEL and C1,
// the last as UTF-8) written as escapes ("\n", "\r", "\t", "\x1b", "\x7f", "\u0085"), so
// that it can neither end a line nor steer a terminal. Other bytes stay as they are.
std::string LogText(std::string_view text);
// Appends LogText(text) to out.
void AppendLogText(std::string& out, std::string_view text);

// Text from outside between quote characters, as an error message names it: the quote
// character and the backslash escaped by a backslash; the control characters by their letter
// ("\n", "\t", "\a") or their code ("\x01"); C1 controls and the spaces and format
// characters that cannot be seen by their code point ("\u0085", "\u00a0", "\u200b"); a byte
// that begins no well-formed UTF-8 sequence by its code ("\xc3"). Visible characters beyond
// ASCII stay as they are, so a key named in a language other than English reads as sent.
std::string Quote(std::string_view text, char quote = '"');

}  // namespace common
