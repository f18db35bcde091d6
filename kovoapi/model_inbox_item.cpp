/*
 * Checks an inbox note by handing it to the shared CheckRequired.
 */
#include "kovoapi/model_inbox_item.hpp"

#include "kovoapi/helpers.hpp"

namespace kovoapi {

common::Status AssertInboxItemRequired(const InboxItem& obj) {
  return CheckRequired(obj);
}

}  // namespace kovoapi
