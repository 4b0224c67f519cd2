// The commands of Your life and of Your account and What it reads through
// the command table: what they refuse before anything is sent, what they
// send the daemon, and what they make of its answers.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/app_folders.hpp"
#include "codec/codec.hpp"
#include "desktop/commands_fixture.hpp"
#include "daemon_link/daemon_start.hpp"
#include "desktop/fake_daemon.hpp"
#include "daemon_link/supervised_daemon.hpp"
#include "support/test_env.hpp"
#include "registry/index.hpp"
#include "media_scheme/media_scheme.hpp"
#include "utils/file_text.hpp"
#include "utils/vault_paths.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::error_text;

// Adds nothing to the shared fixture; it gives these tests a suite name of their own. A test that
// needs a daemon makes its own.
class LifeAccountCommands : public test::CommandsTest {};

// No daemon runs here. A request that got as far as the daemon would answer with the missing port
// file, as the last two cases do, so any other refusal was decided beforehand.
TEST_F(LifeAccountCommands, RefusesWhatIsNotAPieceAMonthOrAStudioFileBeforeAskingTheDaemon) {
  // The month's folder and the file outside the studios both exist, so the refusals below rest on
  // where a path leads and not on something being absent.
  fs::create_directories(vault_ / "Media/studios/2024-03");
  write_file(vault_ / "Media/secret.txt", "x");
  // A month is four digits, a hyphen and two digits in range, so 2024-13 and 2024-3 both fail, and
  // a day is not a month. A life or an era is a known piece but cannot be triggered by itself.
  // Studio paths are judged after resolving the dots: Media/studios/../secret.txt leads out and is
  // refused, while a file properly inside that does not exist gets its own message.
  struct Case {
    const char* command;
    nlohmann::json args;
    std::string refusal;
  } cases[] = {
      {"qm_life_piece", {{"period", "yesterday"}}, "not a piece of a life: \"yesterday\""},
      {"qm_life_piece_back", {{"period", "2024-13"}}, "not a piece of a life: \"2024-13\""},
      {"qm_films", {{"period", "2024-3"}}, "not a month: \"2024-3\""},
      {"qm_story_save", {{"period", "2024-03-01"}, {"body", "x"}}, "not a month: \"2024-03-01\""},
      {"qm_dreamer_trigger", {{"cadence", "monthly"}, {"period", " life "}}, "life is written from the pieces inside it"},
      {"qm_dreamer_trigger", {{"cadence", "monthly"}, {"period", "era-2"}}, "era-2 is written from the pieces inside it"},
      {"qm_dreamer_trigger", {{"cadence", "monthly"}, {"period", " soon"}}, "not a piece of a life: \" soon\""},
      {"qm_film_reveal", {{"path", "Media/secret.txt"}}, "not a studio file"},
      {"qm_film_reveal", {{"path", "Media/studios/../secret.txt"}}, "not a studio file"},
      {"qm_film_reveal", {{"path", "Media/studios/.."}}, "not a studio file"},
      {"qm_film_reveal", {{"path", "Media/studios/2024-03/cut.mp4"}}, "Media/studios/2024-03/cut.mp4 is not there any more"},
      {"qm_identity_switch", {{"id", "sam"}}, "no identity `sam`"},
      {"qm_life_onthis", nlohmann::json::object(), "no daemon port file"},
      {"qm_trails", nlohmann::json::object(), "no daemon port file"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(call(c.command, c.args)), c.refusal) << c.command << " " << c.args;
}

TEST_F(LifeAccountCommands, APieceTheDaemonDoesNotKnowIsNullAndAKnownOneIsTheDaemonsAnswer) {
  test::FakeDaemon daemon;
  // Set on the server directly because the status has to depend on the period asked for, which a
  // fixed list of replies cannot express.
  daemon.server().Get("/life/pieces", [](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("period") != "2024-03") {
      res.status = 404;
      return;
    }
    res.set_content(R"({"piece":{"slug":"2024-03","kind":"month"},"story":"Spring.","children":[]})", "application/json");
  });
  daemon.start(vault_);
  // The daemon's 404 for a period becomes a null answer, so the page can tell an unknown piece
  // from a failure.
  EXPECT_EQ(call("qm_life_piece", {{"period", "2023-01"}}), std::string("null"));
  // The text is the daemon's own, key for key, with nothing added or reordered.
  EXPECT_EQ(call("qm_life_piece", {{"period", "2024-03"}}),
            std::string(R"({"piece":{"slug":"2024-03","kind":"month"},"story":"Spring.","children":[]})"));
  EXPECT_EQ(error_text(call("qm_life_piece_back", {{"period", "2024-03"}})).find("answered 404"), std::string::npos)
      << "a route that is missing is an error, not an unknown piece";
}

