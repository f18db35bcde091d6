/*
 * Checks how the outcome of a request becomes a response. An error carries a text, a kind and
 * possibly a field, and DefaultErrorHandler picks the status by the kind and writes the text as a
 * JSON string. EncodeJSONResponse writes results that are already JSON. WriteServiceResult chooses
 * between the two paths: a result without an error is encoded, one with an error goes to the error
 * handler it was given, together with the servicer's response.
 */
#include "kovoapi/error.hpp"
#include "kovoapi/controller.hpp"
#include "kovoapi/routers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kovoapi {
namespace {

const std::string kJson = "application/json; charset=UTF-8";

// One call of the handler and the response it should leave; an empty result is passed on as a null
// pointer.
struct ErrorCase {
  std::string name;
  common::Error err;
  std::optional<ImplResponse> result;
  int status;
  std::string body;
};

// Parsing gives 400 and Required 422, with or without a response; the rows of other kinds all
// bring a response, because its code becomes the status. So the text EOF gives 400 as a reading
// fault but 409 as a plain error with a 409 response. The response's own JSON is dropped, as
// "ignored" in the 501 row shows.
TEST(DefaultErrorHandler, AnswersByTheErrorsKind) {
  const std::vector<ErrorCase> cases = {
      {"reading fault", ParsingError(common::Error("EOF")), std::nullopt, 400, "\"EOF\"\n"},
      {"reading fault keeps the wrapped text",
       ParsingError(common::Error("json: unknown field \"<b>\"")), std::nullopt, 400,
       "\"json: unknown field \\\"\\u003cb\\u003e\\\"\"\n"},
      {"required field", RequiredError("item"), std::nullopt, 422,
       "\"required field 'item' is zero value.\"\n"},
      {"servicer error takes the response code", common::Error("boom"),
       ImplResponse{500, std::nullopt, {}, std::nullopt}, 500, "\"boom\"\n"},
      {"servicer code is used whatever it is", common::Error("not implemented"),
       ImplResponse{501, std::string("\"ignored\""), {}, std::nullopt}, 501,
       "\"not implemented\"\n"},
      {"servicer code may even be a success", common::Error("odd"),
       ImplResponse{200, std::nullopt, {}, std::nullopt}, 200, "\"odd\"\n"},
      // The kind is what counts, not a text that looks like another kind.
      {"other error with a reading fault's text", common::Error("EOF"),
       ImplResponse{409, std::nullopt, {}, std::nullopt}, 409, "\"EOF\"\n"},
      {"missed read takes the response code like any servicer error",
       common::Error("record not found", common::ErrorKind::NotFound),
       ImplResponse{500, std::nullopt, {}, std::nullopt}, 500, "\"record not found\"\n"},
      {"reading fault even with a response", ParsingError(common::Error("x")),
       ImplResponse{500, std::nullopt, {}, std::nullopt}, 400, "\"x\"\n"},
  };
  for (const auto& c : cases) {
    ResponseWriter w;
    DefaultErrorHandler(w, Request{}, c.err, c.result ? &*c.result : nullptr);
    EXPECT_EQ(w.status, c.status) << c.name;
    EXPECT_EQ(w.body, c.body) << c.name;
    // Ends the test before the next line would dereference a null pointer.
    ASSERT_NE(w.header("Content-Type"), nullptr) << c.name;
    EXPECT_EQ(*w.header("Content-Type"), kJson) << c.name;
  }
}

// ParsingError keeps the wrapped text and changes the kind; RequiredError builds its text around
// the field name and also keeps the name by itself in field().
TEST(ErrorKinds, CarryTheirTextKindAndField) {
  common::Error wrapped("unexpected EOF");
  common::Error parsing = ParsingError(wrapped);
  EXPECT_EQ(parsing.text(), "unexpected EOF");
  EXPECT_EQ(parsing.kind(), common::ErrorKind::Parsing);

  common::Error required = RequiredError("looking_forward");
  EXPECT_EQ(required.text(), "required field 'looking_forward' is zero value.");
  EXPECT_EQ(required.kind(), common::ErrorKind::Required);
  EXPECT_EQ(required.field(), "looking_forward");
}

// The body is taken as finished JSON and not escaped again: the row with "a\n" keeps its backslash
// and n. No JSON is written as null, and no status leaves 200.
TEST(EncodeJSONResponse, WritesTheBodyWithOneLineFeed) {
  struct Case {
    std::optional<std::string> json;
    std::optional<int> status;
    int wantStatus;
    std::string wantBody;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 200, 200, "null\n"},
      {std::nullopt, std::nullopt, 200, "null\n"},
      {std::string("[]"), 201, 201, "[]\n"},
      {std::string("{\"id\":1}"), 200, 200, "{\"id\":1}\n"},
      {std::string("\"a\\n\""), 500, 500, "\"a\\n\"\n"},
  };
  for (const auto& c : cases) {
    ResponseWriter w;
    w.setHeader("Access-Control-Allow-Origin", "*");
    // Set under a lower-case name on purpose: two headers at the end, not three, show that the
    // content type is found and replaced without regard to case.
    w.setHeader("content-type", "text/plain");
    EncodeJSONResponse(c.json, c.status, w);
    EXPECT_EQ(w.status, c.wantStatus);
    EXPECT_EQ(w.body, c.wantBody);
    // The content type is replaced, other headers stay.
    EXPECT_EQ(w.headers.size(), 2u);
    ASSERT_NE(w.header("Content-Type"), nullptr);
    EXPECT_EQ(*w.header("Content-Type"), kJson);
    EXPECT_NE(w.header("Access-Control-Allow-Origin"), nullptr);
  }
}

