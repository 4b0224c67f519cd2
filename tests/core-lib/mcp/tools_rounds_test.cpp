// The round tools: wake-ups booked, listed and cancelled in the vault's
// wakeups folder; rounds started, notes typed in, transcriptions opened and
// captions asked for through a stand-in daemon; briefs handed to studios;
// and the period-close run header, send and sweep.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "fake_daemon.hpp"
#include "mcp_fixture.hpp"
#include "integrations/session_naming.hpp"
#include "integrations/tmux.hpp"
#include "utils/config_service.hpp"

namespace qm::test {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

using RoundToolsTest = McpFixture;

// Text that is not JSON becomes null here, so a bad answer shows up as a failed expectation and
// not as an exception from the parser.
json answer_of(const std::string& text) { return codec::parse_json_value(text).value_or(json()); }

TEST_F(RoundToolsTest, BooksListsAndCancelsWakeups) {
  // Leaving out the action books a wake-up; listing and cancelling name theirs.
  auto book = [&](const json& args) { return call("schedule_round", args.dump()); };
  // Values are normalised on the way in: the date is trimmed and, having no time, wakes at 09:00;
  // `Every Week` becomes weekly; the missing cadence becomes narrative.
  auto scheduled = book({{"at", " 2026-11-02 "}, {"instruction", " Look at May again. "}, {"repeat", "Every Week"}});
  const json wakeup = answer_of(text(scheduled))["scheduled"];
  EXPECT_EQ(wakeup["at"], "2026-11-02T09:00");
  EXPECT_EQ(wakeup["repeat"], "weekly");
  EXPECT_EQ(wakeup["cadence"], "narrative");
  EXPECT_EQ(wakeup["instruction"], "Look at May again.");
  // Kept for the cancellation at the end of the test.
  const std::string id = wakeup["id"].get<std::string>();
  EXPECT_TRUE(id.starts_with("w-") && id.ends_with("-1")) << id;
  // The comparison stops before created_at, which comes from the clock. The file keeps its own
  // field order, id first.
  const std::string file = read_file(vault / ".quillmere/wakeups" / (id + ".json"));
  EXPECT_EQ(file.substr(0, file.find("\"created_at\"")),
            fmt::format("{{\n  \"id\": \"{}\",\n  \"at\": \"2026-11-02T09:00\",\n  \"repeat\": \"weekly\",\n  \"cadence\": \"narrative\",\n  \"instruction\": \"Look at May again.\",\n  ", id));
  // The answer, unlike the file, has its keys in alphabetical order, so `at` comes first.
  EXPECT_TRUE(text(scheduled).starts_with("{\n  \"scheduled\": {\n    \"at\": ")) << text(scheduled);

  // A refused reason leaves the wake-up booked without one.
  EXPECT_EQ(rpc_message(book({{"at", "2026-11-03T07:15"}, {"instruction", "x"}, {"cadence", "Money_Round"}, {"reason", std::string(141, 'r')}})),
            "the reason is over 140 characters: one short line the person reads on Home");
  // 139 letters and a newline make 140 characters; the newline is trimmed and 139 are stored.
  auto with_reason = answer_of(text(book({{"at", "2026-11-01T07:15"}, {"instruction", "y"}, {"reason", std::string(139, 'r') + "\n"}})));
  EXPECT_EQ(with_reason["scheduled"]["reason"], std::string(139, 'r'));

  // The list is sorted by wake-up time: the one for 1 November was booked last and comes first.
  // The third entry is the booking whose reason was refused, with its cadence lowercased from
  // Money_Round.
  const json listed = answer_of(text(call("schedule_round", R"({"action": " list "})")))["wakeups"];
  // A fatal check, as the entries are indexed below.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["at"], "2026-11-01T07:15");
  EXPECT_EQ(listed[1]["at"], "2026-11-02T09:00");
  EXPECT_EQ(listed[2]["cadence"], "money_round");
  EXPECT_FALSE(listed[2].contains("reason"));

  // A set of arguments with the exact message that must refuse it.
  struct Case {
    json args;
    std::string refusal;
  };
  // The near misses matter most here: an action in capitals, a space where the T belongs, a time
  // with seconds, and an instruction one character over the limit. The bad time is quoted back
  // untrimmed, so the message for ` 2026-11-02 07:15` has two spaces. A map has to exist whether
  // or not the cadence is studio.
  const Case refused[] = {
      {{{"action", "LIST"}}, "`action: LIST` is add, list or cancel"},
      {{{"instruction", "x"}}, "`at` is the local time to wake up, e.g. 2026-11-02T09:00"},
      {{{"at", " 2026-11-02 07:15"}, {"instruction", "x"}}, "`at:  2026-11-02 07:15` is not a local time like 2026-11-02T09:00 (or a date, which wakes at 09:00)"},
      {{{"at", "2026-11-02T07:15:30"}, {"instruction", "x"}}, "`at: 2026-11-02T07:15:30` is not a local time like 2026-11-02T09:00 (or a date, which wakes at 09:00)"},
      {{{"at", "2026-11-02"}, {"instruction", "x"}, {"repeat", "fortnightly"}}, "`repeat: fortnightly` is once, daily, weekly or monthly"},
      {{{"at", "2026-11-02"}, {"instruction", "x"}, {"cadence", "hourly"}}, "`cadence: hourly` is not a round this app runs"},
      {{{"at", "2026-11-02"}, {"instruction", "x"}, {"cadence", "studio"}, {"map", "strategy"}}, "no map `strategy` in this vault"},
      {{{"at", "2026-11-02"}, {"instruction", "x"}, {"map", "strategy"}}, "no map `strategy` in this vault"},
      {{{"at", "2026-11-02"}, {"instruction", "x"}, {"cadence", "studio"}, {"map", "../strategy"}}, "no map `../strategy` in this vault"},
      {{{"at", "2026-11-02"}, {"instruction", "  "}}, "a wake-up needs the words the round wakes up to: what to do, and why"},
      {{{"at", "2026-11-02"}, {"instruction", std::string(2001, 'i')}}, "the instruction is over 2000 characters: write the detail into the vault and say where"},
      {{{"action", "cancel"}, {"id", " "}}, "`cancel` needs the wake-up's `id` (from `action: list`)"},
      {{{"action", "cancel"}, {"id", "w-nope"}}, "no wake-up `w-nope` on this computer"},
  };
  for (const auto& c : refused) {
    auto out = book(c.args);
    // Fatal, because std::get on the next line would throw if the call had succeeded.
    ASSERT_TRUE(std::holds_alternative<RpcError>(out)) << c.args;
    EXPECT_EQ(std::get<RpcError>(out).code, kRpcInvalidParams);
    EXPECT_EQ(rpc_message(out), c.refusal) << c.args;
  }
  // With the studio cadence the map names a studio, and a folder with a CHARTER.md is enough to
  // turn the refused `strategy` into an accepted one.
  fs::create_directories(vault / "Notes/quillmere/studios/strategy");
  write_file(vault / "Notes/quillmere/studios/strategy/CHARTER.md", "# Strategy\n");
  // 2000 characters is the last length accepted, against 2001 in the table above, and the cadence
  // is trimmed before it is matched.
  EXPECT_EQ(answer_of(text(book({{"at", "2026-11-02"}, {"instruction", std::string(2000, 'i')}, {"cadence", " studio"}, {"map", "strategy"}})))["scheduled"]["map"],
            "strategy");

  // The answer gives back the cancelled wake-up itself, not just a confirmation.
  auto cancelled = answer_of(text(call("schedule_round", json{{"action", "cancel"}, {"id", id}}.dump())));
  EXPECT_EQ(cancelled["cancelled"]["id"], id);
  EXPECT_FALSE(fs::exists(vault / ".quillmere/wakeups" / (id + ".json")));
  // Three were booked, the studio one made four and the cancellation took one away, so the refused
  // calls booked nothing.
  EXPECT_EQ(answer_of(text(call("schedule_round", R"({"action": "list"})")))["wakeups"].size(), 3u);
}

TEST_F(RoundToolsTest, RoundsAndHandOffsGoThroughTheDaemon) {
  EXPECT_TRUE(rpc_message(call("trigger_dreamer")).starts_with("No Quillmere daemon answered for this vault"));
  FakeDaemon daemon;
  // Path and body of each request, in order, for the single comparison at the end.
  std::vector<std::pair<std::string, std::string>> posted;
  int status = 200;
  std::string reply;
  // One handler serves the four paths. It reads status and reply by reference at request time, so
  // setting them changes the next answer without registering it again.
  daemon.server.Post(R"(/(dreamer/trigger|dreamer/message|transcriptions/open|vlm/caption-assets))",
                     [&](const httplib::Request& req, httplib::Response& res) {
                       posted.emplace_back(req.path, req.body);
                       res.status = status;
                       res.set_content(reply, "application/json");
                     });
  // With no message in the daemon's reply, the tool builds its own sentence and quotes the raw
  // reply.
  reply = R"({"ok":true})";
  EXPECT_EQ(text(call("trigger_dreamer", R"({"note": "  ", "map": " ", "period": " "})")),
            "Triggered dreamer cadence 'narrative'. Daemon: {\"ok\":true}");
  // When the daemon does send a message, that message is the whole answer.
  reply = R"({"ok":true,"message":"Dreamer session spawned: qm-dreamer-weekly-1"})";
  EXPECT_EQ(text(call("trigger_dreamer", R"({"cadence": "", "note": " hi ", "map": " m "})")), "Dreamer session spawned: qm-dreamer-weekly-1");
  // `ok: false` is a tool error with readable text, not a protocol error; compare the 500 further
  // down, which is one.
  reply = R"({"ok":false,"error":"consent pending"})";
  auto no = call("trigger_dreamer");
  EXPECT_TRUE(is_error(no));
  EXPECT_EQ(text(no), "consent pending");
  // A 200 reply that is not JSON is handed through as text for a trigger, but counts as not
  // delivered for a message.
  reply = "not json";
  EXPECT_EQ(text(call("trigger_dreamer")), "not json");
  EXPECT_EQ(text(call("send_dreamer_message", R"({"text": ""})")), "Not delivered: not json");
  reply = R"({"ok":false,"error":"empty text"})";
  EXPECT_EQ(text(call("send_dreamer_message", R"({"text": " ", "cadence": ""})")), "Not delivered: empty text");
  // The session name from the reply opens the sentence, with the raw reply after it.
  reply = R"({"ok":true,"session":"qm-dreamer-narrative-2"})";
  EXPECT_EQ(text(call("send_dreamer_message", R"({"text": "hello", "map": " a "})")),
            "Typed into qm-dreamer-narrative-2. Daemon: {\"ok\":true,\"session\":\"qm-dreamer-narrative-2\"}");
  // A status of 500 becomes a protocol error that names the status, the path and the body, for
  // triggers and captions alike.
  status = 500;
  reply = "boom";
  EXPECT_EQ(rpc_message(call("trigger_dreamer")), "Daemon returned 500 Internal Server Error for /dreamer/trigger: boom");
  EXPECT_EQ(rpc_message(call("request_captions", R"({"uuids": ["A"]})")),
            "Daemon returned 500 Internal Server Error for /vlm/caption-assets: boom");
  // The viewer's answer is read whatever its status.
  reply = R"({"ok":true,"request":{"files":[]}})";
  // The status is still 500, yet the answer counts as a success. With an empty file list, nothing
  // stands between `on` and the full stop.
  EXPECT_EQ(text(call("open_transcription", R"({"path": "Registry/me/voice/walk.md"})")), "The app opens its transcription viewer on .");
  status = 200;
  reply = R"({"ok":true,"request":{"files":["/v/walk.m4a"]}})";
  EXPECT_EQ(text(call("open_transcription", R"({"path": "walk.m4a"})")), "The app opens its transcription viewer on /v/walk.m4a.");
  // Without an error text in the reply, the tool supplies its own reason.
  reply = R"({"ok":false})";
  EXPECT_EQ(text(call("open_transcription", R"({"path": "x"})")), "Could not open the transcription: no answer from the daemon");
  reply = R"({"ok": true, "queued": 1, "missing": []})";
  // The reply keeps its spacing, so the tool passes the text on without parsing and printing it
  // again.
  EXPECT_EQ(text(call("request_captions", R"({"uuids": ["A", "B"]})")), reply);

  using Posted = std::pair<std::string, std::string>;
  // Shows which fields are cleaned before sending. For a trigger, a blank note or map is left out
  // and a filled one is trimmed, while a blank period goes as it is. An empty cadence is sent
  // empty; only a missing one becomes narrative. A message's text is not trimmed, and its cadence
  // is left out when not given.
  const std::vector<Posted> expected = {
      {"/dreamer/trigger", R"({"cadence":"narrative","period":" "})"},
      {"/dreamer/trigger", R"({"cadence":"","map":"m","note":"hi"})"},
      {"/dreamer/trigger", R"({"cadence":"narrative"})"},
      {"/dreamer/trigger", R"({"cadence":"narrative"})"},
      {"/dreamer/message", R"({"text":""})"},
      {"/dreamer/message", R"({"cadence":"","text":" "})"},
      {"/dreamer/message", R"({"map":"a","text":"hello"})"},
      {"/dreamer/trigger", R"({"cadence":"narrative"})"},
      {"/vlm/caption-assets", R"({"uuids":["A"]})"},
      {"/transcriptions/open", R"({"path":"Registry/me/voice/walk.md"})"},
      {"/transcriptions/open", R"({"path":"walk.m4a"})"},
      {"/transcriptions/open", R"({"path":"x"})"},
      {"/vlm/caption-assets", R"({"uuids":["A","B"]})"},
  };
  EXPECT_EQ(posted, expected);
}

TEST_F(RoundToolsTest, BriefsAStudioAndStartsItsSession) {
  auto brief = [&](const json& args) { return call("studio_brief", args.dump()); };
  // With no studios at all the refusal suggests asking the person; once some exist it lists them
  // instead.
  EXPECT_EQ(rpc_message(brief({{"studio", "films"}, {"title", "A"}, {"brief", "B"}})),
            "There is no studio `films`, and this vault has none yet. Ask the person whether to make one (`create_studio`).");
  const fs::path studios = vault / "Notes/quillmere/studios";
  // A studio is a folder with a CHARTER.md under studios; two are made so that the list in the
  // next refusal has something to join.
  fs::create_directories(studios / "films");
  write_file(studios / "films/CHARTER.md", "# Films\n");
  fs::create_directories(studios / "notes");
  write_file(studios / "notes/CHARTER.md", "# Notes\n");
  EXPECT_EQ(rpc_message(brief({{"studio", "film"}, {"title", "A"}, {"brief", "B"}})),
            "There is no studio `film`. This vault's studios: films, notes.");
  // A capital letter fails the check on the name's form, so this is a different refusal from the
  // one for an unknown studio.
  EXPECT_EQ(rpc_message(brief({{"studio", "Films"}, {"title", "A"}, {"brief", "B"}})), "`Films` is not a studio name");
  EXPECT_EQ(rpc_message(brief({{"studio", "films"}, {"title", " "}, {"brief", "B"}})),
            "A brief needs a `title` and its `brief` (the bet and next step, the reader, the message, the proof, what to make)");
  // The map is checked before anything is written, so this call leaves no brief in the queue, as
  // the count of one below confirms.
  EXPECT_EQ(rpc_message(brief({{"studio", "films"}, {"title", "A"}, {"brief", "B"}, {"map", "life"}})),
            "There is no map `life` (Notes/quillmere/maps/life/map.md).");

  // No daemon: the brief is written and the look-up's failure comes back.
  EXPECT_TRUE(rpc_message(brief({{"studio", " films "}, {"title", "May  film!"}, {"brief", " Cut it. "}, {"map", " "}, {"period", " 2026-05 "}, {"about", " "}}))
                  .starts_with("No Quillmere daemon answered"));
  // The file name holds the date, so the folder is read to find it.
  std::vector<fs::path> queue;
  for (const auto& entry : fs::directory_iterator(studios / "films/queue")) queue.push_back(entry.path());
  ASSERT_EQ(queue.size(), 1u);
  // The day is taken from the file name, its first ten characters, and not from the test's own
  // clock.
  const std::string day = queue[0].filename().string().substr(0, 10);
  // `May  film!` loses its mark and its double space on the way to may-film.
  EXPECT_EQ(queue[0].filename().string(), day + "-may-film.md");
  // The blank map and about leave no line behind, while period, title and brief are trimmed. The
  // heading keeps the exclamation mark that the file name drops.
  EXPECT_EQ(read_file(queue[0]), fmt::format("---\nrecord: brief\nstudio: films\nperiod: 2026-05\nfrom: a session\nstatus: open\ncreated: {}\n---\n# May film!\n\nCut it.\n", day));

  FakeDaemon daemon;
  std::string body, reply = R"({"ok":true,"message":"Started qm-studio-films"})";
  daemon.answer_posts("/dreamer/trigger", &reply, &body);
  // `May film` reduces to the same may-film as the first title, so the second brief of that day
  // gets -2 and does not overwrite the first.
  const std::string second = fmt::format("Notes/quillmere/studios/films/queue/{}-may-film-2.md", day);
  EXPECT_EQ(text(brief({{"studio", "films"}, {"title", "May film"}, {"brief", "Again"}})),
            fmt::format("Brief written: {}. Started qm-studio-films", second));
  // The studio travels in the map field with the cadence studio, and the note points to the file
  // written just before.
  EXPECT_EQ(answer_of(body), json({{"cadence", "studio"}, {"map", "films"},
                                   {"note", fmt::format("A new brief is in your queue: `{}`. Work it as your charter says.", second)}}));
  // Refused by the daemon, the brief still stays in the queue, so the error has to say where it is
  // as well as why no session started.
  reply = R"({"ok":false,"error":"consent pending"})";
  auto refused = brief({{"studio", "films"}, {"title", "May film"}, {"brief", "Third"}});
  EXPECT_TRUE(is_error(refused));
  EXPECT_EQ(text(refused), fmt::format("The brief is written (Notes/quillmere/studios/films/queue/{}-may-film-3.md), but the studio's session did not start: consent pending", day));
}

TEST_F(RoundToolsTest, PeriodCloseHeaderSendAndScope) {
  // No bookkeeping folder yet: an empty list, not an error.
  EXPECT_EQ(text(call("period_close_round_scope")), "[]");
  // Here start is only the opening of the refusal, since the full message may go on.
  struct Case {
    const char* status;
    const char* start;
  };
  // Each of these two states gets its own refusal: the first points to the tool that sets it, the
  // second cannot be set from a session.
  for (const Case c : {Case{"sent", "status:'sent' is set with period_close_mark_sent"}, Case{"done", "status:'done' is not settable from a session"}}) {
    auto out = call("period_close_set_phase", json{{"period", "2026-05"}, {"status", c.status}}.dump());
    EXPECT_EQ(std::get<RpcError>(out).code, kRpcInvalidParams);
    EXPECT_TRUE(rpc_message(out).starts_with(c.start)) << rpc_message(out);
  }
  // The status is checked before the run's folder is made, so a refused call leaves nothing on
  // disk.
  EXPECT_FALSE(fs::exists(vault / "Notes/bookkeeping/2026-05"));
  const fs::path run = vault / "Notes/bookkeeping/2026-05/run.md";
  // The first accepted call for a period creates its folder and run.md; no separate step opens a
  // run.
  EXPECT_EQ(text(call("period_close_set_phase", R"({"period": "2026-05", "phase": "collect", "status": "Sent"})")),
            fmt::format("period_close run '2026-05' updated ({})", run.string()));
  // rfind with position 0 tests for a prefix, which leaves out the path at the end of the message.
  EXPECT_EQ(text(call("period_close_set_phase", R"({"period": "2026-04", "status": "Done"})")).rfind("period_close run '2026-04' updated", 0), 0u);
  // A period that climbs out of the folder comes back as an error from the write step.
  EXPECT_EQ(rpc_message(call("period_close_set_phase", R"({"period": "../x"})")).rfind("write run.md: ", 0), 0u);
  // Sorted by period: 2026-04 comes first although its run was written second.
  EXPECT_EQ(text(call("period_close_round_scope")),
            "[\n  {\n    \"period\": \"2026-04\",\n    \"status\": \"Done\"\n  },\n  {\n    \"period\": \"2026-05\",\n    \"status\": \"Sent\"\n  }\n]");

  // Evidence of blanks counts as none, so a run cannot be marked sent without saying how that is
  // known.
  auto empty = call("period_close_mark_sent", R"({"period": "2026-05", "evidence": " "})");
  EXPECT_EQ(std::get<RpcError>(empty).code, kRpcInvalidParams);
  // Marking needs a run that already exists; unlike set_phase, it does not create one for 2026-03.
  EXPECT_EQ(rpc_message(call("period_close_mark_sent", R"({"period": "2026-03", "evidence": "> Sent.\nIn Sent at 10:02"})")).find("no run for period 2026-03"), 0u);
  // Blank books mean the unnamed set, whose periods lie directly under bookkeeping, so this
  // reaches the run made above.
  EXPECT_EQ(text(call("period_close_mark_sent", R"({"period": "2026-05", "books": " ", "evidence": "> Sent.\nIn Sent at 10:02"})")),
            fmt::format("period '2026-05' marked sent ({})", run.string()));
  EXPECT_NE(read_file(run).find("status: sent"), std::string::npos) << read_file(run);

  // A reason of blanks is stored as `user`, which the check on the saved config below relies on.
  EXPECT_EQ(text(call("set_favour_asks", R"({"enabled": false, "reason": "   "})")),
            "Favour asks are off, permanently, unless the user turns them back on.");
  // The config is loaded again after each call, so the checks see what was saved and not just what
  // the tool answered.
  auto config = config_service::load_config();
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->tallyhand_asks.silenced);
  EXPECT_EQ(config->tallyhand_asks.silenced_reason, "user");
  EXPECT_EQ(text(call("set_favour_asks", R"({"enabled": true})")), "Favour asks are back on.");
  EXPECT_FALSE(config_service::load_config()->tallyhand_asks.silenced);
}

