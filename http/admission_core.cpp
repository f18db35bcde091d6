#include "http/admission_core.hpp"

#include <algorithm>
#include <stdexcept>

namespace kovoapi {

AdmissionCore::AdmissionCore(std::size_t budget, std::size_t reserve, std::size_t lane)
    : shared_(budget > reserve ? budget - reserve : 0), lane_(lane) {}

AdmissionCore::Decision AdmissionCore::Arrived(Connection& c, std::size_t holding) {
  if (holding <= c.held_) return Decision::kRead;
  return Charge(c, holding - c.held_);
}

AdmissionCore::Decision AdmissionCore::Completed(Connection& c, std::size_t copy) {
  if (copy == 0) return Decision::kRead;
  return Charge(c, copy);
}

AdmissionCore::Decision AdmissionCore::Charge(Connection& c, std::size_t more) {
  if (c.waiting_) throw std::logic_error("a waiting connection asked for more");
  // Within its lane a connection never waits, even behind others; beyond it, only the
  // first in line may draw on the shared part, so none is overtaken.
  if (c.held_ + more <= lane_ || c.reserve_) {
    c.held_ += more;
    used_ += more;
    return Decision::kRead;
  }
  if (waiters_.empty() && Grant(c, more)) return Decision::kRead;
  c.waiting_ = true;
  c.asked_ = more;
  waiters_.push_back(&c);
  return Decision::kWait;
}

// Grants from the shared part, else the reserve when it is free.
bool AdmissionCore::Grant(Connection& c, std::size_t more) {
  if (used_ + more > shared_) {
    if (reserveTaken_) return false;
    reserveTaken_ = true;
    c.reserve_ = true;
  }
  c.held_ += more;
  used_ += more;
  return true;
}

std::vector<AdmissionCore::Connection*> AdmissionCore::Answered(Connection& c, std::size_t keep) {
  if (c.waiting_) throw std::logic_error("a waiting connection was answered");
  return Release(c, keep);
}

std::vector<AdmissionCore::Connection*> AdmissionCore::Closed(Connection& c) {
  if (c.waiting_) {
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &c));
    c.waiting_ = false;
  }
  return Release(c, 0);
}

std::vector<AdmissionCore::Connection*> AdmissionCore::Release(Connection& c, std::size_t keep) {
  // What is kept is read already, so it stays held whatever is left.
  used_ = used_ - c.held_ + keep;
  c.held_ = keep;
  if (c.reserve_) reserveTaken_ = false;
  c.reserve_ = false;
  std::vector<Connection*> granted;
  while (!waiters_.empty() && Grant(*waiters_.front(), waiters_.front()->asked_)) {
    Connection* next = waiters_.front();
    waiters_.pop_front();
    next->waiting_ = false;
    next->asked_ = 0;
    granted.push_back(next);
  }
  return granted;
}

}  // namespace kovoapi
