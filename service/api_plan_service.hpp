/*
 * Declares the service for plans and the factory that hands it out as its interface. Reads take a
 * date text, and the day and week saves take the whole plan with a condition on the stored
 * version. The coroutines reach the store and the mapper through the service, so it must outlive
 * every awaitable it returned.
 */
#pragma once

#include "kovoapi/api.hpp"
#include "mapping/mapper.hpp"
#include "service/datastore/dataStore.hpp"

#include <memory>
#include <string>

namespace service {

// Day and week plans saved and read by date; the month operations answer 501.
class PlanApiService : public kovoapi::PlanApiServicer {
 public:
  PlanApiService(std::shared_ptr<DataStore> ds, std::shared_ptr<const mapping::Mapper> mapper);

  kovoapi::ServiceAwaitable GetPlanDayForDate(std::string date) override;
  kovoapi::ServiceAwaitable GetPlanMonthForDate(std::string date) override;
  kovoapi::ServiceAwaitable GetPlanWeekForDate(std::string date) override;
  kovoapi::ServiceAwaitable SavePlanForDay(kovoapi::PlanDay planDay,
                                           common::Precondition condition) override;
  // Takes no condition, as nothing is written.
  kovoapi::ServiceAwaitable SavePlanForMonth(kovoapi::PlanMonth planMonth) override;
  kovoapi::ServiceAwaitable SavePlanForWeek(kovoapi::PlanWeek planWeek,
                                            common::Precondition condition) override;

 private:
  std::shared_ptr<DataStore> ds;
  std::shared_ptr<const mapping::Mapper> mapper;
};

std::shared_ptr<kovoapi::PlanApiServicer> NewPlanApiService(
    std::shared_ptr<DataStore> ds, std::shared_ptr<const mapping::Mapper> mapper);

}  // namespace service
