// The MCP server as a client sees it: the handshake and the tool list
// (golden snapshot), parameter errors, and the session on the real program's
// standard streams.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "codec/codec.hpp"
#include "mcp/cli_bridge.hpp"
#include "mcp/mcp_session.hpp"
#include "mcp/param_schema.hpp"
#include "mcp/tool_descriptions.hpp"
#include "mcp/tool_params_core.hpp"
#include "mcp/tool_params_life_archive.hpp"
#include "mcp_fixture.hpp"
#include "utils/process.hpp"

namespace qm::test {
namespace {

using ProtocolTest = McpFixture;

const std::filesystem::path kGolden =
    std::filesystem::path(QM_FIXTURES_DIR) / "mcp" / "initialize_and_tools.json";

// Compares the handshake and the tool list, written as one pretty-printed document, with the
// stored file. The checks after the comparison also run when the snapshot is being rewritten, so
// they catch a mistake that an accepted snapshot would hide.
TEST_F(ProtocolTest, InitializeAndToolListMatchTheSnapshot) {
  auto session = cli_bridge::ToolSession::start_with(server);
  ASSERT_TRUE(session) << session.error().display();
  auto init =
      (*session)->request("initialize", {{"protocolVersion", "2025-03-26"},
                                         {"capabilities", nlohmann::json::object()},
                                         {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
  ASSERT_TRUE(init);
  auto tools = (*session)->request("tools/list", nlohmann::json::object());
  ASSERT_TRUE(tools);
  nlohmann::json snapshot = {{"initialize", *init}, {"tools/list", *tools}};
  std::string got = codec::write_json_value(snapshot, codec::JsonStyle::Pretty) + "\n";
  if (std::getenv("QM_WRITE_GOLDEN") != nullptr) {
    std::filesystem::create_directories(kGolden.parent_path());
    // The file is written before it is compared, so an accepting run passes the comparison below.
    // Binary mode keeps the newlines as they are on each platform.
    std::ofstream(kGolden, std::ios::binary) << got;
  }
  EXPECT_EQ(got, read_file(kGolden))
      << "rerun with QM_WRITE_GOLDEN=1 to accept a deliberate change";

  // What the snapshot must hold, independent of it.
  EXPECT_EQ((*init)["capabilities"], nlohmann::json({{"tools", nlohmann::json::object()}}));
  const auto& list = (*tools)["tools"];
  std::vector<std::string> names;
  for (const auto& tool : list) {
    // An exact count means that a key added to the listed tools fails here even if the snapshot
    // was accepted with it.
    EXPECT_EQ(tool.size(), 3u);
    names.push_back(tool["name"].get<std::string>());
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(names.size(), 71u);
  // These tools must stay out of the list. ToolGroupsAndFiltering checks for two of them that
  // calling them by name is refused as well.
  for (auto removed : {"zel_map", "week_ahead_calendar", "open_review", "submit_bug_report"})
    EXPECT_EQ(std::find(names.begin(), names.end(), removed), names.end()) << removed;
}

TEST(ToolCatalogue, EveryToolIsDescribedAndItsSchemaMatchesTheSnapshot) {
  // The catalogue has 83 entries against the 71 that tools/list shows, because it also holds tools
  // that the server does not offer.
  auto all = mcp_server::catalogue();
  ASSERT_EQ(all.size(), 83u);
  std::size_t with_schema = 0;
  for (const auto& tool : all) {
    EXPECT_FALSE(tool["description"].get<std::string>().empty()) << tool["name"];
    // contains() gives a bool, which adds 0 or 1, so the sum equals the catalogue's size only if
    // no tool lacks its schema.
    with_schema += tool.contains("inputSchema");
  }
  EXPECT_EQ(with_schema, 83u);
  // Every paragraph of the data file describes a catalogued tool, once: a
  // misspelt heading would leave its tool without a description.
  std::vector<std::string> catalogued;
  for (const auto& tool : all)
    catalogued.push_back(tool["name"].get<std::string>());
  const auto described = tool_descriptions::described_tools();
  EXPECT_EQ(described.size(), all.size());
  for (auto name : described)
    EXPECT_NE(std::find(catalogued.begin(), catalogued.end(), name), catalogued.end()) << name;
  const auto golden = kGolden.parent_path() / "catalogue.json";
  std::string got = codec::write_json_value(all, codec::JsonStyle::Pretty) + "\n";
  if (std::getenv("QM_WRITE_GOLDEN") != nullptr) std::ofstream(golden, std::ios::binary) << got;
  EXPECT_EQ(got, read_file(golden)) << "rerun with QM_WRITE_GOLDEN=1 to accept a deliberate change";
}

// tool_group() knows a tool whether or not it is offered, and gives Uncatalogued for an empty or
// unknown name. Calling is stricter: week_ahead_calendar has a group, yet its answer is the same
// "tool not found" that no_such_tool gets.
TEST_F(ProtocolTest, ToolGroupsAndFiltering) {
  using mcp_server::ToolGroup;
  EXPECT_EQ(mcp_server::tool_group("query_assets"), ToolGroup::Core);
  EXPECT_EQ(mcp_server::tool_group("list_people_entities"), ToolGroup::LifeArchive);
  EXPECT_EQ(mcp_server::tool_group("week_ahead_calendar"), ToolGroup::Workstreams);
  EXPECT_EQ(mcp_server::tool_group("zel_companies"), ToolGroup::Maps);
  EXPECT_EQ(mcp_server::tool_group(""), ToolGroup::Uncatalogued);
  EXPECT_EQ(mcp_server::tool_group("no_such_tool"), ToolGroup::Uncatalogued);
  for (auto name : {"zel_map", "week_ahead_calendar", "no_such_tool"}) {
    SCOPED_TRACE(name);
    auto out = call(name, R"({"month": "2024-05"})");
    ASSERT_TRUE(std::holds_alternative<RpcError>(out));
    EXPECT_EQ(std::get<RpcError>(out).code, kRpcInvalidParams);
    EXPECT_EQ(rpc_message(out), "tool not found");
  }
}

TEST_F(ProtocolTest, ParameterErrors) {
  struct Case {
    const char* tool;
    const char* arguments;
    const char* message;
  };
  // A value of the wrong kind is an "invalid type", a number of the right kind outside the range
  // an "invalid value": 4294967296 is one more than the largest u32. Nothing is converted, so "10"
  // and "true" are refused as strings. The case {"limit": "x"} also lacks `query`, but the wrong
  // type is what gets reported. Absent arguments and "{}" give the same message.
  const Case cases[] = {
      {"get_asset", "", "missing field `search`"},
      {"get_asset", "{}", "missing field `search`"},
      {"get_asset", R"({"search": null})", "invalid type: null, expected a string"},
      {"search_ocr", R"({"query": "x", "limit": "10"})",
       "invalid type: string \"10\", expected u32"},
      {"search_ocr", R"({"query": "x", "limit": -1})", "invalid value: integer `-1`, expected u32"},
      {"search_ocr", R"({"query": "x", "limit": 2.5})",
       "invalid type: floating point `2.5`, expected u32"},
      {"search_ocr", R"({"query": "x", "limit": 4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"search_ocr", R"({"limit": "x"})", "invalid type: string \"x\", expected u32"},
      {"query_assets", R"({"has_location": "true"})",
       "invalid type: string \"true\", expected a boolean"},
      {"create_identity", R"({"id": 5, "display_name": "x"})",
       "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    auto out = call(c.tool, c.arguments);
    ASSERT_TRUE(std::holds_alternative<RpcError>(out)) << c.tool << " " << c.arguments;
    const auto& error = std::get<RpcError>(out);
    EXPECT_EQ(error.code, kRpcInvalidParams);
    // The cases hold only the end of the message. The prefix is added here because it is the same
    // for each tool.
    EXPECT_EQ(error.message, std::string("failed to deserialize parameters: ") + c.message)
        << c.tool << " " << c.arguments;
    EXPECT_FALSE(error.data);
  }
  // Null reads as absent; an unknown key is ignored; an integer reads as a double.
  EXPECT_FALSE(is_error(call("search_ocr", R"({"query": "x", "limit": null, "other": 1})")));
  auto params = codec::from_value<QueryAssetsParams>(nlohmann::json{{"latitude", 59}});
  ASSERT_TRUE(params);
  EXPECT_EQ(params->latitude, 59.0);
  EXPECT_TRUE(codec::from_value<VaultSyncParams>(nlohmann::json{{"anything", 1}}));
  // `edl` is kept as plain JSON: the array comes back unchanged, with no check of its form at this
  // stage.
  auto film = codec::from_value<RenderFilmParams>(nlohmann::json{{"edl", {1, 2}}});
  ASSERT_TRUE(film);
  EXPECT_EQ(film->edl, nlohmann::json({1, 2}));
}

// Lines of a scripted session with the real program.
std::vector<nlohmann::json> answers(const std::string& stdout_text) {
  std::vector<nlohmann::json> out;
  std::istringstream in(stdout_text);
  // The protocol puts one message on each line, so a log line that strays onto standard output
  // fails the parse below and is shown.
  for (std::string line; std::getline(in, line);) {
    auto value = codec::parse_json_value(line);
    EXPECT_TRUE(value) << "not a protocol message on stdout: " << line;
    if (value) out.push_back(*value);
  }
  return out;
}

// The pointer leads into `all` and is valid only while that vector is left alone; null means that
// the request got no answer. contains() goes first because operator[] on a const object needs the
// key. Only numeric ids match, not the null id of a parse error or the string "five".
const nlohmann::json* answer_to(const std::vector<nlohmann::json>& all, int id) {
  for (const auto& a : all)
    if (a.contains("id") && a["id"] == id) return &a;
  return nullptr;
}

// The whole script goes to the program's input at once, so the order of the answers is not relied
// on and each one is looked up by its id. One session covers cancelling, unsupported requests, a
// broken line and a string id, and must still end with exit code 0.
TEST_F(ProtocolTest, SessionOnStandardStreams) {
  std::string script =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      // A slow call (no daemon answers for five seconds), cancelled at once.
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"vault_sync","arguments":{}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2,"reason":"test"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"ping"})"
      "\n"
      R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})"
      "\n"
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"get_stats","arguments":{},"task":{"ttl":5}}})"
      "\n"
      "not json\n"
      R"({"jsonrpc":"2.0","id":"five","method":"tools/call","params":{"name":"get_stats"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"get_asset","arguments":{}}})"
      "\n";
  process::RunOptions options;
  options.stdin_data = script;
  // The limit ends the run if the program hangs instead of leaving when its input closes.
  options.time_limit = std::chrono::seconds(60);
  auto run = process::run(QM_DAEMON_BIN, {"mcp-server"}, options);
  ASSERT_TRUE(run) << run.error().display();
  EXPECT_EQ(run->status.code, 0) << run->stderr_text;
  auto all = answers(run->stdout_text);
  ASSERT_TRUE(answer_to(all, 1));
  EXPECT_EQ((*answer_to(all, 1))["result"]["serverInfo"]["name"], "quillmere");
  // Request 2 would otherwise wait for a daemon and then fail. After the cancellation, even an
  // error answer to it would be wrong.
  EXPECT_FALSE(answer_to(all, 2)) << "a cancelled call is not answered";
  EXPECT_EQ((*answer_to(all, 3))["result"], nlohmann::json::object());
  EXPECT_EQ((*answer_to(all, 4))["result"], nlohmann::json({{"resources", nlohmann::json::array()}}));
  // The same tool succeeds for the id "five". It is the `task` member in the parameters that makes
  // the server refuse this call.
  EXPECT_EQ((*answer_to(all, 7))["error"],
            nlohmann::json({{"code", kRpcInternalError}, {"message", "Task processing not implemented"}}));
  // The line "not json" has no id that could be returned, so its answer carries null. The null
  // test comes first because successful answers have no `error` key, which operator[] on a const
  // object would need.
  bool parse_error = false;
  for (const auto& a : all)
    parse_error |= a["id"].is_null() && a["error"]["code"] == kRpcParseError;
  EXPECT_TRUE(parse_error);
  // answer_to() takes integers, so the string id is searched for by hand. It must come back as a
  // string, and the call must succeed although it has no `arguments`.
  const nlohmann::json* five = nullptr;
  for (const auto& a : all)
    if (a["id"] == "five") five = &a;
  ASSERT_TRUE(five);
  EXPECT_EQ((*five)["result"]["isError"], false);
  EXPECT_EQ(
      (*answer_to(all, 6))["error"],
      nlohmann::json({{"code", kRpcInvalidParams},
                      {"message", "failed to deserialize parameters: missing field `search`"}}));
}