TEST_F(LifeAccountCommands, AWriteSendsThePieceTheNoteAndTheChosenEraAndShowsTheRefusal) {
  test::FakeDaemon daemon;
  // One reply for each trigger below: accepted, refused with a reason, and refused without one.
  daemon.answer_post("/dreamer/trigger", {R"({"ok":true,"started":"monthly"})", R"({"ok":false,"error":"a round runs"})",
                                          R"({"ok":false})"});
  daemon.start(vault_);
  // Has a seventh key, photos, which must not turn up in the request.
  nlohmann::json era = {{"slug", "era-1"}, {"name", "School"}, {"date_start", "2001-09-01"},
                        {"date_end", "2007-06-30"}, {"top_places", {"Leeds"}}, {"top_people", {"Ana"}}, {"photos", 3}};
  // The period and note go trimmed, a blank note not at all; an era's six
  // keys go, those it lacks as null.
  EXPECT_EQ(call("qm_dreamer_trigger", {{"cadence", "monthly"}, {"era", era}, {"period", " 2024-03 "},
                                        {"note", " Update March 2024\n"}, {"afterCaptions", true}}),
            std::string("null"));
  // Both sides are parsed first, so the order of the keys in the request does not matter here.
  EXPECT_EQ(nlohmann::json::parse(daemon.received().at(0).body),
            nlohmann::json::parse(
                R"({"cadence":"monthly","period":"2024-03","note":"Update March 2024","after_captions":true,)"
                R"("selected_era":{"slug":"era-1","name":"School","date_start":"2001-09-01",)"
                R"("date_end":"2007-06-30","top_places":["Leeds"],"top_people":["Ana"]}})"));
  // The daemon's reason is shown as it stands, without a prefix.
  EXPECT_EQ(error_text(call("qm_dreamer_trigger", {{"cadence", "monthly"}, {"era", {{"slug", "era-2"}}},
                                                   {"period", "2024-03"}, {"note", "  "}, {"afterCaptions", false}})),
            "a round runs");
  // Neither the blank note nor the false after_captions is sent; both keys are left out of the
  // request.
  EXPECT_EQ(nlohmann::json::parse(daemon.received().at(1).body),
            nlohmann::json::parse(R"({"cadence":"monthly","period":"2024-03","selected_era":{"slug":"era-2","name":null,)"
                                  R"("date_start":null,"date_end":null,"top_places":null,"top_people":null}})"));
  // A week is accepted as a period, and note and afterCaptions may be missing altogether. With no
  // reason from the daemon the command uses its own words.
  EXPECT_EQ(error_text(call("qm_dreamer_trigger", {{"cadence", "monthly"}, {"era", nullptr}, {"period", "2024-W05"}})),
            "Dreamer trigger failed");
  // A null era leaves the key out entirely, unlike a partial era, which is sent with nulls inside.
  EXPECT_FALSE(nlohmann::json::parse(daemon.received().at(2).body).contains("selected_era"));
}