TEST_F(RoundToolsTest, PeriodThreadRowsAndSets) {
  auto record = [&](const json& args) { return call("period_close_record", args.dump()); };
  // One correspondence file for each period, inside the period's folder.
  const fs::path thread = vault / "Notes/bookkeeping/2026-05/accountant-correspondence.md";
  // The kind is trimmed before the test for emptiness, so a single space is refused.
  EXPECT_EQ(rpc_message(record({{"period", "2026-05"}, {"kind", " "}, {"text", "x"}})), "kind and text must both be non-empty");
  // Kinds of question are matched with their case: `Payment` is unknown although payment is in the
  // list.
  EXPECT_EQ(rpc_message(record({{"period", "2026-05"}, {"kind", "q"}, {"text", "x"}, {"question_kind", "Payment"}})),
            "unknown kind \"Payment\" — expected one of login, judgment, setup, missing-doc, allocation, favour, payment, photos");
  EXPECT_EQ(std::get<RpcError>(record({{"period", "../2026-05"}, {"kind", "q"}, {"text", "x"}})).code, kRpcInvalidParams);
  // All three refusals above happen before the file is created.
  EXPECT_FALSE(fs::exists(thread));
  // The kind and text are trimmed, and a blank question_kind counts as not given, so the heading
  // is plain `decision`.
  EXPECT_EQ(text(record({{"period", "2026-05"}, {"kind", " decision "}, {"text", " Paid by card. "}, {"question_kind", " "}})),
            fmt::format("recorded 'decision' in period '2026-05' ({})", thread.string()));
  // A question kind is joined to the kind with a middle dot, in the answer and in the heading
  // alike.
  EXPECT_EQ(text(record({{"period", "2026-05"}, {"kind", "answer"}, {"text", "Yes"}, {"question_kind", "payment"}})),
            fmt::format("recorded 'answer · payment' in period '2026-05' ({})", thread.string()));
  // The title is written once and entries are appended under it in call order. Times come from the
  // clock, so only the text around them is checked.
  const std::string log = read_file(thread);
  EXPECT_TRUE(log.starts_with("# Accountant correspondence — 2026-05\n## decision · ")) << log;
  EXPECT_NE(log.find("\n\nPaid by card.\n## answer · payment · "), std::string::npos) << log;

  auto material = [&](const json& args) { return call("period_close_upsert_material", args.dump()); };
  const fs::path items = vault / "Notes/bookkeeping/2026-05/items";
  // The line_key becomes the file name under items, so writing the same key again would address
  // the same row.
  EXPECT_EQ(text(material({{"period", "2026-05"}, {"line_key", "bank-1"}, {"date", "2026-05-02"}, {"amount", 12.0}})),
            fmt::format("period_close material 'bank-1' written ({})", (items / "bank-1.md").string()));
  // 12.00 and 12.004 on the same date count as the same amount, so the match allows for
  // differences smaller than a cent. It only warns: the new row is written first, and the caller
  // decides which to keep.
  const std::string twin = text(material({{"period", "2026-05"}, {"line_key", "receipt-1"}, {"date", "2026-05-02"}, {"amount", 12.004}}));
  EXPECT_EQ(twin, fmt::format("period_close material 'receipt-1' written ({})\n⚠️ POSSIBLE DUPLICATE: bank-1 already has the same date + amount (receipt-1). One transaction = ONE row: if this is the same movement, keep whichever row is keyed on the bank transaction, move any receipt_path/photo_uuid onto it, and set the other to status:\"excluded\" with why \"consolidated into <line_key>\". Only leave both if they are genuinely two separate charges.",
                              (items / "receipt-1.md").string()));
  // The amount matches bank-1 but the date is a day later, and both must agree for a warning.
  EXPECT_EQ(text(material({{"period", "2026-05"}, {"line_key", "other"}, {"date", "2026-05-03"}, {"amount", 12.0}})).find("DUPLICATE"),
            std::string::npos);
  // Deliverables share the items folder with materials, so the kind line in the front matter is
  // what tells them apart.
  EXPECT_EQ(text(call("period_close_upsert_deliverable", R"({"period": "2026-05", "key": "bank", "label": "Bank statement", "sort_order": 1})")),
            fmt::format("period_close deliverable 'Bank statement' written ({})", (items / "bank.md").string()));
  const std::string deliverable = read_file(items / "bank.md");
  EXPECT_NE(deliverable.find("kind: deliverable"), std::string::npos) << deliverable;
  EXPECT_NE(deliverable.find("label: Bank statement"), std::string::npos) << deliverable;
  // An absolute path as the period is refused as a bad parameter, so the tool does not write
  // outside the bookkeeping folder.
  EXPECT_EQ(std::get<RpcError>(call("period_close_upsert_deliverable", R"({"period": "/etc", "key": "k", "label": "l"})")).code,
            kRpcInvalidParams);

  // The round's file lies beside the periods, not in one, as a round can span several.
  const fs::path round = vault / "Notes/bookkeeping/round.md";
  // Without arguments the call still creates the file, with its times and a fixed body.
  EXPECT_EQ(text(call("period_close_write_round")), fmt::format("round updated ({})", round.string()));
  const std::string first = read_file(round);
  EXPECT_TRUE(first.starts_with("---\nkind: period_close_round\nstarted_at: ")) << first;
  EXPECT_TRUE(first.ends_with("---\n\nRound state (managed by the period-close workflow).\n")) << first;
  // Edits the file as a person might: a destinations line added to the front matter and a
  // different body.
  write_file(round, first.substr(0, first.find("---\n\n")) + "destinations: here\n---\n\nhand-written\n");
  // Updates the existing file: destinations keeps the value already there although the call passes
  // x, status is added after it, and the body goes back to the fixed line.
  EXPECT_EQ(text(call("period_close_write_round", R"({"status": "running", "destinations": "x"})")), fmt::format("round updated ({})", round.string()));
  const std::string second = read_file(round);
  // The text before updated_at is unchanged, so started_at survives later writes and still tells
  // when the round began.
  EXPECT_EQ(second.substr(0, second.find("updated_at")), first.substr(0, first.find("updated_at")));
  EXPECT_NE(second.find("destinations: here\nstatus: running\n---\n\nRound state"), std::string::npos) << second;

  // No books folder yet. The period folders made above do not count as a named set.
  EXPECT_EQ(text(call("period_close_list_books")), "[]");
  write_file(vault / "Notes/bookkeeping/books/acme.md", "---\nname: Acme Oy\nslug: acme\nrecipient: the accountant\n---\n");
  EXPECT_EQ(text(call("period_close_list_books")),
            "[\n  {\n    \"slug\": \"acme\",\n    \"name\": \"Acme Oy\",\n    \"recipient\": \"the accountant\"\n  }\n]");
  // The same named set seen through the general tool, which also says where the files and the
  // unnamed set lie.
  EXPECT_EQ(answer_of(text(call("list_sets"))),
            json({{"files", "Notes/bookkeeping/books"}, {"kind", "bookkeeping"},
                  {"sets", json::array({{{"name", "Acme Oy"}, {"recipient", "the accountant"}, {"slug", "acme"}}})},
                  {"unnamed_set", "Notes/bookkeeping"}, {"unnamed_set_stays", false}}));
}

