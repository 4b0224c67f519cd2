// The Sessions screen's commands that reach past the window, through the
// dispatch table: exact answers and refusals, against a stand-in daemon, a
// stand-in model server and stand-in terminal and browser programs.

#include <sys/stat.h>

#include <fstream>
#include <latch>

#include <gtest/gtest.h>

#include "desktop/stand_in_daemon.hpp"
#include "vault_reads/general_settings.hpp"
#include "models/app_config.hpp"
#include "integrations/speech_model_files.hpp"
#include "utils/user_dirs.hpp"

namespace qm::test {
namespace {

// Drives the commands by name through call() and reads the outcome with answer(), which gives the
// JSON result, or error_text(), which gives the failure's message. Tests that need the daemon
// register routes on server_ and then call serve(); a command sent before that finds no daemon.
// Route handlers capture the test's locals by reference, so a test changes the next reply by
// assigning to a string and counts requests in an int. Programs that a command launches are seen
// only through the argument files they leave, which is why those checks poll.
class MachineCommands : public StandInDaemonTest {
 protected:
  /// A program of this name first on PATH that writes its arguments, one a
  /// line, to <name>.args beside it.
  fs::path stand_in_program(std::string_view name) {
    // Both the script and its output live under root(), and the script finds its own folder from
    // $0, so the launching command's working directory does not matter.
    const fs::path bin = root() / "bin";
    fs::create_directories(bin);
    const fs::path program = bin / std::string(name);
    // The arguments go to a .tmp file that is then renamed, so a test polling for the .args file
    // never reads a half-written one.
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$0.args.tmp\"\nmv \"$0.args.tmp\" \"$0.args\"\n";
    ::chmod(program.c_str(), 0755);
    // PATH is extended once per test, as further programs land in the same bin folder. The
    // override sits in a member so that it outlives this call.
    if (!path_) path_.emplace("PATH", bin.string() + ":" + std::getenv("PATH"));
    // This is the path of the argument file, not of the program. It does not exist until the
    // program has run, so its existence is the sign of a launch.
    return program.string() + ".args";
  }
  /// Writes the vault's config.json.
  void config(const std::string& text) { write_file(vault_ / ".quillmere" / "config.json", text); }
  std::string config_text() { return read_file(vault_ / ".quillmere" / "config.json"); }
  std::optional<ScopedEnv> path_;
};

TEST_F(MachineCommands, StartCloseAsksTheDaemonForThePeriodsCloseRunAndAnswersItsReply) {
  // Nothing has been served yet, so the command stops at the missing port file.
  EXPECT_EQ(error_text(call("start_close", {{"period", "2026-03"}})), "no daemon port file — is the daemon running?");
  std::vector<std::string> bodies;
  server_.Post("/dreamer/trigger", [&](const httplib::Request& req, httplib::Response& res) {
    bodies.push_back(req.body);
    // A refusal from the daemon is still an answer here: the command succeeds and hands the text
    // on, rather than failing.
    res.set_content(R"({"ok":false,"error":"a round runs"})", "application/json");
  });
  serve();
  // The answer is a JSON string holding the daemon's reply as text, not a parsed object. The
  // padding around the books name is there to be trimmed.
  EXPECT_EQ(answer(call("start_close", {{"period", "2026-03"}, {"books", "  acme  "}})),
            R"({"ok":false,"error":"a round runs"})");
  (void)call("start_close", {{"period", "2026-03"}, {"books", "  "}});
  (void)call("start_close", {{"period", "2026-03"}, {"books", nullptr}});
  // Stops the test before the indexing below if a request went missing.
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(bodies[0]), (nlohmann::json{{"cadence", "period-close"}, {"period", "2026-03"}, {"books", "acme"}}));
  // A blank books name and a null one both leave the key out of the body; neither is sent as an
  // empty string.
  for (int i : {1, 2}) EXPECT_EQ(nlohmann::json::parse(bodies[i]), (nlohmann::json{{"cadence", "period-close"}, {"period", "2026-03"}}));
}

TEST_F(MachineCommands, SigningOutNamesWhatWentWrongAndOpensTheLogoutPageForClaudeOnly) {
  // With no daemon the engine cannot be learned, and the command reports that as an ok:false
  // answer, not as a failed command.
  EXPECT_EQ(answer(call("claude_sign_out", nlohmann::json::object())),
            (nlohmann::json{{"ok", false}, {"error", "Could not establish the AI account"}}));
  // Both replies are reassigned between calls to play a different engine or a different sign-out
  // result.
  std::string engine = R"({"engine":"gemini"})";
  std::string sign_out = R"({"ok":true,"signed_out":true})";
  int sign_outs = 0;
  server_.Get("/agent/account", [&](const httplib::Request&, httplib::Response& res) { res.set_content(engine, "application/json"); });
  server_.Post("/agent/sign-out", [&](const httplib::Request&, httplib::Response& res) {
    ++sign_outs;
    res.set_content(sign_out, "application/json");
  });
  serve();
  const fs::path browser = stand_in_program("xdg-open");
  EXPECT_EQ(answer(call("claude_sign_out", nlohmann::json::object())), (nlohmann::json{{"ok", false}, {"error", "Unknown AI engine"}}));
  // An engine the command does not know is turned down before any sign-out request goes out.
  EXPECT_EQ(sign_outs, 0);
  engine = R"({"engine":"codex"})";
  EXPECT_EQ(answer(call("claude_sign_out", nlohmann::json::object())), nlohmann::json::parse(sign_out));
  EXPECT_FALSE(fs::exists(browser));
  engine = R"({"engine":"claude"})";
  // A reply that is not JSON becomes the error text itself. The browser page is still opened in
  // this case, as the checks below show.
  sign_out = "not json";
  EXPECT_EQ(answer(call("claude_sign_out", nlohmann::json::object())), (nlohmann::json{{"ok", false}, {"error", "not json"}}));
  // One request for codex and one for claude; the gemini call added none.
  EXPECT_EQ(sign_outs, 2);
  // The browser runs as its own process and may finish after the answer, so the test waits for its
  // file, for at most 20 seconds.
  ASSERT_TRUE(eventually([&] { return fs::exists(browser); }, std::chrono::seconds(20)));
  EXPECT_EQ(read_file(browser), "https://claude.ai/logout\n");
}

TEST_F(MachineCommands, ATerminalWindowAttachesExactlyToTheNamedSession) {
  // A name with a space is refused before any terminal is looked for, and the message quotes it.
  EXPECT_EQ(error_text(call("session_terminal", {{"name", "a b"}})), "not a session name: \"a b\"");
  const fs::path terminal = stand_in_program("x-terminal-emulator");
  ASSERT_TRUE(answer(call("session_terminal", {{"name", "qm-dreamer-weekly"}})).is_null());
  ASSERT_TRUE(eventually([&] { return fs::exists(terminal); }, std::chrono::seconds(20)));
  const std::string args = read_file(terminal);
  // Only the start and the end of the argument list are fixed; whatever stands between -e and tmux
  // is left open.
  EXPECT_TRUE(args.starts_with("-e\n")) << args;
  // The "=" before the name makes tmux match it exactly; without it, tmux would also accept a
  // session whose name merely begins that way. The -L option picks the server socket called
  // quillmere.
  EXPECT_TRUE(args.ends_with("tmux\n-L\nquillmere\nattach-session\n-t\n=qm-dreamer-weekly\n")) << args;
}

TEST_F(MachineCommands, RemovingTheSpeechModelSaysWhatItFreed) {
  EXPECT_EQ(answer(call("voice_model_remove", nlohmann::json::object())), "There was nothing to remove.");
  auto models = speech_model_files::models_dir();
  ASSERT_TRUE(models);
  // The subfolder makes sure that removal copes with more than plain files in the models folder.
  fs::create_directories(*models / "partial");
  // Sparse files: their sizes count, not their blocks.
  for (auto [name, size] : {std::pair{"ggml-large-v3-turbo.bin", 1'500'000'000ull}, std::pair{"ggml-tiny.bin", 75'000'000ull}}) {
    std::ofstream(*models / name);
    fs::resize_file(*models / name, size);
  }
  // 1,500,000,000 + 75,000,000 bytes is 1.575 decimal gigabytes, shown as 1.6. Counted in units of
  // 2^30 it would be about 1.47 and read 1.5.
  EXPECT_EQ(answer(call("voice_model_remove", nlohmann::json::object())),
            "Removed 1.6 GB. The next time you hold the mic it will download again.");
  EXPECT_FALSE(fs::exists(*models));
}

TEST_F(MachineCommands, GeneralSettingsFillTheirDefaultsAndSaveOnlyWhatIsTypedRight) {
  // A fresh vault, before the daemon wrote its config.json: the defaults.
  const auto fresh = answer(call("qm_general_settings", nlohmann::json::object()));
  EXPECT_EQ(fresh["backend"], "anthropic");
  EXPECT_EQ(fresh["whisper_model"], "large-v3-turbo");
  // A broken file is reported, unlike an absent one: showing defaults here would hide settings the
  // user still has.
  config("{not json");
  EXPECT_EQ(error_text(call("qm_general_settings", nlohmann::json::object())), "config.json could not be read");
  // Empty model names stand for "not set" and show their defaults, while a filled ollama_model
  // shows as stored. The key zeta is unknown to the settings and is there to test that a save
  // keeps it.
  config(R"({"zeta":1,"vlm_model":"","claude_ollama_model":"","ollama_model":"gpt-oss:20b","selected_assets":["voicememos"]})");
  const auto view = answer(call("qm_general_settings", nlohmann::json::object()));
  EXPECT_EQ(view["backend"], "anthropic");
  EXPECT_EQ(view["harness"], "claude");
  EXPECT_EQ(view["ollama_model"], "gpt-oss:20b");
  EXPECT_EQ(view["vlm_model"], "moondream:1.8b");
  EXPECT_EQ(view["whisper_model"], "large-v3-turbo");
  EXPECT_EQ(view["whisper_language"], "auto");
  EXPECT_EQ(view["transcribe_audio"], true);
  EXPECT_EQ(view["auto_delete"], false);
  EXPECT_TRUE(view["models"].is_null());  // no model server here

  int restarts = 0;
  server_.Post("/sidecar/vlm/restart", [&](const httplib::Request&, httplib::Response& res) {
    ++restarts;
    res.set_content("{}", "application/json");
  });
  serve();
  ASSERT_TRUE(answer(call("qm_general_save", {{"values", nlohmann::json::object()}})).is_null());
  // Saving no values rewrites the file with sorted keys and two-space indents, keeps zeta, and
  // adds no defaults: the empty vlm_model stays empty.
  EXPECT_EQ(config_text(), "{\n  \"claude_ollama_model\": \"\",\n  \"ollama_model\": \"gpt-oss:20b\",\n  \"selected_assets\": [\n    \"voicememos\"\n  ],\n  \"vlm_model\": \"\",\n  \"zeta\": 1\n}");
  // The default caption model is no change; a wrong type is not written.
  (void)call("qm_general_save", {{"values", {{"vlm_model", "moondream:1.8b"}, {"whisper_model", 3}, {"auto_delete", true}}}});
  // The stored name is empty, which already means moondream:1.8b, so choosing that model by name
  // needs no restart.
  EXPECT_EQ(restarts, 0);
  (void)call("qm_general_save", {{"values", {{"vlm_model", "llava:7b"}, {"transcribe_audio", false}}}});
  // llava:7b differs from the model in effect, so the vision sidecar is restarted once.
  EXPECT_EQ(restarts, 1);
  const auto saved = nlohmann::json::parse(config_text());
  EXPECT_EQ(saved["vlm_model"], "llava:7b");
  EXPECT_FALSE(saved.contains("whisper_model"));
  // The view calls this setting auto_delete, but the file stores it under a longer key.
  EXPECT_EQ(saved["auto_delete_recording_after_transcription"], true);
  // Saving the one switch writes a whole features object of ten entries, including capture
  // switches that no payload here named.
  EXPECT_EQ(saved["features"].size(), 10u);
  EXPECT_EQ(saved["features"]["transcribe_audio"], false);
  EXPECT_EQ(saved["features"]["capture_voice_memos"], true);
  EXPECT_EQ(saved["features"]["capture_photos"], false);
}

TEST_F(MachineCommands, SavingBeforeTheDaemonWroteItsConfigCreatesOneTheDaemonStartsFrom) {
  const nlohmann::json values = {{"whisper_model", "small"}, {"transcribe_audio", true}};
  // No vault folder at all: nothing is made out of nowhere.
  EXPECT_EQ(error_text(call("qm_general_save", {{"values", values}})), "Config write failed: No such file or directory");
  // Only the vault folder is made by hand; the save has to create .quillmere inside it.
  fs::create_directories(vault_);
  ASSERT_TRUE(answer(call("qm_general_save", {{"values", values}})).is_null());
  const fs::path file = vault_ / ".quillmere" / "config.json";
  // The new file is readable and writable by its owner alone. Masking with perms::all drops
  // special bits before the comparison.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The daemon reads it as its own record, kept in this vault.
  auto read = app_config::deserialize_app_config(std::string_view(config_text()));
  ASSERT_TRUE(read) << read.error().display();
  // The payload gave no path; the save fills in the vault's own so that the daemon can parse the
  // record.
  EXPECT_EQ(read->quillmere_path, vault_.string());
  EXPECT_TRUE(read->identities.empty());
  EXPECT_EQ(read->whisper_model, "small");
  ASSERT_TRUE(read->features);
  EXPECT_TRUE(read->features->transcribe_audio);
  EXPECT_FALSE(read->features->capture_photos);
  const auto view = answer(call("qm_general_settings", nlohmann::json::object()));
  EXPECT_EQ(view["whisper_model"], "small");
  EXPECT_EQ(view["transcribe_audio"], true);
  EXPECT_EQ(view["vlm_model"], app_config::default_vision_model());
}

TEST_F(MachineCommands, CommandsThatWaitOnTheDaemonLeaveTheWindowsThreadFree) {
  // Holds both routes' replies back until the test counts it down, so any command waiting on one
  // of them cannot settle early.
  std::latch release(1);
  server_.Get("/status", [&](const httplib::Request&, httplib::Response& res) {
    release.wait();
    res.set_content("{}", "application/json");
  });
  server_.Post("/dreamer/trigger", [&](const httplib::Request&, httplib::Response& res) {
    release.wait();
    res.set_content(R"({"ok":true})", "application/json");
  });
  serve();
  const std::pair<std::string_view, nlohmann::json> calls[] = {
      {"qm_dreamer_trigger", {{"cadence", "monthly"}}},
      {"stage", nlohmann::json::object()},
      {"screen_daemon_state", nlohmann::json::object()},
  };
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> settled;
  // These calls run on the test's own thread, which plays the window's. If handle() waited for the
  // daemon's reply, the loop would never reach the count_down below.
  for (const auto& [name, payload] : calls)
    handler_->handle(name, payload, [&, name = std::string(name)](command_handler::Settled answer) {
      std::lock_guard lock(mu);
      settled.push_back(answer ? name : name + ": " + answer.error().display());
      cv.notify_all();
    });
  // Every call has been handed over while the daemon has answered none.
  {
    // The inner block gives the lock back before the release, since callbacks need it to record
    // themselves.
    std::lock_guard lock(mu);
    EXPECT_TRUE(settled.empty());
  }
  release.count_down();
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return settled.size() == std::size(calls); });
  // The commands may settle in any order, so the names are sorted before comparing.
  std::sort(settled.begin(), settled.end());
  EXPECT_EQ(settled, (std::vector<std::string>{"qm_dreamer_trigger", "screen_daemon_state", "stage"}));
}

TEST_F(MachineCommands, APullIsFollowedLineByLineAndOnlyOneRunsAtATime) {
  EXPECT_EQ(error_text(call("qm_ollama_pull", {{"name", "  "}})), "no model name");
  // The model server is separate from the daemon's server_, which this test never starts.
  httplib::Server models;
  std::latch release(1);
  std::string pulled;
  models.Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"models":[{"name":"moondream:1.8b"},{"name":"gpt-oss:120b-cloud"},{"size":3}]})", "application/json");
  });
  models.Post("/api/pull", [&](const httplib::Request& req, httplib::Response& res) {
    pulled = req.body;
    // Keeps the first pull unfinished while the test tries a second one and reads the running
    // state.
    release.wait();
    // Four lines, one of them not JSON: the unreadable one is skipped and the pull goes on to
    // success.
    res.set_content("{\"status\":\"pulling manifest\"}\nnot json\n{\"status\":\"downloading\",\"total\":2000000000,\"completed\":500}\n{\"status\":\"success\"}\n",
                    "application/x-ndjson");
  });
  const int port = models.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { models.listen_after_bind(); });
  // The port file carries a space and a newline on purpose; the reader must accept both.
  write_file(user_dirs::app_cache_dir() / "ollama.port", fmt::format(" {}\n", port));
  config("{}");
  // The listing comes back sorted, and the entry with no name is left out.
  EXPECT_EQ(answer(call("qm_general_settings", nlohmann::json::object()))["models"],
            (nlohmann::json{"gpt-oss:120b-cloud", "moondream:1.8b"}));

  ASSERT_TRUE(answer(call("qm_ollama_pull", {{"name", " moondream:1.8b "}})).is_null());
  EXPECT_EQ(error_text(call("qm_ollama_pull", {{"name", "llava"}})), "a pull is already running");
  EXPECT_EQ(answer(call("qm_ollama_pull_status", nlohmann::json::object()))["running"], true);
  release.count_down();
  // Must follow the count_down, or it would wait for a reply that is still held back. Once it
  // returns, pulled is set and the status is final.
  general_settings::join_pull();
  EXPECT_EQ(nlohmann::json::parse(pulled), (nlohmann::json{{"name", "moondream:1.8b"}, {"stream", true}}));
  const auto status = answer(call("qm_ollama_pull_status", nlohmann::json::object()));
  EXPECT_EQ(status["name"], "moondream:1.8b");
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["done"], true);
  EXPECT_TRUE(status["error"].is_null());
  ASSERT_EQ(status["statuses"].size(), 3u);
  // Index 1 is the download line, as the skipped line took no place in the list.
  EXPECT_EQ(status["statuses"][1]["completed"], 500);
  // The listening thread only returns once the server is stopped, so the stop comes before the
  // join.
  models.stop();
  serving.join();
}

