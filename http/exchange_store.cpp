#include "http/exchange_store.hpp"

#include <utility>

namespace kovoapi {
namespace {

// Assigning an empty string would keep the room: a string that fits in itself is copied.
void EmptyText(std::string& text) {
  if (text.capacity() > ExchangeStore::kKeptText)
    std::string().swap(text);
  else
    text.clear();
}

template <class List>
void EmptyList(List& list) {
  if (list.capacity() > ExchangeStore::kKeptItems)
    List().swap(list);
  else
    list.clear();
}

// Empties the storage of a request for the next one, keeping the room that is small.
void Empty(Exchange& exchange) {
  Request& r = exchange.request;
  EmptyText(r.method);
  EmptyText(r.target);
  EmptyText(r.path);
  EmptyText(r.query);
  EmptyList(r.headers);
  EmptyText(r.body);
  EmptyList(r.vars);
  ResponseWriter& w = exchange.answer;
  w.status = 200;
  EmptyList(w.headers);
  EmptyText(w.body);
  w.pieces = BodyPieces();
  w.stream = nullptr;
  EmptyText(w.log);
  w.route = {};
  EmptyText(exchange.head);
}

}  // namespace

// Made room for at once, so that giving storage back never allocates.
ExchangeStore::ExchangeStore() {
  kept_.reserve(kKept);
}

ExchangeStore::Lease::~Lease() {
  if (store_ != nullptr && exchange_ != nullptr) store_->GiveBack(std::move(exchange_));
}

ExchangeStore::Lease ExchangeStore::Take(ExchangeStore* store) {
  if (store == nullptr || store->kept_.empty()) return Lease(store, std::make_unique<Exchange>());
  std::unique_ptr<Exchange> exchange = std::move(store->kept_.back());
  store->kept_.pop_back();
  return Lease(store, std::move(exchange));
}

void ExchangeStore::GiveBack(std::unique_ptr<Exchange> exchange) {
  if (kept_.size() >= kKept) return;
  Empty(*exchange);
  kept_.push_back(std::move(exchange));
}

}  // namespace kovoapi