TEST_F(RoundToolsTest, CreatesSetsOfBooksAndPromotesTheFirst) {
  // The expected refusals show what the name was reduced to, which is what the rules are applied
  // to.
  struct Case {
    const char* name;
    const char* refusal;
  };
  // Each name fails at a different step: empty after trimming, nothing left for a folder name,
  // `Books` lowercased to the folder that holds the sets, and `2026-Q1` lowercased to something
  // that reads as a period. That last one matters because sets and periods are folders side by
  // side.
  const Case refused[] = {
      {"   ", "a set of books needs a name"},
      {" *** ", "*** does not reduce to a usable folder name"},
      {"Books", "books is reserved — pick another name"},
      {"2026-Q1", "2026-q1 looks like a period, which would collide with the period folders inside it"},
  };
  for (const auto& c : refused) {
    auto out = call("create_set", json{{"name", c.name}}.dump());
    EXPECT_EQ(std::get<RpcError>(out).code, kRpcInvalidParams) << c.name;
    EXPECT_EQ(rpc_message(out), c.refusal);
  }
  // The unnamed set's periods move into the first named set.
  write_file(vault / "Notes/bookkeeping/accountant.md", "---\nname: x\n---\nSame accountant, yearly.\n");
  // Gives the unnamed set one period to move.
  write_file(vault / "Notes/bookkeeping/2026-05/run.md", "---\nkind: period_close_run\n---\n");
  const fs::path books = vault / "Notes/bookkeeping/books";
  // Promotion happens before the new set is made: the old books become acme-oy, their period moves
  // under it, and then acme-holding is created. The blank recipient and prose count as not given.
  EXPECT_EQ(text(call("period_close_create_books", R"({"name": "Acme Holding", "recipient": " ", "prose": " ", "promote_existing_as": " Acme Oy "})")),
            fmt::format("promoted the existing books to {}; moved 1 existing period(s) under it: 2026-05; created {}",
                        (books / "acme-oy.md").string(), (books / "acme-holding.md").string()));
  // Only the name and slug remain, with no recipient line and no body.
  EXPECT_EQ(read_file(books / "acme-holding.md"), "---\nname: Acme Holding\nslug: acme-holding\n---\n");
  // The prose of accountant.md is carried over, but its name, x, gives way to the one passed in.
  EXPECT_EQ(read_file(books / "acme-oy.md"), "---\nname: Acme Oy\nslug: acme-oy\n---\n\nSame accountant, yearly.\n");
  EXPECT_TRUE(fs::exists(vault / "Notes/bookkeeping/acme-oy/2026-05/run.md"));
  // Named sets exist by now, so promote_existing_as has no effect and the answer speaks only of
  // the new file. In the slug the underscore stays, the capital is lowered and the space becomes a
  // hyphen.
  EXPECT_EQ(text(call("create_set", R"({"name": "My_shop 2", "recipient": " the bookkeeper ", "promote_existing_as": "Other"})")),
            fmt::format("created {}", (books / "my_shop-2.md").string()));
  EXPECT_EQ(read_file(books / "my_shop-2.md"), "---\nname: My_shop 2\nslug: my_shop-2\nrecipient: the bookkeeper\n---\n");
  const std::string before = read_file(books / "acme-oy.md");
  // `ACME oy` differs from the promoted name only in case, and the comparison is between slugs.
  EXPECT_EQ(rpc_message(call("create_set", R"({"name": "ACME oy"})")), "a set of books called \"acme-oy\" already exists");
  // The refused call must not rewrite the set that was there first.
  EXPECT_EQ(read_file(books / "acme-oy.md"), before);
}

