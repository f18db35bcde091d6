#include "http/body_pieces.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace kovoapi {

BodyPieces::BodyPieces(std::string whole) {
  size_ = whole.size();
  if (!whole.empty()) pieces_.push_back(std::move(whole));
}

void BodyPieces::Append(std::string_view text) {
  size_ += text.size();
  while (!text.empty()) {
    if (pieces_.empty() || pieces_.back().size() >= kPieceSize) {
      // A body of one piece stays as small as its text; once it needs more pieces, each
      // takes its full room at once, so none grows by copying.
      pieces_.emplace_back();
      if (pieces_.size() > 1) pieces_.back().reserve(kPieceSize);
    }
    std::string& last = pieces_.back();
    const std::size_t taken = std::min(text.size(), kPieceSize - last.size());
    last.append(text.substr(0, taken));
    text.remove_prefix(taken);
  }
}

void BodyPieces::Append(BodyPieces&& more) {
  size_ += more.size_;
  pieces_.insert(pieces_.end(), std::make_move_iterator(more.pieces_.begin()),
                 std::make_move_iterator(more.pieces_.end()));
  more.clear();
}

void BodyPieces::clear() {
  pieces_.clear();
  size_ = 0;
}

}  // namespace kovoapi
