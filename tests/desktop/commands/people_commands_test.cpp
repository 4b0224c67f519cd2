// The People screen's commands through the command table: which views are
// refused before anything is sent, the requests the daemon receives, the
// labels and question words added to the map, and the daemon's refusals.

#include <gtest/gtest.h>

#include "daemon_link/daemon_start.hpp"
#include "desktop/commands_fixture.hpp"
#include "desktop/fake_daemon.hpp"
#include "daemon_link/supervised_daemon.hpp"
#include "support/test_env.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::error_text;

// Checks both sides of the People commands: what the caller gets back, and the requests the daemon
// saw, in order. A test hands FakeDaemon its replies for each route, starts it on the vault, sends
// commands through call() and then reads received() for paths, queries and bodies. Replies must be
// set for each route a test expects to reach, and several replies on one route are used up in
// turn. The last test swaps the fake for the real daemon, to show that both agree on the fields.
class PeopleCommands : public test::CommandsTest {
 protected:
  void configure_locale(const std::string& locale) {
    write_file(vault_ / ".quillmere/config.json", nlohmann::json{{"locale", locale}}.dump());
  }
};

TEST_F(PeopleCommands, AViewThatIsNotOneOfTheThreeIsRefusedAndNothingIsSent) {
  test::FakeDaemon daemon;
  daemon.answer_post("/life/map/sync", {R"({"written":1})"});
  daemon.answer_get("/life/map/view", {R"({"ok":true})"});
  daemon.start(vault_);
  // The map kind lists "stages" and "board" as well; the command asks for neither.
  for (const char* view : {"Map", "stages", "board", "", " map"})
    EXPECT_EQ(error_text(call("qm_life_map", {{"view", view}, {"sync", true}})),
              std::string(view) + " is not a view of the life map")
        << view;
  // Each call asked for a sync, so a view checked too late would have left a sync request here.
  // Note that " map" is refused too: the name is not trimmed.
  EXPECT_TRUE(daemon.received().empty());
}

TEST_F(PeopleCommands, TheMapSyncsFirstWhenAskedAndSendsTheLocaleAndTheFocusEncoded) {
  configure_locale("sv-SE");
  test::FakeDaemon daemon;
  daemon.answer_post("/life/map/sync", {R"({"written":3})"});
  // This one reply serves all three view requests below. Its "views" value is a dummy that the
  // command must replace with its own list.
  daemon.answer_get("/life/map/view", {R"({"ok":true,"people":2,"svg":"<svg/>","views":"old"})"});
  daemon.start(vault_);
  const auto map = answer(call("qm_life_map", {{"view", "network"}, {"focus", "north side/å"}, {"sync", true}}));
  // An empty focus and none at all ask for the same view.
  answer(call("qm_life_map", {{"view", "lifelines"}, {"focus", ""}, {"sync", false}}));
  answer(call("qm_life_map", {{"view", "map"}, {"focus", nullptr}, {"sync", false}}));
  const auto got = daemon.received();
  // The first call makes two requests, the sync and then the view; the other two calls make one
  // each.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].path, "/life/map/sync");
  EXPECT_EQ(got[0].body, "{}");
  EXPECT_EQ(got[1].path, "/life/map/view");
  // The focus is percent-encoded byte by byte: the space is %20, the slash %2F, and å, two bytes
  // in UTF-8, is %C3%A5.
  EXPECT_EQ(got[1].query, "view=network&locale=sv-SE&focus=north%20side%2F%C3%A5");
  // With an empty focus the parameter is left out altogether, not sent with no value.
  EXPECT_EQ(got[2].query, "view=lifelines&locale=sv-SE");
  EXPECT_EQ(got[3].query, "view=map&locale=sv-SE");

  EXPECT_EQ(map["svg"], "<svg/>");
  EXPECT_EQ(map["people"], 2);
  // All five kinds are labelled for the page, including the two that this command refuses as a
  // view.
  EXPECT_EQ(map["views"], nlohmann::json::parse(R"([{"key":"map","label":"People"},{"key":"stages","label":"Closeness"},
      {"key":"network","label":"Connections"},{"key":"lifelines","label":"Timeline"},{"key":"board","label":"Notes"}])"));
  // No Swedish catalog: the English words, placeholders left for the page.
  const auto& words = map["words"];
  // Three words are checked by their exact text and the other seven only for being present and not
  // empty, which makes ten.
  ASSERT_EQ(words.size(), 10u);
  EXPECT_EQ(words["who_title"], "Who is {name} to you?");
  EXPECT_EQ(words["in_months"], "In your months: {months}");
  EXPECT_EQ(words["acquaintance"], "Someone I met");
  for (const char* key : {"empty", "who_words", "family", "close", "friend", "colleague", "neighbour"})
    EXPECT_TRUE(words[key].is_string() && !words[key].get<std::string>().empty()) << key;
}

TEST_F(PeopleCommands, WithNoLocaleConfiguredTheMapIsAskedForInEnglish) {
  test::FakeDaemon daemon;
  daemon.answer_get("/life/map/view", {R"({"ok":true})"});
  daemon.start(vault_);
  answer(call("qm_life_map", {{"view", "map"}, {"sync", false}}));
  ASSERT_EQ(daemon.received().size(), 1u);
  // A locale is always sent in this request, and a payload with no focus key is accepted like a
  // null one.
  EXPECT_EQ(daemon.received()[0].query, "view=map&locale=en");
}