TEST(WriteServiceResult, AnswersSuccessOrGoesToTheErrorHandler) {
  const Request r;
  std::optional<ImplResponse> seen;
  // Answers 599, which differs from the servicer's 500, and the bare text without quotes, so the
  // response shows which handler wrote it. The servicer's response is copied because the pointer
  // cannot be relied on after the call.
  ErrorHandler recording = [&](ResponseWriter& w, const Request&, const common::Error& err,
                               const ImplResponse* result) {
    seen = result ? std::optional<ImplResponse>(*result) : std::nullopt;
    w.status = 599;
    w.body = err.text();
  };

  ResponseWriter ok;
  WriteServiceResult(ok, r, recording,
                     ServiceResult{ImplResponse{201, std::string("[1]"), {}, std::nullopt}, {}});
  EXPECT_EQ(ok.status, 201);
  EXPECT_EQ(ok.body, "[1]\n");
  EXPECT_FALSE(seen);

  // No JSON and no error is still a success, with the body null.
  ResponseWriter empty;
  WriteServiceResult(empty, r, recording,
                     ServiceResult{ImplResponse{200, std::nullopt, {}, std::nullopt}, {}});
  EXPECT_EQ(empty.body, "null\n");

  ResponseWriter failed;
  WriteServiceResult(
      failed, r, recording,
      ServiceResult{ImplResponse{500, std::nullopt, {}, std::nullopt}, common::Error("down")});
  EXPECT_EQ(failed.status, 599);
  EXPECT_EQ(failed.body, "down");
  ASSERT_TRUE(seen) << "the error handler gets the servicer's response";
  EXPECT_EQ(seen->Code, 500);

  // The same failure through the default handler: the 500 now comes from the servicer's response,
  // and the text arrives as a JSON string with a line feed.
  ResponseWriter viaDefault;
  WriteServiceResult(
      viaDefault, r, DefaultErrorHandler,
      ServiceResult{ImplResponse{500, std::nullopt, {}, std::nullopt}, common::Error("down")});
  EXPECT_EQ(viaDefault.status, 500);
  EXPECT_EQ(viaDefault.body, "\"down\"\n");
}

}  // namespace
}  // namespace kovoapi
