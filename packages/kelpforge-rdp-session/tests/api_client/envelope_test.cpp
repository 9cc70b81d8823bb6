/*
 * Checks how one HTTP status and body become a typed value or a SessionError, without a network.
 * The cases fix the order in which parse_envelope decides: first the UTF-8 check, then the
 * success/error envelope, and after that the status, where a 2xx body gets a decoding answer and
 * another status gets a quoted excerpt. Texts are compared through api_text, which also exposes a
 * result of the wrong kind. The record tests at the end feed from_json directly, so the messages
 * that parse_envelope puts after "api: decode " can be checked at their source.
 */
#include "kelpforge_rdp_session/api_client/envelope.hpp"

#include <gtest/gtest.h>

#include "api_client/api_client_support.hpp"

namespace kelpforge_rdp_session::api_client {
namespace {

using api::SessionError;
using testing::api_text;

// The number is kept in front of the phrase, so a code without a standard phrase can still be told
// from others: 299 and 599 both get the placeholder but stay distinct.
TEST(ApiClientStatusText, StandardPhraseOrUnknown) {
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(204), "204 No Content");
  EXPECT_EQ(status_text(400), "400 Bad Request");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  EXPECT_EQ(status_text(502), "502 Bad Gateway");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

// The envelope's own success flag outranks the HTTP status: the same body gives the same value
// under 404 and 500 as under 200.
TEST(ApiClientEnvelope, SuccessGivesTheDataWhateverTheStatus) {
  for (int status : {200, 201, 404, 500}) {
    auto result = parse_envelope<RegisterResult>(status, R"({"success":true,"data":{"device_id":"dev_1"}})");
    ASSERT_TRUE(result) << status;
    EXPECT_EQ(result->device_id, "dev_1");
    // The answer has no registered_at, and a missing optional member leaves the field empty
    // without failing the read.
    EXPECT_FALSE(result->registered_at);
  }
  // "data" wins when "success" is true, even beside an error; surrounding blanks are fine.
  auto both = parse_envelope<JsonValue>(
      200, " \n{\"success\":true,\"data\":[1],\"error\":{\"code\":\"X\",\"message\":\"m\"}}\t ");
  // The blanks before and after the object belong to JSON whitespace, so they do not count as
  // trailing text, unlike the word after the object in a later test.
  ASSERT_TRUE(both);
  EXPECT_EQ(*both, JsonValue::array({1}));
}

// A complete error object wins over the status in the other direction too: under 200 the result is
// still ApiCoded. The null data beside it does no harm, although ListResp could not be read from
// null.
TEST(ApiClientEnvelope, ServiceErrorIsCodedWithCodeAndMessageAsSent) {
  for (int status : {404, 200}) {
    auto result = parse_envelope<ListResp>(
        status, R"({"success":false,"error":{"code":"NOT_FOUND","message":"no such host"},"data":null})");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), SessionError(SessionError::ApiCoded{"NOT_FOUND", "no such host"}))
        << result.error().message();
  }
  // Empty strings are present strings. The code and message count as sent, so the result stays
  // ApiCoded and does not turn into the quoted "HTTP 400" text.
  auto empty_code = parse_envelope<JsonValue>(400, R"({"success":false,"error":{"code":"","message":""}})");
  ASSERT_FALSE(empty_code);
  EXPECT_EQ(empty_code.error(), SessionError(SessionError::ApiCoded{"", ""})) << empty_code.error().message();
}