TEST_F(MachineCommands, TheObsidianPaneSeesAnUpdateWhenTheVersionsDiffer) {
  std::string status = R"({"installed":true,"plugin_dir":"/v/.obsidian/plugins/quillmere-ai","bundled_version":"1.2.0","installed_version":"1.1.0"})";
  int installs = 0;
  server_.Get("/obsidian/status", [&](const httplib::Request&, httplib::Response& res) { res.set_content(status, "application/json"); });
  server_.Post("/obsidian/install", [&](const httplib::Request&, httplib::Response& res) {
    ++installs;
    res.set_content(R"({"ok":false,"message":"","error":"read-only"})", "application/json");
  });
  serve();
  auto out = answer(call("qm_obsidian", {{"install", false}}));
  EXPECT_EQ(out["update_available"], true);
  // With install false no install request is sent, and the result is null.
  EXPECT_TRUE(out["result"].is_null());
  EXPECT_EQ(installs, 0);
  status = R"({"installed":false,"plugin_dir":"p","bundled_version":"1.2.0","installed_version":null})";
  out = answer(call("qm_obsidian", {{"install", true}}));
  EXPECT_EQ(installs, 1);
  // A null installed version differs from 1.2.0, yet nothing is installed, so there is no update
  // to offer.
  EXPECT_EQ(out["update_available"], false);
  // A refused install does not fail the command; the daemon's reply is carried inside result.
  EXPECT_EQ(out["result"]["error"], "read-only");
  // Position 0 means the message begins with these words: a string is not taken for a boolean.
  EXPECT_EQ(error_text(call("qm_obsidian", {{"install", "yes"}})).find("invalid args"), 0u);
}

}  // namespace
}  // namespace qm::test
