#pragma once

#include "common/error.hpp"
#include "http/body_pieces.hpp"
#include "http/http.hpp"
#include "kovoapi/access_token.hpp"
#include "kovoapi/api.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovoapi {

// The router over every route of the given controllers, in order, each handler
// wrapped in the request log under its route name. With a token, each route answers
// only requests that carry it; the check comes before the log, so refused requests
// write no line.
Handler NewRouter(const std::vector<std::shared_ptr<Router>>& routers,
                  const std::optional<AccessToken>& token = std::nullopt);

// Writes the JSON text of a body (none: null) with the JSON content type, the
// status (none: 200) and exactly one line feed after the value.
void EncodeJSONResponse(const std::optional<std::string>& json, std::optional<int> status,
                        ResponseWriter& w);
// The same for a JSON text written in pieces (a list), which moves into the answer.
void EncodeJSONResponse(BodyPieces json, std::optional<int> status, ResponseWriter& w);
// The same for a text, written as a JSON string straight into the body.
void EncodeJSONText(std::string_view text, std::optional<int> status, ResponseWriter& w);

// A 32-bit signed decimal integer path parameter ("+"/"-" and leading zeros allowed).
common::Result<std::int32_t> parseInt32Parameter(std::string_view param, bool required);

}  // namespace kovoapi
