#include "kovoapi/json_list_writer.hpp"
#include "http/body_pieces.hpp"
#include "kovoapi/model_inbox_item.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace kovoapi {
namespace {

constexpr std::size_t kPiece = BodyPieces::kPieceSize;

std::string Joined(const BodyPieces& body) {
  std::string whole;
  for (const std::string& piece : body.pieces()) whole += piece;
  return whole;
}

// Notes whose texts, escapes among them, add up to several pieces.
std::vector<InboxItem> ManyNotes(int count) {
  std::vector<InboxItem> notes;
  for (int i = 0; i < count; ++i)
    notes.push_back({i, "note " + std::to_string(i) + " <&> \"\n\xe2\x80\xa8 \xc3\xa9"});
  return notes;
}

struct ListCase {
  const char* name;
  std::vector<InboxItem> items;
};

// Written element by element, a list is the text that the writer gives for it whole.
TEST(JsonListWriter, WritesTheTextOfTheWholeList) {
  const ListCase cases[] = {
      {"empty", {}},
      {"one", {{7, "x"}}},
      {"number 0 and empty text", {{0, "a"}, {3, ""}}},
      {"texts that need escapes", {{1, "<b>&\"\\"}, {2, "\t\x01\xe2\x80\xa9"}, {3, "\xff"}}},
      {"crossing pieces", ManyNotes(5000)},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    JsonListWriter list;
    for (const InboxItem& item : c.items) list.Add(item);
    BodyPieces body = std::move(list).Finish();
    const std::string expected = ToJson(c.items);
    EXPECT_EQ(body.size(), expected.size());
    EXPECT_TRUE(Joined(body) == expected) << Joined(body).substr(0, 200);
  }
}

// Appended text fills pieces of the fixed size; what is held is never held twice.
TEST(BodyPieces, FillsPiecesOfTheFixedSize) {
  BodyPieces body;
  body.Append(std::string(kPiece - 1, 'a'));
  body.Append("bc");
  body.Append(std::string(2 * kPiece, 'd'));
  ASSERT_EQ(body.pieces().size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(body.pieces()[i].size(), kPiece) << i;
  EXPECT_EQ(body.pieces()[3], "d");
  EXPECT_EQ(body.size(), 3 * kPiece + 1);
  EXPECT_EQ(Joined(body), std::string(kPiece - 1, 'a') + "bc" + std::string(2 * kPiece, 'd'));
  // No piece of the last ones has to grow by copying.
  EXPECT_GE(body.pieces()[3].capacity(), kPiece);
}

TEST(BodyPieces, KeepsATextTakenWholeAndJoinsBodiesInOrder) {
  BodyPieces body(std::string(3 * kPiece, 'w'));
  ASSERT_EQ(body.pieces().size(), 1u);
  EXPECT_EQ(body.pieces()[0].size(), 3 * kPiece);

  BodyPieces more;
  more.Append("tail");
  body.Append(std::move(more));
  body.Append("\n");
  EXPECT_EQ(body.pieces().size(), 2u);
  EXPECT_EQ(Joined(body), std::string(3 * kPiece, 'w') + "tail\n");

  EXPECT_TRUE(BodyPieces(std::string()).pieces().empty());
  body.clear();
  EXPECT_EQ(body.size(), 0u);
  EXPECT_TRUE(body.pieces().empty());
}

}  // namespace
}  // namespace kovoapi
