#pragma once

#include <boost/assert/source_location.hpp>
#include <boost/system/result.hpp>

#include <stdexcept>
#include <string>
#include <utility>

namespace common {

// The kinds of failure that callers tell apart: request-reading faults for the
// error handler, a read by key that found no row for the store, and a date that names
// no day, which the process log notes. Everything else is Other.
enum class ErrorKind { Other, Parsing, Required, NotFound, UnreadableDate };

// A failure as a value: what crosses a layer boundary instead of an exception.
class Error {
 public:
  Error() = default;
  explicit Error(std::string text, ErrorKind kind = ErrorKind::Other, std::string field = {})
      : text_(std::move(text)), kind_(kind), field_(std::move(field)) {}

  const std::string& text() const { return text_; }
  ErrorKind kind() const { return kind_; }
  // The JSON key of a missing required field, the text of an unreadable date; empty for
  // other kinds.
  const std::string& field() const { return field_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string text_;
  ErrorKind kind_ = ErrorKind::Other;
  std::string field_;
};

// Taking the value of a failed result is a programming error, not a failure.
[[noreturn]] inline void throw_exception_from_error(const Error& e, const boost::source_location&) {
  throw std::logic_error(e.text());
}

template <class T>
using Result = boost::system::result<T, Error>;
using Status = boost::system::result<void, Error>;

}  // namespace common