TEST(ApiClientEnvelope, FailuresAndTheirTexts) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string want;
  };
  // 300 one-byte characters exceed the 256-byte excerpt, so the expected text holds 256 of them
  // and an ellipsis. The ten-byte body further down is quoted whole, without one.
  const std::string html(300, 'h');
  // In the UTF-8 cases the index is the byte offset where the bad character starts: in
  // {"a":"\xff"} six valid bytes come first, hence index 6. The length counts the bytes that were
  // still acceptable: E2 82 followed by z gives 2, while ED A0 gives 1 because A0 may not follow
  // ED. "Incomplete" is kept for a body that ends inside a character that could still have been
  // finished; F4 90 at the end could not, so it is invalid.
  const Case cases[] = {
      {"success without data", 200, R"({"success":true})", "api: success=true but no data field"},
      {"success with null data", 200, R"({"success":true,"data":null})", "api: success=true but no data field"},
      {"failure without error", 200, R"({"success":false})", "api: success=false with no error envelope (200 OK)"},
      {"failure with null error", 503, R"({"success":false,"error":null})",
       "api: success=false with no error envelope (503 Service Unavailable)"},
      {"long HTML under 502", 502, html, "api: HTTP 502 Bad Gateway: " + std::string(256, 'h') + "\u2026"},
      {"short body under 502", 502, "0123456789", "api: HTTP 502 Bad Gateway: 0123456789"},
      {"error without message is no envelope", 400, R"({"success":false,"error":{"code":"X"}})",
       R"(api: HTTP 400 Bad Request: {"success":false,"error":{"code":"X"}})"},
      {"unknown status", 599, "oops", "api: HTTP 599 <unknown status code>: oops"},
      {"empty body under 500", 500, "", "api: HTTP 500 Internal Server Error: "},
      {"invalid utf-8", 200, "{\"a\":\"\xff\"}", "read body: invalid utf-8: invalid utf-8 sequence of 1 bytes from index 6"},
      {"invalid utf-8 beats the status", 502, "ab\xC3", "read body: invalid utf-8: incomplete utf-8 byte sequence from index 2"},
      {"surrogate", 200, "\xED\xA0\x80", "read body: invalid utf-8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"broken third byte", 200, "x\xE2\x82z", "read body: invalid utf-8: invalid utf-8 sequence of 2 bytes from index 1"},
      {"broken fourth byte", 200, "\xF0\x9F\x98z", "read body: invalid utf-8: invalid utf-8 sequence of 3 bytes from index 0"},
      {"overlong", 200, "a\xC0\x80", "read body: invalid utf-8: invalid utf-8 sequence of 1 bytes from index 1"},
      {"stray byte at the end", 200, "ab\xFF", "read body: invalid utf-8: invalid utf-8 sequence of 1 bytes from index 2"},
      {"continuation byte at the end", 200, "ab\x80", "read body: invalid utf-8: invalid utf-8 sequence of 1 bytes from index 2"},
      {"cut after two of three bytes", 200, "\xC3\xA9\xE2\x82", "read body: invalid utf-8: incomplete utf-8 byte sequence from index 2"},
      {"cut after three of four bytes", 200, "\xF4\x8F\xBF", "read body: invalid utf-8: incomplete utf-8 byte sequence from index 0"},
      {"out of range at the end", 200, "\xF4\x90", "read body: invalid utf-8: invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const Case& c : cases) {
    // api_text turns a success or another error kind into a marker in angle brackets, so this one
    // comparison checks the kind of the failure as well as its wording.
    EXPECT_EQ(api_text(parse_envelope<JsonValue>(c.status, c.body)), c.want) << c.name;
  }
}

TEST(ApiClientEnvelope, ExcerptIsCutBeforeAMultiByteCharacter) {
  // A plain cut at 256 would keep C3 and drop A9, leaving half a character in the message. The
  // excerpt therefore steps back to 255 bytes, and the ellipsis follows the last x.
  std::string body(255, 'x');
  body += "\xC3\xA9";  // bytes 255 and 256: the cut at 256 falls inside
  body += std::string(50, 'y');
  EXPECT_EQ(api_text(parse_envelope<JsonValue>(500, body)),
            "api: HTTP 500 Internal Server Error: " + std::string(255, 'x') + "\u2026");
}

TEST(ApiClientEnvelope, Bare2xxBodiesAreDecodedAsTheDataType) {
  // Without a success member this is no envelope, and under 2xx the body is then read as a
  // ListResp itself.
  auto bare = parse_envelope<ListResp>(200, R"({"devices":[]})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->devices.empty());

  // A 2xx body that is neither an envelope nor a T.
  const std::string array = api_text(parse_envelope<ListResp>(200, "[]"));
  // The message names ListResp and not Envelope: once both readings have failed, the error of the
  // bare one is reported.
  EXPECT_EQ(array, "api: decode invalid type: sequence, expected struct ListResp");
  const std::string empty = api_text(parse_envelope<JsonValue>(204, ""));
  // 204 belongs to the 2xx range, so an empty body is a decoding failure and not an empty success.
  // Prefix and fragment are checked separately, which leaves the parser's wording between them
  // open.
  EXPECT_TRUE(empty.starts_with("api: decode ")) << empty;
  EXPECT_NE(empty.find("end of input"), std::string::npos) << empty;
  // The object alone would be valid JSON; the text after it makes the whole body a syntax error,
  // so the success flag in front is not acted on.
  const std::string junk = api_text(parse_envelope<JsonValue>(200, "{\"success\":true} trailing"));
  EXPECT_TRUE(junk.starts_with("api: decode syntax error")) << junk;
  // os_family and the key hash are missing as well, but the report stops at device_name, the first
  // one missed.
  EXPECT_EQ(api_text(parse_envelope<ListResp>(200, R"({"devices":[{"id":"a"}]})")),
            "api: decode missing field `device_name`");
  // Duplicate members are refused anywhere in the answer.
  const std::string twice = api_text(parse_envelope<JsonValue>(200, R"({"success":true,"success":true,"data":1})"));
  EXPECT_TRUE(twice.starts_with("api: decode ")) << twice;
  EXPECT_NE(twice.find("duplicate"), std::string::npos) << twice;

}

TEST(ApiClientEnvelope, AGenericDataTypeNeedsAProperEnvelope) {
  // Any JSON would pass for a generic T read bare, so for it only an envelope counts: the
  // answer is the reader's message for the envelope.
  struct Case {
    int status;
    std::string_view body;
    std::string want;
  };
  // The status is 2xx throughout, so no body gets quoted. The object with a code but no message is
  // the contrast to the table above: under 400 it was quoted, here it yields the missing
  // `message`. 202 shows that the rule is not tied to 200.
  const Case cases[] = {
      {200, R"({"success":"yes"})", "api: decode invalid type: string \"yes\", expected a boolean"},
      {200, "[]", "api: decode invalid type: sequence, expected struct Envelope"},
      {204, "{}", "api: decode missing field `success`"},
      {200, "7", "api: decode invalid type: integer `7`, expected struct Envelope"},
      {200, R"({"success":false,"error":{"code":"X"}})", "api: decode missing field `message`"},
      {202, R"({"success":false,"error":{"code":"X","message":3}})",
       "api: decode invalid type: integer `3`, expected a string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(api_text(parse_envelope<JsonValue>(c.status, c.body)), c.want) << c.body;
  }
  // A record type is still read bare.
  EXPECT_TRUE(parse_envelope<RegisterResult>(200, R"({"device_id":"d"})"));
}

TEST(ApiClientEnvelope, DataThatIsNoValidTMakesTheWholeAnswerNoEnvelope) {
  // Under 2xx the bare reading fails too; under 4xx the body is quoted.
  EXPECT_EQ(api_text(parse_envelope<ListResp>(200, R"({"success":true,"data":{"devices":7}})")),
            "api: decode missing field `devices`");
  // The error object is complete, yet data 5 cannot be read as ListResp, so no ApiCoded comes out
  // and the code c is seen just inside the quoted body.
  EXPECT_EQ(api_text(parse_envelope<ListResp>(409, R"({"success":false,"data":5,"error":{"code":"c","message":"m"}})")),
            R"(api: HTTP 409 Conflict: {"success":false,"data":5,"error":{"code":"c","message":"m"}})");
}

TEST(ApiClientRecords, DeviceInfoDefaultsAndRequiredMembers) {
  // These four strings are the required members. A null user_id and an absent last_seen_at end up
  // alike, as empty optionals, and the unknown member "extra" is skipped.
  const auto device = DeviceInfo::from_json(JsonValue::parse(R"({
      "id": "dev_1", "device_name": "Mac", "os_family": "macos",
      "pq_identity_pubkey_hash": "ab", "user_id": null, "extra": {"ignored": true}})"));
  ASSERT_TRUE(device) << device.error();
  // Absent capabilities become JSON null, not an empty object, and an absent is_active reads as
  // false, so a device must be reported active to count as active.
  EXPECT_TRUE(device->capabilities.is_null());
  EXPECT_FALSE(device->is_active);
  EXPECT_FALSE(device->user_id);
  EXPECT_FALSE(device->last_seen_at);

  const auto full = DeviceInfo::from_json(JsonValue::parse(R"({
      "id": "dev_2", "user_id": "u", "org_id": "o", "device_name": "Mac", "os_family": "macos",
      "os_version": "14", "app_version": "1.0.0", "capabilities": {"max_fps": 60},
      "pq_identity_pubkey_hash": "cd", "last_seen_at": "2025-01-01T00:00:00Z", "is_active": true})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->user_id, "u");
  EXPECT_EQ(full->org_id, "o");
  EXPECT_EQ(full->os_version, "14");
  EXPECT_EQ(full->app_version, "1.0.0");
  EXPECT_EQ(full->capabilities, JsonValue::parse(R"({"max_fps":60})"));
  EXPECT_EQ(full->last_seen_at, "2025-01-01T00:00:00Z");
  EXPECT_TRUE(full->is_active);

  struct Case {
    const char* json;
    const char* want;
  };
  // A default covers absence, not a wrong type: is_active "yes" and os_version 1 fail although
  // both members may be left out. A null id is a type error and not a missing field, because the
  // member is there.
  const Case bad[] = {
      {R"({"id":"x","device_name":"n","os_family":"f"})", "missing field `pq_identity_pubkey_hash`"},
      {R"({"id":5,"device_name":"n","os_family":"f","pq_identity_pubkey_hash":"h"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"id":null,"device_name":"n","os_family":"f","pq_identity_pubkey_hash":"h"})",
       "invalid type: null, expected a string"},
      {R"({"id":"x","device_name":"n","os_family":"f","pq_identity_pubkey_hash":"h","is_active":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"id":"x","device_name":"n","os_family":"f","pq_identity_pubkey_hash":"h","os_version":1})",
       "invalid type: integer `1`, expected a string"},
      {R"("dev")", "invalid type: string \"dev\", expected struct DeviceInfo"},
  };
  for (const Case& c : bad) {
    const auto result = DeviceInfo::from_json(JsonValue::parse(c.json));
    ASSERT_FALSE(result) << c.json;
    EXPECT_EQ(result.error(), c.want) << c.json;
  }
}

// The first device is complete, but the list is not cut down to the readable entries. The second
// one's error is passed on unchanged, without its position.
TEST(ApiClientRecords, OneBadDeviceFailsTheWholeList) {
  const auto list = ListResp::from_json(JsonValue::parse(R"({"devices":[
      {"id":"a","device_name":"n","os_family":"f","pq_identity_pubkey_hash":"h"},
      {"id":"b","device_name":"n","os_family":"f"}]})"));
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "missing field `pq_identity_pubkey_hash`");
}

}  // namespace
}  // namespace kelpforge_rdp_session::api_client
