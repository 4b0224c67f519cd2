// Listening requests: a new request from its body, the written form with
// sorted keys, reading it back, and the reply's count of requests ahead.

#include <gtest/gtest.h>

#include "api_records_test_support.hpp"
#include "records/listen_records.hpp"

namespace qm::listen_records {
namespace {

using namespace std::chrono;
using api_records_test::body_error;
using api_records_test::sorted;
using api_records_test::text_error;

// Follows a listening request from the posted body to the stored record and the reply.
// new_listen_request cleans the body's values and takes the id and time from its caller, so the at
// helper can supply fixed UTC times on one day. The written record must then read back with its
// time normalised to UTC. Finally requests_ahead counts over a list of requests in mixed states.
UtcTime at(int h, int m, int s, int ms = 0) {
  return sys_days{year{2025} / 3 / 1} + hours{h} + minutes{m} + seconds{s} + milliseconds{ms};
}

TEST(ListenRecords, NewRequestFromBody) {
  auto empty = codec::from_json<ListenCreateBody>("{}");
  ASSERT_TRUE(empty);
  // An empty body gives a waiting request with keep on. The unset fields are written as null, and
  // whole seconds carry no fraction.
  EXPECT_EQ(
      sorted(new_listen_request(*empty, "l1", at(9, 15, 2))),
      R"({"created_at":"2025-03-01T09:15:02Z","duration_secs":null,"file_path":null,"id":"l1","keep":true,"language":null,"max_secs":null,"prompt":null,"reason":null,"session":null,"state":"waiting","text":null})");

  // The same text is used as prompt and as language to show where they differ. Blank text is
  // dropped from both, while exactly auto is dropped from the language alone. Anything kept is
  // kept untrimmed, so neither Auto nor auto with a leading blank counts as that word.
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> prompt_kept;
    std::optional<std::string> language_kept;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"  ", std::nullopt, std::nullopt},
      {"auto", "auto", std::nullopt},
      {"Auto", "Auto", "Auto"},
      {" auto", " auto", " auto"},
      {" why? ", " why? ", " why? "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("<none>"));
    ListenCreateBody body;
    body.prompt = c.text;
    body.language = c.text;
    const ListenRequest r = new_listen_request(body, "l", at(0, 0, 0));
    EXPECT_EQ(r.prompt, c.prompt_kept) << c.text.value_or("none");
    EXPECT_EQ(r.language, c.language_kept) << c.text.value_or("none");
  }

  // In the array form the fourth element is keep and the fifth is max_minutes. Five minutes become
  // 300 seconds.
  auto array = codec::from_json<ListenCreateBody>(R"(["Say it",null,null,false,5])");
  ASSERT_TRUE(array);
  const ListenRequest r = new_listen_request(*array, "l", at(0, 0, 0));
  EXPECT_FALSE(r.keep);
  EXPECT_EQ(r.max_secs, 300u);
  ListenCreateBody zero;
  // Zero minutes leaves max_secs unset and does not produce a limit of zero seconds.
  zero.max_minutes = 0;
  EXPECT_EQ(new_listen_request(zero, "l", at(0, 0, 0)).max_secs, std::nullopt);
  // Sixty times this value does not fit in 64 bits. The result stays at the largest value instead
  // of wrapping round to a small limit.
  zero.max_minutes = UINT64_MAX / 2;
  EXPECT_EQ(new_listen_request(zero, "l", at(0, 0, 0)).max_secs, UINT64_MAX);

  EXPECT_EQ(body_error<ListenCreateBody>(R"({"keep":null})"),
            "keep: invalid type: null, expected a boolean at line 1 column 12");
  EXPECT_EQ(body_error<ListenCreateBody>(R"({"max_minutes":1.5})"),
            "max_minutes: invalid type: floating point `1.5`, expected u64 at line 1 column 18");
  EXPECT_EQ(body_error<ListenCreateBody>(R"({"max_minutes":-1})"),
            "max_minutes: invalid value: integer `-1`, expected u64 at line 1 column 17");
}

TEST(ListenRecords, ReadingARequestBack) {
  // The text stops right after the state key, so each use appends a state value and the closing
  // brace.
  const std::string base =
      R"({"id":"l1","keep":true,"created_at":"2025-03-01T10:15:02.25+01:00","duration_secs":12,"state":)";
  auto r = codec::from_json<ListenRequest>(base + R"("done"})");
  ASSERT_TRUE(r) << r.error().display();
  // The offset is applied on reading: 10:15:02.25 at +01:00 is 09:15:02.250 UTC. Writing then uses
  // Z and three decimals, because the seconds are not whole.
  EXPECT_EQ(r->created_at, at(9, 15, 2, 250));
  EXPECT_EQ(r->duration_secs, 12.0);
  EXPECT_EQ(
      codec::to_json(*r).find(R"("created_at":"2025-03-01T09:15:02.250Z")") != std::string::npos,
      true);
  EXPECT_EQ(
      text_error<ListenRequest>(base + R"("Done"})"),
      "unknown variant `Done`, expected one of `waiting`, `recording`, `transcribing`, `done`, `cancelled`, `failed` at line 1 column 100");
  // The bad time is reported at its own position, before the missing keep field can be noticed at
  // the end of the object.
  EXPECT_EQ(text_error<ListenRequest>(R"({"id":"l1","created_at":"x"})"),
            "input contains invalid characters at line 1 column 27");
  EXPECT_EQ(text_error<ListenRequest>(R"({"id":"l1","state":"done"})"),
            "missing field `keep` at line 1 column 26");
  EXPECT_EQ(text_error<ListenRequest>(R"(["l1"])"),
            "invalid length 1, expected struct ListenRequest with 12 elements at line 1 column 6");
}

TEST(ListenRecords, ReplyAndRequestsAhead) {
  auto bare = codec::from_json<ListenReply>(R"({"ok":false,"error":"no such request"})");
  ASSERT_TRUE(bare);
  // A failed reply may leave out both the request and the count, which then reads as zero. An
  // explicit null count is refused below.
  EXPECT_EQ(bare->request, std::nullopt);
  EXPECT_EQ(bare->ahead, 0u);
  EXPECT_EQ(text_error<ListenReply>(R"({"error":"x"})"), "missing field `ok` at line 1 column 13");
  EXPECT_EQ(text_error<ListenReply>(R"({"ok":true,"ahead":null})"),
            "invalid type: null, expected u64 at line 1 column 23");

  auto request = [](std::string id, int minute, ListenState state) {
    ListenRequest r;
    r.id = std::move(id);
    r.created_at = at(10, minute, 0);
    r.state = state;
    return r;
  };
  const std::vector<ListenRequest> all = {
      request("a", 1, ListenState::Done),      request("b", 2, ListenState::Recording),
      request("c", 3, ListenState::Waiting),   request("d", 3, ListenState::Transcribing),
      request("e", 4, ListenState::Cancelled), request("f", 5, ListenState::Waiting)};
  // The earlier request a is done, so nothing is ahead of b.
  EXPECT_EQ(requests_ahead(all, all[1]), 0u);
  // The request d stands after c in the list and still counts, so position in the list does not
  // decide.
  EXPECT_EQ(requests_ahead(all, all[2]), 2u);  // b, and d of the same instant
  // Ahead of f are b, c and d. The finished a and the cancelled e are left out.
  EXPECT_EQ(requests_ahead(all, all[5]), 3u);
}

}  // namespace
}  // namespace qm::listen_records