// Input that ends before the handshake is a failure with exit code 1, whereas the session above
// ends normally once it has been initialized. Standard output must stay empty, as it carries
// protocol messages only; the reason goes to standard error.
TEST_F(ProtocolTest, InputClosedBeforeInitializationIsAnError) {
  process::RunOptions options;
  options.stdin_data = "";
  auto run = process::run(QM_DAEMON_BIN, {"mcp-server"}, options);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status.code, 1);
  EXPECT_EQ(run->stdout_text, "");
  EXPECT_NE(
      run->stderr_text.find("Error: MCP server error: connection closed before initialization"),
      std::string::npos)
      << run->stderr_text;
}

}  // namespace
}  // namespace qm::test

namespace qm::test {
namespace {

TEST(McpRequestHandling, PlainMethodsAndTheClientsVersion) {
  // No vault is prepared for these paths, since the answers checked here depend on the method and
  // its parameters and not on stored data.
  const McpServer server = mcp_server::new_server("index", "Registry", "config.json", "log");
  // nullopt means that plain_answer() has no ready answer for the method. A feature can be split
  // between the two: prompts/list gives an empty list, while prompts/get gives nullopt.
  const std::vector<std::pair<std::string, std::optional<nlohmann::json>>> cases = {
      {"ping", nlohmann::json::object()},
      {"completion/complete", nlohmann::json({{"completion", {{"values", nlohmann::json::array()}}}})},
      {"prompts/list", nlohmann::json({{"prompts", nlohmann::json::array()}})},
      {"resources/templates/list", nlohmann::json({{"resourceTemplates", nlohmann::json::array()}})},
      {"prompts/get", std::nullopt},
      {"logging/setLevel", std::nullopt},
      {"tasks/list", std::nullopt},
      {"foo/bar", std::nullopt},
  };
  for (const auto& [method, answer] : cases) EXPECT_EQ(mcp_session::plain_answer(server, method), answer) << method;
  // The client's version is returned when it is accepted, as with 2024-11-05. A later version, a
  // value that is not a string and a missing key all lead to 2025-03-26 instead of an error.
  auto version = [&](nlohmann::json params) {
    return mcp_session::initialize_answer(server, params)["protocolVersion"].get<std::string>();
  };
  EXPECT_EQ(version({{"protocolVersion", "2024-11-05"}}), "2024-11-05");
  EXPECT_EQ(version({{"protocolVersion", "2025-06-18"}}), "2025-03-26");
  EXPECT_EQ(version({{"protocolVersion", 5}}), "2025-03-26");
  EXPECT_EQ(version(nlohmann::json::object()), "2025-03-26");
}

}  // namespace
}  // namespace qm::test
