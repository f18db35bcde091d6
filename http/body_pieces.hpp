#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kovoapi {

// An answer's body as a list of pieces. Appending never moves what is held, so a body
// that grows to any size is held once: a string that doubles its room as it grows holds
// it up to three times while it copies. Text appended goes into pieces of kPieceSize
// bytes; a text taken whole stays one piece.
class BodyPieces {
 public:
  static constexpr std::size_t kPieceSize = 64 * 1024;

  BodyPieces() = default;
  explicit BodyPieces(std::string whole);

  void Append(std::string_view text);
  // The pieces of more go after these, moved.
  void Append(BodyPieces&& more);

  std::size_t size() const { return size_; }
  const std::vector<std::string>& pieces() const { return pieces_; }
  void clear();

 private:
  std::vector<std::string> pieces_;
  std::size_t size_ = 0;
};

}  // namespace kovoapi
