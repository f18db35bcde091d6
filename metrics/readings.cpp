/*
 * Gathers one set of readings by asking the listener, the store and both logs in turn, each
 * through its own call.
 */
#include "metrics/readings.hpp"

#include "common/process_log.hpp"
#include "database/pgDatabase.hpp"
#include "database/statement_log.hpp"

namespace metrics {

Readings Read(const kovoapi::Listener& listener, const service::DataStore& store) {
  return Readings{listener.stats(), database::UseOf(store), common::ProcessLogBacklog(),
                  database::StatementLogBacklog(), KOVO_VERSION};
}

}  // namespace metrics
