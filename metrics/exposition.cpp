/*
 * Turns readings into metric families and serializes those to text in one call.
 */
#include "metrics/exposition.hpp"

#include "metrics/families.hpp"

#include <prometheus/text_serializer.h>

namespace metrics {

std::string Exposition(const Readings& readings) {
  return prometheus::TextSerializer().Serialize(Families(readings));
}

}  // namespace metrics