TEST_F(LifeAccountCommands, FilmsAreServedByTheAppOnlyFromTheVaultsStudioFolder) {
  // The space in the name tests that the path survives being put into an address and read back.
  write_file(vault_ / "Media/studios/March cut.mp4", "film bytes");
  write_file(vault_ / "Media/studios/a.jpg", "\xff\xd8\xff");
  // This file really exists, so film b below can be turned away only because of where its path
  // leads.
  write_file(vault_ / "Media/secret.mp4", "not a film of ours");
  test::FakeDaemon daemon;
  // Four films, one of them usable: a is in the studio folder, b climbs out of it with two dots, c
  // names a file that is not there, and d has no path.
  daemon.answer_get("/life/films",
                    {R"({"making":false,"sets":[{"set":"s1","event":null,"films":[)"
                     R"({"id":"a","file_path":"Media/studios/March cut.mp4","poster_path":"Media/studios/a.jpg"},)"
                     R"({"id":"b","file_path":"Media/studios/../secret.mp4"},{"id":"c","file_path":"Media/studios/gone.mp4"},)"
                     R"({"id":"d"}]}]})",
                     R"({"ok":false,"error":"films are off"})"});
  daemon.start(vault_);
  auto films = answer(call("qm_films", {{"period", "2024-03"}}));
  EXPECT_EQ(daemon.received().at(0).query, "period=2024-03");
  const auto& cut = films["sets"][0]["films"][0];
  ASSERT_TRUE(cut["src"].is_string()) << cut;
  const std::string src = cut["src"];
  ASSERT_TRUE(src.starts_with("reviewmedia://localhost/")) << src;
  // Takes the address back through the scheme's own planning, as a request from the page would,
  // with no byte range; the whole file is therefore due, with status 200.
  const auto plan = media_scheme::plan(media_scheme::token_of(src), std::nullopt);
  EXPECT_EQ(plan.status, 200);
  EXPECT_EQ(plan.content_type, "video/mp4");
  EXPECT_EQ(plan.file.filename(), "March cut.mp4");
  // The poster is embedded in the answer as base64, unlike the film, which is only pointed to. The
  // three bytes FF D8 FF become /9j/.
  EXPECT_EQ(cut["poster_src"], "data:image/jpeg;base64,/9j/");
  // The unusable films stay in the list, so indexes keep their meaning; they just have no address
  // to play.
  for (int i : {1, 2, 3}) EXPECT_FALSE(films["sets"][0]["films"][i].contains("src")) << i;
  EXPECT_EQ(error_text(call("qm_films", {{"period", "2024-03"}})), "films are off");
}

// Covers the month before the daemon runs, its reading once written, and the saving of new text.
TEST_F(LifeAccountCommands, AMonthsOwnNoteIsShownWithoutItsTitleAndIsSavedBack) {
  // The name is worked out from the period alone, so the page has a heading even for a month
  // without a note.
  EXPECT_EQ(answer(call("qm_story_month", {{"period", "2024-03"}})),
            nlohmann::json::parse(R"({"period":"2024-03","name":"March 2024","written":false,"title":null,"body":null,)"
                                  R"("text":null,"edited":false,"people_line":null,"holds":null})"))
      << "no daemon: the month is not written yet";
  test::FakeDaemon daemon;
  // The body holds a title line, the prose and an archive section, and only the prose may reach
  // text. The second person has a role but no name, so the people line skips that entry.
  daemon.answer_get("/life/months/2024-03",
                    {R"({"body":"# March\n\nWe moved.\n\n## From the archive\n- 3 photos","title":"Moving",)"
                     R"("edited":true,"people":[{"name":"Ana","role":"sister"},{"role":"x"}]})"});
  // Echoes the request body inside its reply, which lets the check on the command's answer double
  // as a check on what was sent.
  daemon.server().Put("/life/months/2024-03", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(fmt::format(R"({{"saved":{}}})", req.body), "application/json");
  });
  daemon.start(vault_);
  auto month = answer(call("qm_story_month", {{"period", "2024-03"}}));
  EXPECT_EQ(month["written"], true);
  EXPECT_EQ(month["title"], "Moving");
  EXPECT_EQ(month["text"], "We moved.");
  EXPECT_EQ(month["edited"], true);
  EXPECT_EQ(month["people_line"], "Ana (sister)");
  EXPECT_EQ(call("qm_story_save", {{"period", "2024-03"}, {"body", "New text"}}),
            std::string(R"({"saved":{"body":"New text"}})"));
  // A period is one segment of the path: nothing of it reaches another route.
  EXPECT_EQ(answer(call("qm_story_month", {{"period", "../status"}}))["written"], false);
}

