// The storage of a request answered is given to the next request empty, with the room of what
// was small in it and none of what was large, and a loop keeps that of a bounded number.
#include "http/exchange_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kovoapi::Exchange;
using kovoapi::ExchangeStore;

// Fills every part of the storage, each text with size bytes and each list with items.
void Fill(Exchange& e, std::size_t size, std::size_t items) {
  const std::string text(size, 'x');
  e.request.method = text;
  e.request.target = text;
  e.request.path = text;
  e.request.query = text;
  e.request.body = text;
  for (std::size_t i = 0; i < items; ++i) {
    e.request.headers.push_back({"Name", text});
    e.request.vars.emplace_back("name", text);
    e.answer.headers.push_back({"Name", text});
  }
  e.answer.status = 404;
  e.answer.body = text;
  e.answer.pieces.Append(text);
  e.answer.stream = [](kovoapi::BodyPieces&) -> boost::asio::awaitable<kovoapi::StreamStep> {
    co_return kovoapi::StreamStep::kEnd;
  };
  e.answer.log = text;
  e.answer.route = "route";
  e.head = text;
}

void ExpectEmpty(const Exchange& e) {
  EXPECT_TRUE(e.request.method.empty());
  EXPECT_TRUE(e.request.target.empty());
  EXPECT_TRUE(e.request.path.empty());
  EXPECT_TRUE(e.request.query.empty());
  EXPECT_TRUE(e.request.headers.empty());
  EXPECT_TRUE(e.request.body.empty());
  EXPECT_TRUE(e.request.vars.empty());
  EXPECT_EQ(e.answer.status, 200);
  EXPECT_TRUE(e.answer.headers.empty());
  EXPECT_TRUE(e.answer.body.empty());
  EXPECT_EQ(e.answer.pieces.size(), 0u);
  EXPECT_TRUE(e.answer.pieces.pieces().empty());
  EXPECT_FALSE(e.answer.stream);
  EXPECT_TRUE(e.answer.log.empty());
  EXPECT_TRUE(e.answer.route.empty());
  EXPECT_TRUE(e.head.empty());
}

TEST(ExchangeStore, GivesStorageBackEmptyKeepingOnlyTheSmallRoom) {
  const struct {
    const char* name;
    std::size_t size;
    std::size_t items;
    bool roomKept;
  } cases[] = {
      {"small", 200, 3, true},
      {"at the bounds", ExchangeStore::kKeptText, ExchangeStore::kKeptItems, true},
      {"large", ExchangeStore::kKeptText + 1, ExchangeStore::kKeptItems + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExchangeStore store;
    const Exchange* given = nullptr;
    {
      const ExchangeStore::Lease lease = ExchangeStore::Take(&store);
      ExpectEmpty(*lease);
      Fill(*lease, c.size, c.items);
      given = &*lease;
    }
    EXPECT_EQ(store.kept(), 1u);
    const ExchangeStore::Lease again = ExchangeStore::Take(&store);
    EXPECT_EQ(&*again, given);
    EXPECT_EQ(store.kept(), 0u);
    ExpectEmpty(*again);
    const std::size_t texts[] = {again->request.target.capacity(), again->request.body.capacity(),
                                 again->answer.body.capacity(), again->answer.log.capacity(),
                                 again->head.capacity()};
    const std::size_t lists[] = {again->request.headers.capacity(), again->request.vars.capacity(),
                                 again->answer.headers.capacity()};
    for (const std::size_t room : texts) {
      if (c.roomKept)
        EXPECT_GE(room, c.size);
      else
        EXPECT_LE(room, ExchangeStore::kKeptText);
    }
    for (const std::size_t room : lists) {
      if (c.roomKept)
        EXPECT_GE(room, c.items);
      else
        EXPECT_LE(room, ExchangeStore::kKeptItems);
    }
  }
}

// Requests served at once each have storage of their own; once answered, the store keeps that
// of kKept of them. Without a store a request's storage is its own and goes with it.
TEST(ExchangeStore, KeepsTheStorageOfABoundedNumberOfRequests) {
  ExchangeStore store;
  {
    std::vector<ExchangeStore::Lease> leases;
    for (std::size_t i = 0; i < ExchangeStore::kKept + 5; ++i)
      leases.push_back(ExchangeStore::Take(&store));
    for (std::size_t i = 1; i < leases.size(); ++i) EXPECT_NE(&*leases[i], &*leases[0]);
  }
  EXPECT_EQ(store.kept(), ExchangeStore::kKept);
  const ExchangeStore::Lease own = ExchangeStore::Take(nullptr);
  ExpectEmpty(*own);
}

}  // namespace
