/*
 * Prepares a temporary vault for each test: a saved configuration, a server built from it, and an
 * index filled with four known rows. Tests pass JSON text to call(), which parses it and hands it
 * to mcp_server::call_tool, then read the outcome through the helpers. An outcome holds either a
 * ToolResult, which may itself be marked as an error, or an RpcError, so is_error() and
 * rpc_message() speak of different failures. call() and sql() use the `server` member, so they
 * work only after SetUp() has filled it.
 */
#include "mcp_fixture.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include "cli/mcp_commands.hpp"
#include "codec/codec.hpp"
#include "registry/index.hpp"
#include "utils/config_service.hpp"

namespace qm::test {

namespace {

// Four items: two photos, a voice memo and a video, of two identities.
constexpr const char* kRows[] = {
    "INSERT INTO registry_items (file_path, item_type, captured_at, status, visual_status, caption, people, locality, country, latitude, longitude, device_make, device_model, identity_id, albums, ocr_text, file_mtime) VALUES ('Registry/me/photos/beach.md', 'photo', 1717243200, 'done', 'done', 'Sunset over the beach', 'Anna, Bo', 'Stockholm', 'Sweden', 59.3293, 18.0686, 'Apple', 'iPhone 12 Pro', 'me', 'Summer', 'EXIT 12', 1000)",
    "INSERT INTO registry_items (file_path, item_type, captured_at, status, visual_status, caption, people, location_name, locality, country, latitude, longitude, device_make, device_model, identity_id, file_mtime) VALUES ('Registry/me/photos/cafe.md', 'photo', 1704063600, 'done', 'pending', 'Coffee with a limited edition mug', 'Bo,,O''Brien', 'Home', 'Täby', 'Sweden', 59.4439, 18.0687, 'Canon', 'EOS R6', 'me', 1000)",
    "INSERT INTO registry_items (file_path, item_type, captured_at, status, audio_status, transcription, identity_id, file_mtime) VALUES ('Registry/me/voice/walk.md', 'voice_memo', 1714550400, NULL, 'failed', 'Talked about Anna''s birthday party', 'me', CAST(strftime('%s', 'now') AS INTEGER))",
    "INSERT INTO registry_items (file_path, item_type, captured_at, status, visual_status, transcription, identity_id, file_mtime) VALUES ('Registry/work/media/clip.md', 'video', 1706832000, 'done', 'not_applicable', 'sunset again by the sea', 'work', 1000)",
};

}  // namespace

void McpFixture::SetUp() {
  TempEnvTest::SetUp();
  vault = root() / "vault";
  std::filesystem::create_directories(vault / "Registry");
  AppConfig config;
  config.quillmere_path = vault.string();
  // build_mcp_server() takes no arguments, so the configuration must be saved before it runs. A
  // failed ASSERT in SetUp() makes GoogleTest skip the test's body.
  ASSERT_TRUE(config_service::save_config(config));
  auto built = cli::build_mcp_server();
  ASSERT_TRUE(built) << built.error().display();
  server = std::move(*built);
  // The tools' own answers; the rescan asked before some listings has a test of its own.
  server.rescan_voice_memos = nullptr;
  // The vault's daemon, never the installed app's, serves the photo tools here.
  server.photo_library_daemon = nullptr;
  {
    // Opening the index has to come before the rows, because sql() opens the database without the
    // flag that would create it. The block closes this handle before sql() makes its own
    // connection.
    auto index = registry::open(server.registry_dir, server.registry_path);
    ASSERT_TRUE(index) << index.error().display();
  }
  for (const char* row : kRows)
    sql(row);
  // 'rebuild' tells SQLite's full-text table to index its content again, so that text search finds
  // the rows just inserted.
  sql("INSERT INTO registry_fts(registry_fts) VALUES('rebuild')");
}

// A failed ASSERT leaves only this function: the test goes on with the former identity and is
// reported as failed.
void McpFixture::use_identity(const std::string& id) {
  auto config = config_service::load_config();
  ASSERT_TRUE(config) << config.error().display();
  config->active_identity_id = id;
  ASSERT_TRUE(config_service::save_config(*config));
}

void McpFixture::sql(const std::string& text) {
  // Each statement gets its own short connection, which waits up to 5000 ms if another one holds a
  // lock.
  SQLite::Database db(server.registry_path.string(), SQLite::OPEN_READWRITE, 5000);
  db.exec(text);
}

ToolOutcome McpFixture::call(std::string_view tool, std::string_view arguments) {
  // Without text `args` stays null, which is a different input from "{}". Text that does not parse
  // fails the test, but the call is still made with null.
  nlohmann::json args;
  if (!arguments.empty()) {
    auto parsed = codec::parse_json_value(arguments);
    EXPECT_TRUE(parsed) << arguments;
    if (parsed) args = *parsed;
  }
  return mcp_server::call_tool(server, tool, args);
}

std::string McpFixture::text(const ToolOutcome& outcome) {
  if (auto* error = std::get_if<RpcError>(&outcome)) {
    ADD_FAILURE() << "protocol error " << error->code << ": " << error->message;
    return {};
  }
  std::string out;
  for (const auto& item : std::get<ToolResult>(outcome).content) {
    // The separator depends on the text gathered so far, not on the item's position: "a" and "b"
    // give "a\n--\nb", while "" and "b" give just "b".
    if (!out.empty()) out += "\n--\n";
    out += item.text;
  }
  return out;
}

// An RpcError gives false here, just as a successful result does. text() records a failure for it,
// so the two together tell the cases apart.
bool McpFixture::is_error(const ToolOutcome& outcome) {
  auto* result = std::get_if<ToolResult>(&outcome);
  return result && result->is_error;
}

std::string McpFixture::rpc_message(const ToolOutcome& outcome) {
  auto* error = std::get_if<RpcError>(&outcome);
  return error ? error->message : std::string();
}

std::pair<int, std::string> McpFixture::rpc_error(const ToolOutcome& outcome) {
  auto* error = std::get_if<RpcError>(&outcome);
  // The placeholder pair lets a comparison with an expected error fail with a readable message,
  // where std::get would throw.
  if (error == nullptr) return {0, "a tool result"};
  return {error->code, error->message};
}

// This is a new server on the same paths, not a copy: what SetUp() changed on `server` afterwards
// is not carried over.
McpServer McpFixture::every_group_server() const {
  return mcp_server::new_server(server.registry_path, server.registry_dir, server.config_path, server.log_path,
                                mcp_server::ToolFilter::EveryGroup);
}

}  // namespace qm::test