TEST_F(LifeAccountCommands, PhotosArePicturesThePageCanLoadAndThoseTheDaemonCannotShowAreLeftOut) {
  test::FakeDaemon daemon;
  // The route takes any single path segment as the photo's id and knows only p1, so each id is
  // looked up by its own request.
  daemon.server().Get(R"(/photos/([^/]+))", [](const httplib::Request& req, httplib::Response& res) {
    if (req.matches[1] != "p1") {
      res.status = 404;
      return;
    }
    // The length is given because the last byte is zero; without it the text would end after three
    // bytes.
    res.set_content(std::string("\xff\xd8\xff\x00", 4), "image/jpeg");
  });
  daemon.start(vault_);
  // An id asked for twice appears once, and the unknown one is dropped without failing the rest.
  // The fourth byte, zero, is what adds AA== after /9j/.
  EXPECT_EQ(call("qm_photo_srcs", {{"uuids", {"p1", "p2", "p1"}}}), std::string(R"({"p1":"data:image/jpeg;base64,/9j/AA=="})"));
}

// The cards are read from the vault's notes with no daemon running. Four are written, and the
// answered one must not appear.
TEST_F(LifeAccountCommands, TheOpenCardsComeLatestFirstWithTheirPlaceAndTheirAnswerBox) {
  const fs::path questions = vault_ / "Registry/me/questions";
  // The period has spaces around it and still counts as a place once trimmed. Each suggested
  // action is split at the bar, and only the part before the arrow is shown.
  write_file(questions / "a.md",
             "---\nslug: a\nquestion: Who is this?\nstatus: open\nkind: login\nperiod: \" 2024-05 \"\n"
             "asked_at: '2024-05-02T10:00:00Z'\nsuggested_actions: [Ana => it is Ana | Someone else]\n---\n");
  // The period 2024-5 lacks its zero, so it is no month and the card is unplaced. The asker's name
  // is in capitals to show that case does not matter for the label.
  write_file(questions / "b.md",
             "---\nslug: b\nquestion: Pay this?\nstatus: open\nkind: payment\nasked_by: ACCOUNTANT\nperiod: 2024-5\n"
             "asked_at: '2024-06-01T10:00:00Z'\ncopy: true\n---\n");
  write_file(questions / "c.md", "---\nslug: c\nquestion: Done?\nstatus: answered\n---\n");
  // No period and no asking time: such a card is unplaced and sorts after the dated ones.
  write_file(questions / "d.md", "---\nslug: d\nquestion: When?\nstatus: open\n---\n");
  auto r = answer(call("qm_questions", nlohmann::json::object()));
  // Stops the test here if a card is missing, as the lines below reach into the list by position.
  ASSERT_EQ(r["count"], 3);
  std::vector<std::string> order;
  for (const auto& card : r["cards"]) order.push_back(card["slug"]);
  // June comes before May, and the card without a date comes last.
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "d"}));
  const auto& b = r["cards"][0];
  EXPECT_EQ(b["triage_label"], "from your accountant");
  EXPECT_EQ(b["unplaced"], true);
  EXPECT_EQ(b["off_reasons"].size(), 7u);
  // The reasons offered depend on the card: this one begins with writing_ai and the next with
  // misunderstood.
  EXPECT_EQ(b["off_reasons"][0], "writing_ai");
  EXPECT_EQ(b["answer_placeholder"], "Answer — or hold to speak");
  const auto& a = r["cards"][1];
  EXPECT_EQ(a["triage_label"], "needs your PC");
  EXPECT_EQ(a["unplaced"], false) << a["period"];
  EXPECT_EQ(a["off_reasons"][0], "misunderstood");
  EXPECT_EQ(a["suggested_actions"], nlohmann::json::parse(R"(["Ana","Someone else"])"));
  EXPECT_EQ(a["answer_placeholder"], "Or tell me to look somewhere else…");
  EXPECT_EQ(a["send_label"], "Send");
  EXPECT_EQ(r["cards"][2]["unplaced"], true);
}

