#pragma once

#include "http/body_pieces.hpp"
#include "kovoapi/json_writer.hpp"

#include <string>
#include <utility>

namespace kovoapi {

// Writes a JSON list one element at a time, as the elements come, into pieces: the text
// is the one AppendJson writes for the whole list, and it is held once however long the
// list grows.
class JsonListWriter {
 public:
  template <class T>
  void Add(const T& element) {
    element_.assign(1, first_ ? '[' : ',');
    first_ = false;
    AppendJson(element_, element);
    text_.Append(element_);
  }

  // The text written since the last time, taken; the list goes on after it.
  BodyPieces Take() { return std::exchange(text_, BodyPieces()); }

  // The rest of the list's text, closed.
  BodyPieces Finish() && {
    text_.Append(first_ ? "[]" : "]");
    return std::move(text_);
  }

 private:
  BodyPieces text_;
  std::string element_;  // the text of one element, its room kept from one to the next
  bool first_ = true;
};

}  // namespace kovoapi
