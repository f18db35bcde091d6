#pragma once

#include "common/error.hpp"

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

namespace kovoapi {

// The parameters of a request's query by name, their values decoded.
using QueryValues = std::map<std::string, std::string, std::less<>>;

// Reads a raw query ("a=1&b=x+y"): "+" is a blank and percent escapes are resolved in
// names and values. A name outside allowed, a name given twice or a malformed escape is
// a parsing error that names it. Empty pieces ("a=1&&b=2") are passed over.
common::Result<QueryValues> ParseQuery(std::string_view query,
                                       std::initializer_list<std::string_view> allowed);

}  // namespace kovoapi