TEST_F(LifeAccountCommands, SwitchingTheIdentityKeepsTheRestOfTheConfigurationAndAsksForARescan) {
  // The locale is there to be kept: switching rewrites one field of this file and must leave the
  // rest alone.
  write_file(vault_ / ".quillmere/config.json",
             R"({"identities":[{"id":"me","display_name":"Me"},{"id":"demo","display_name":"Sam","demo_dataset_root":"/d"}],)"
             R"("active_identity_id":"me","locale":"en"})");
  // Read from the configuration before any daemon runs. The second identity counts as a demo,
  // being the one with a dataset root.
  EXPECT_EQ(answer(call("qm_identities", nlohmann::json::object())),
            nlohmann::json::parse(R"({"identities":[{"id":"me","name":"Me","demo":false},)"
                                  R"({"id":"demo","name":"Sam","demo":true}],"active":"me"})"));
  test::FakeDaemon daemon;
  daemon.answer_post("/photos/rescan", {R"({"ok":true})"});
  daemon.start(vault_);
  // The answer is the display name, not the id, as a quoted JSON string.
  EXPECT_EQ(call("qm_identity_switch", {{"id", "demo"}}), std::string(R"("Sam")"));
  auto config = codec::parse_json_value(file_text::read_all(vault_ / ".quillmere/config.json").value());
  ASSERT_TRUE(config);
  EXPECT_EQ((*config)["active_identity_id"], "demo");
  EXPECT_EQ((*config)["locale"], "en");
  // The switch sends the daemon exactly one request, the rescan.
  EXPECT_EQ(daemon.received().size(), 1u);
  EXPECT_EQ(error_text(call("qm_identity_switch", {{"id", "nobody"}})), "no identity `nobody`");
}

TEST_F(LifeAccountCommands, TheTrailsAndFoldersComeWithTheirWordsAndTheirActionsReachTheDaemon) {
  test::FakeDaemon daemon;
  // The second reply refuses without a reason, which brings out the general words "the daemon
  // refused".
  daemon.answer_get("/breadcrumbs/trails", {R"({"ok":true,"trails":[{"kind":"git","connect":"folder","sources":[]}]})",
                                            R"({"ok":false})"});
  daemon.answer_get("/media-folders", {R"({"folders":[{"path":"/p","chosen":true}]})"});
  // The route is written with a plain space, as the server sees the path after decoding. The
  // command has to encode the id for it to match.
  daemon.answer_post("/breadcrumbs/sources/s 1/toggle", {R"({"ok":true})"});
  daemon.answer_post("/breadcrumbs/sources", {R"({"ok":false,"error":"no such folder"})"});
  // The reply is a success but holds no words, and the command treats that as an error.
  daemon.answer_get("/breadcrumbs/trails/setup-note", {R"({"ok":true})"});
  daemon.start(vault_);
  auto trails = answer(call("qm_trails", nlohmann::json::object()));
  EXPECT_EQ(trails["words"]["trail_git_name"], "Code you wrote");
  EXPECT_EQ(trails["words"]["trails_title"], "Your trails");
  // The words sent along are chosen for the trails; the title of another screen is not among them.
  EXPECT_FALSE(trails["words"].contains("what_it_reads"));
  EXPECT_EQ(error_text(call("qm_trails", nlohmann::json::object())), "the daemon refused");
  auto folders = answer(call("qm_media_folders", nlohmann::json::object()));
  EXPECT_EQ(folders["title"], "Your folders");
  EXPECT_EQ(folders["add"], "Add a folder");
  EXPECT_EQ(folders["folders"][0]["path"], "/p");
  EXPECT_TRUE(call("qm_trail_toggle", {{"id", "s 1"}, {"enabled", false}}));
  EXPECT_EQ(error_text(call("qm_trail_add", {{"source", {{"label", "x"}}}})), "no such folder");
  EXPECT_EQ(error_text(call("qm_trail_setup", {{"kind", "whatsapp"}})), "no setup words for this trail");
  // The toggle is looked for by the end of its path, so other requests before or after it do not
  // matter.
  const auto sent = daemon.received();
  auto toggle = std::find_if(sent.begin(), sent.end(), [](const auto& r) { return r.path.ends_with("/toggle"); });
  ASSERT_NE(toggle, sent.end());
  EXPECT_EQ(toggle->body, R"({"enabled":false})");
  EXPECT_EQ(error_text(call("qm_pick_file", nlohmann::json::object())), "<no error>") << "a shell without a picker chooses nothing";
}