TEST_F(RoundToolsTest, RoundStatusListsThisVaultsRoundsAndTheQueuedNotes) {
  // A private multiplexer server for this test.
  fs::create_directories(root() / "tmux");
  // tmux puts its socket under this folder, so the test's sessions and the final kill-server stay
  // away from a server the developer has running.
  ScopedEnv tmux_dir("TMUX_TMPDIR", (root() / "tmux").string());
  // Inside a tmux session TMUX names the outer server and would take precedence, so it is cleared
  // for the test.
  ScopedEnv no_outer("TMUX", std::nullopt);
  auto program = tmux::multiplexer_program();
  ASSERT_TRUE(program);
  // No session has started yet, so there is no tmux server to ask; that reads as no rounds and not
  // as an error.
  EXPECT_EQ(text(call("round_status")), "No rounds are running in this vault.");
  // A fixed start time makes the session names and the expected dates repeatable.
  const std::int64_t started = 1700000000;
  const std::string weekly = session_naming::session_name("dreamer-weekly", vault.string(), started);
  // What follows the double hyphen is the map, which the status prints as `films`.
  const std::string studio = session_naming::session_name("dreamer-studio--films", vault.string(), started);
  const std::string other = session_naming::session_name("dreamer-weekly", "/other/vault", started);
  ASSERT_TRUE(tmux::create_session(*program, weekly, vault));
  ASSERT_TRUE(tmux::create_session(*program, studio, vault));
  // Starts in this vault's folder but is named for another one, so it can be left out only by its
  // name and not by its working directory.
  ASSERT_TRUE(tmux::run(*program, {"new-session", "-d", "-s", other, "-c", vault.string()}));
  // The status prints local time, so the expected text is made with localtime_r and holds in
  // whatever zone the test runs. The 16 characters and the closing null fit easily.
  char local[32];
  const std::time_t t = started;
  std::tm tm{};
  std::strftime(local, sizeof local, "%Y-%m-%d %H:%M", ::localtime_r(&t, &tm));
  const std::string rounds = text(call("round_status"));
  // Three sessions are running and two are counted.
  EXPECT_NE(rounds.find("2 round(s) running:\n"), std::string::npos) << rounds;
  EXPECT_NE(rounds.find(fmt::format("- weekly · no map or period · started {} ({})", local, weekly)), std::string::npos) << rounds;
  EXPECT_NE(rounds.find(fmt::format("- studio · map `films` · started {} ({})", local, studio)), std::string::npos) << rounds;
  EXPECT_EQ(rounds.find(other), std::string::npos);

  FakeDaemon daemon;
  // The second queued entry lacks the expected fields and is skipped, so the count below is 1 and
  // the rest of the list still appears.
  daemon.server.Get("/dreamer/sessions", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ok":true,"queued_notes":[{"id":"n1","cadence":"weekly","note":"Look at May","queued_at":"2026-05-01T10:00:00Z","attempts":2,"last_error":"busy"},{"bad":1}]})",
                    "application/json");
  });
  // The queued notes are added after the same text as before, so a daemon that answers does not
  // change the rounds part.
  const std::string queued = text(call("round_status"));
  EXPECT_TRUE(queued.starts_with(rounds + "\n\n1 note(s) queued, typed in when their session can take them:\n")) << queued;
  // The line shows the number of attempts and the last error, so a reader can see why the note is
  // still waiting.
  EXPECT_TRUE(queued.ends_with("- weekly · no map · queued 2026-05-01T10:00:00Z, tried 2× (busy) · \"Look at May\"")) << queued;
  (void)tmux::run(*program, {"kill-server"});
}

}  // namespace
}  // namespace qm::test
