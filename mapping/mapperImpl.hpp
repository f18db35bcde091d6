/*
 * Declares the concrete converter between the API's values and the forms the store keeps. Both
 * travel as std::any, so the compiler cannot check that an argument holds the type a conversion
 * expects; caller and implementation must agree on it. Conversions of dated records toward the
 * store take the date as a separate, already parsed argument, and those back from it take the
 * stored value alone.
 */
#pragma once

#include "mapping/mapper.hpp"

#include <memory>

namespace mapping {

// The one Mapper. It holds no state, so one instance serves every caller at once.
class MapperImpl final : public Mapper {
 public:
  std::string DateToString(common::TimePoint date) const override;
  std::any InboxApiToDs(std::any item) const override;
  std::any InboxDsToApi(std::any item) const override;
  std::any JournalApiToDs(std::any entry, common::TimePoint date) const override;
  std::any JournalDsToApi(std::any entry) const override;
  std::any PlanDayApiToDs(std::any plan, common::TimePoint date) const override;
  std::any PlanDayDsToApi(std::any plan) const override;
  std::any PlanMonthApiToDs(std::any plan, common::TimePoint date) const override;
  std::any PlanMonthDsToApi(std::any plan) const override;
  std::any PlanWeekApiToDs(std::any plan, common::TimePoint date) const override;
  std::any PlanWeekDsToApi(std::any plan) const override;
  // The one conversion here whose return type can carry a failure, so callers must test the Result
  // before they use the date.
  common::Result<common::TimePoint> StringToDate(std::string_view date) const override;
  std::any TrackingCategoriesDbToApi(std::any categories) const override;
  std::any TrackingCategoryApiToDb(std::any category) const override;
  std::any TrackingEntryApiToDb(std::any entry, common::TimePoint date) const override;
  std::any TrackingEntryDbToApi(std::any items) const override;
};

std::shared_ptr<const Mapper> NewMapperImpl();

}  // namespace mapping