TEST_F(LifeAccountCommands, WhatItReadsCountsEachSourceAndHowMuchOfItIsRead) {
  // Without an index the list of sources is empty, and the call still succeeds.
  EXPECT_EQ(answer(call("qm_what_it_reads", nlohmann::json::object()))["sources"], nlohmann::json::array());
  const fs::path index_file = app_folders::vault_cache_dir(vault_) / vault_paths::kRegistryIndexFile;
  fs::create_directories(index_file.parent_path());
  auto index = registry::open(vault_ / "Registry", index_file);
  ASSERT_TRUE(index) << index.error().display();
  int n = 0;
  // Writes a note with the given front matter and puts it into the index. A failed assertion in
  // here leaves only the lambda, so the test carries on to the counts below.
  auto add = [&](std::string_view fields) {
    auto note = write_file(vault_ / "Registry/me" / fmt::format("n{}.md", n++), fmt::format("---\n{}\n---\n", fields));
    ASSERT_TRUE(registry::upsert_item(*index, note));
  };
  // Three items from one provider, which must be gathered into a single source: a described photo,
  // a photo still waiting, and a video.
  add("status: done\nmedia_type: photo\nvisual_status: done\nregistry_provider: icloud\ncaptured_at: '2019-05-01T10:00:00Z'");
  add("status: pending\nmedia_type: photo\nvisual_status: pending\nregistry_provider: icloud\ncaptured_at: '2024-05-01T10:00:00Z'");
  add("status: done\nmedia_type: video\nregistry_provider: icloud\ncaptured_at: '2020-05-01T10:00:00Z'");
  auto r = answer(call("qm_what_it_reads", nlohmann::json::object()));
  EXPECT_EQ(r["title"], "What it reads");
  ASSERT_EQ(r["sources"].size(), 1u) << r;
  EXPECT_EQ(r["sources"][0]["photos"], 2);
  // Only the photo whose visual status is done counts as described, so one of two.
  EXPECT_EQ(r["sources"][0]["photos_described"], 1);
  EXPECT_EQ(r["sources"][0]["videos"], 1);
  // The earliest of the three times, 2019-05-01 10:00 UTC, in seconds since 1970.
  EXPECT_EQ(r["sources"][0]["first"], 1556704800);
}

// The screens' commands against the real daemon, started as the app starts it.
TEST_F(LifeAccountCommands, YourLifeAndWhatItReadsWorkAgainstTheRealDaemon) {
  // Points the start-up code at the daemon binary named by the build, in place of whatever this
  // machine might otherwise offer.
  test::ScopedEnv chosen("TALLYHAND_DAEMON", QM_DAEMON_BIN);
  // The vault is given its settings folder before the daemon is started on it.
  fs::create_directories(vault_ / ".quillmere");
  auto started = daemon_start::start_or_adopt_daemon(held_, vault_, {240, std::chrono::milliseconds(250), {}});
  // Stops at once if the daemon did not start, since everything below would then fail for the same
  // reason.
  ASSERT_TRUE(started) << started.error().display();
  // Nothing has been put into this vault, yet a well-formed month is a known piece, with the
  // status "archive" and its year as parent.
  auto month = answer(call("qm_life_piece", {{"period", "2024-03"}}));
  EXPECT_EQ(month["piece"]["slug"], "2024-03");
  EXPECT_EQ(month["piece"]["kind"], "month");
  EXPECT_EQ(month["piece"]["status"], "archive");
  EXPECT_EQ(month["parent"], "2024");
  auto back = call("qm_life_piece_back", {{"period", "2024-03"}});
  EXPECT_TRUE(back) << error_text(back);
  EXPECT_TRUE(answer(call("qm_life_piece", {{"period", "life"}}))["piece"].is_object());
  EXPECT_TRUE(call("qm_life_onthis", nlohmann::json::object()));
  // The same answer as with no daemon at all: a month nobody has written is simply not written.
  EXPECT_EQ(answer(call("qm_story_month", {{"period", "2024-03"}}))["written"], false);
  EXPECT_TRUE(answer(call("qm_trails", nlohmann::json::object()))["trails"].is_array());
  EXPECT_TRUE(answer(call("qm_media_folders", nlohmann::json::object())).contains("folders"));
  auto films = answer(call("qm_films_setting", nlohmann::json::object()));
  EXPECT_TRUE(films["on"].is_boolean());
  EXPECT_EQ(films["title"], "Your films");
  // The checks above are of the kind that carries on after a failure, so a failed one still
  // reaches this stop and the daemon is not left running.
  supervised_daemon::stop_owned_daemon(held_);
}

}  // namespace
}  // namespace qm
