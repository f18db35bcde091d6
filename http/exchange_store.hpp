#pragma once

#include "http/http.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kovoapi {

// The storage of one request and its answer while the listener serves it: the request as read,
// the answer the handler builds and the text of the answer's head.
struct Exchange {
  Request request;
  ResponseWriter answer;
  std::string head;
};

// The storage of the requests an event loop serves, kept once they are answered: a request
// given storage from here starts with the room its texts and lists had in one before it, so a
// request like the one before costs no allocation of its own for them. Only what is small is
// kept, and of at most kKept requests: a connection that waits for its next request holds none,
// so idle connections cost nothing here. For a loop that one thread runs, as its request
// counts and log batch are: it takes no lock.
class ExchangeStore {
 public:
  // The most requests whose storage is kept, and the most room kept of a text and of a list.
  static constexpr std::size_t kKept = 64;
  static constexpr std::size_t kKeptText = 512;
  static constexpr std::size_t kKeptItems = 16;

  ExchangeStore();
  ExchangeStore(const ExchangeStore&) = delete;
  ExchangeStore& operator=(const ExchangeStore&) = delete;

  // The storage of one request until it goes, when it is emptied and given back.
  class Lease {
   public:
    Lease(ExchangeStore* store, std::unique_ptr<Exchange> exchange)
        : store_(store), exchange_(std::move(exchange)) {}
    ~Lease();
    Lease(Lease&&) = default;
    Lease& operator=(Lease&&) = delete;
    Exchange& operator*() const { return *exchange_; }
    Exchange* operator->() const { return exchange_.get(); }

   private:
    ExchangeStore* store_;
    std::unique_ptr<Exchange> exchange_;
  };

  // Empty storage for a request: kept storage of the store when it has any; with no store (a
  // loop several threads run), storage of the request's own.
  static Lease Take(ExchangeStore* store);

  std::size_t kept() const { return kept_.size(); }

 private:
  void GiveBack(std::unique_ptr<Exchange> exchange);

  std::vector<std::unique_ptr<Exchange>> kept_;
};

}  // namespace kovoapi