TEST_F(PeopleCommands, APersonAndTheirWordsGoAsTypedAndTheDaemonsRefusalIsTheFailure) {
  test::FakeDaemon daemon;
  // One reply for each of the three person calls below, in that order.
  daemon.answer_get("/life/map/person", {R"({"ok":true,"name":"Ana","ring":"Friends","log":[],"months":["2024-03"]})",
                                         R"({"ok":false,"error":"the life map is not built yet"})", R"({"ok":false})"});
  daemon.answer_post("/life/map/say", {R"({"ok":true})", R"({"ok":false,"error":"not a person on the map"})"});
  daemon.start(vault_);
  EXPECT_EQ(answer(call("qm_life_person", {{"slug", "ana b/c"}}))["name"], "Ana");
  // The empty slug is sent on, not refused here; the daemon's own error text becomes the command's
  // failure.
  EXPECT_EQ(error_text(call("qm_life_person", {{"slug", ""}})), "the life map is not built yet");
  // A refusal that gives no reason gets a stock message.
  EXPECT_EQ(error_text(call("qm_life_person", {{"slug", "ana"}})), "the daemon refused");
  // Success carries no value, so the raw answer is the text null.
  EXPECT_EQ(call("qm_life_say", {{"slug", "ana"}, {"who", "friend"}, {"words", " met at school "}}), std::string("null"));
  EXPECT_EQ(error_text(call("qm_life_say", {{"slug", "ghost"}, {"who", "family"}, {"words", ""}})),
            "not a person on the map");
  const auto got = daemon.received();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].query, "slug=ana%20b%2Fc");
  EXPECT_EQ(got[1].query, "slug=");
  // got[3] is the first say, after the three person requests. The spaces around the words arrive
  // untouched.
  EXPECT_EQ(nlohmann::json::parse(got[3].body),
            (nlohmann::json{{"slug", "ana"}, {"who", "friend"}, {"words", " met at school "}}));
  // Empty words are sent as an empty string; the key is not dropped.
  EXPECT_EQ(nlohmann::json::parse(got[4].body)["words"], "");
}

TEST_F(PeopleCommands, AFailedSyncOrViewFailsTheMap) {
  test::FakeDaemon daemon;
  // A sync the daemon could not write carries no "ok": the view is still asked for.
  daemon.answer_post("/life/map/sync", {R"({"error":"disk full"})", "not json"});
  daemon.answer_get("/life/map/view", {R"({"ok":true,"people":0})", R"({"ok":false,"error":"no map words"})", "[]"});
  daemon.start(vault_);
  EXPECT_EQ(answer(call("qm_life_map", {{"view", "map"}, {"sync", true}}))["people"], 0);
  // This sync reply is not JSON, which does fail the command, unlike the error object before it.
  EXPECT_NE(error_text(call("qm_life_map", {{"view", "map"}, {"sync", true}})), "<no error>");
  // Two requests from the first call and one from the second, which stopped at its sync.
  EXPECT_EQ(daemon.received().size(), 3u) << "a sync that fails fetches no view";
  EXPECT_EQ(error_text(call("qm_life_map", {{"view", "map"}, {"sync", false}})), "no map words");
  // An empty list is valid JSON but not a map object, so it gets its own message.
  EXPECT_EQ(error_text(call("qm_life_map", {{"view", "map"}, {"sync", false}})), "the daemon answered no life map");
}

// The routes and their fields as the real daemon takes them, on a vault
// whose map (built by the sync) holds nobody.
TEST_F(PeopleCommands, TheCommandsWorkAgainstTheRealDaemon) {
  // Names the daemon program to run through the environment for the length of this test.
  test::ScopedEnv chosen("TALLYHAND_DAEMON", QM_DAEMON_BIN);
  fs::create_directories(vault_ / ".quillmere");
  auto started = daemon_start::start_or_adopt_daemon(held_, vault_, {240, std::chrono::milliseconds(250), {}});
  // Without a running daemon the checks below would mean nothing, so the test ends here with the
  // start's own error.
  ASSERT_TRUE(started) << started.error().display();
  const auto map = answer(call("qm_life_map", {{"view", "network"}, {"focus", "nobody here"}, {"sync", true}}));
  EXPECT_EQ(map["ok"], true);
  // A focus that matches nobody is no error: the map still comes back, with no people on it.
  EXPECT_EQ(map["people"], 0);
  EXPECT_EQ(map["views"].size(), 5u);
  EXPECT_EQ(error_text(call("qm_life_person", {{"slug", "ana"}})), "ana is not on the map");
  const std::string said = error_text(call("qm_life_say", {{"slug", "ana"}, {"who", "friend"}, {"words", "x"}}));
  EXPECT_NE(said, "<no error>");
  // A complaint about a missing field would mean that the command and the daemon disagree on the
  // body. Being refused for having no record shows that the fields were read.
  EXPECT_EQ(said.find("missing field"), std::string::npos) << said;
  EXPECT_EQ(said, "ana has no record yet");
  // Stops the daemon that the start above left in held_, so that it does not run on after the
  // test.
  supervised_daemon::stop_owned_daemon(held_);
}

}  // namespace
}  // namespace qm
