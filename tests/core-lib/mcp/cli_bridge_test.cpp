// The `tool` command: building arguments from words, the texts it prints, and
// the command end to end with the real program.

#include <gtest/gtest.h>

#include <fstream>

#include "codec/codec.hpp"
#include "mcp/cli_bridge.hpp"
#include "mcp_fixture.hpp"
#include "utils/process.hpp"

namespace qm::test {
namespace {

// A parse failure marks the test as failed and goes on with a null value. ASSERT_TRUE is not
// possible here, since it returns without a value and this function has one.
nlohmann::json json(std::string_view text) {
  auto v = codec::parse_json_value(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : nlohmann::json();
}

// A word is split at its first "=", so "a=b=c" gives a the value "b=c", and "=5" has an empty key.
// The schema decides about the value: text properties keep it as typed, so query=10 is "10", while
// others are read as JSON, so limit=10 is a number. What is not valid JSON, such as 007, falls
// back to text. Of repeated keys the last one wins.
TEST(ToolArguments, FromWords) {
  nlohmann::json schema = json(R"({"type": "object", "properties": {"query": {"type": "string"},
      "either": {"type": ["string", "null"]}, "limit": {"type": "integer"}, "flag": {"type": "boolean"}}})");
  struct Case {
    std::vector<std::string> words;
    const char* arguments;  // expected object, or the error text after "!"
  };
  // A word that opens with a brace or bracket after any blanks is taken as the whole JSON, which
  // must be an object with nothing after it. "-" stands for stdin when it is alone; next to other
  // words it is refused like any word without "=".
  const Case cases[] = {
      {{}, "{}"},
      {{"limit=10", "query=10", "either=10"}, R"({"either": "10", "limit": 10, "query": "10"})"},
      {{"flag=true", "x=null", "a=b=c", "=5", "q="},
       R"({"": 5, "a": "b=c", "flag": true, "q": "", "x": null})"},
      {{"limit=007", "other=hello"}, R"({"limit": "007", "other": "hello"})"},
      {{"a=1", "a=2"}, R"({"a": 2})"},
      {{"  {\"limit\": 3}"}, R"({"limit": 3})"},
      {{" [1]"},
       "!the argument must be a JSON object of arguments, e.g. {\"period\": \"2026-09\"}"},
      {{"{\"a\": 1} x"}, "!the argument is not valid JSON: …"},
      {{"{1}"}, "!the argument is not valid JSON: …"},
      {{"@"},
       "!`@` is not `key=value`. Pass arguments as key=value pairs, or write them as one JSON object to a file and pass `@<file>`."},
      {{"--file", "a", "b"},
       "!`--file` is not `key=value`. Pass arguments as key=value pairs, or write them as one JSON object to a file and pass `@<file>`."},
      {{"-", "a=1"},
       "!`-` is not `key=value`. Pass arguments as key=value pairs, or write them as one JSON object to a file and pass `@<file>`."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    auto got = cli_bridge::build_arguments(c.words, std::nullopt, schema);
    std::string want = c.arguments;
    if (want.starts_with("!")) {
      ASSERT_FALSE(got) << want;
      std::string text = want.substr(1);
      if (text.ends_with("…"))
        EXPECT_TRUE(got.error().display().starts_with(text.substr(0, text.size() - 3)))
            << got.error().display();
      else
        EXPECT_EQ(got.error().display(), text);
    } else {
      ASSERT_TRUE(got) << got.error().display();
      EXPECT_EQ(*got, json(want));
    }
  }
  // Blanks and line breaks around the object on stdin do no harm.
  EXPECT_EQ(*cli_bridge::build_arguments({"-"}, " \n{\"a\": 1}\n ", schema), json(R"({"a": 1})"));
  // Empty stdin is an error, not a call without arguments: whoever passes "-" has promised an
  // object. No words at all give "{}" instead.
  auto empty_stdin = cli_bridge::build_arguments({"-"}, "", schema);
  ASSERT_FALSE(empty_stdin);
  EXPECT_TRUE(empty_stdin.error().display().starts_with("stdin is not valid JSON: "));
  auto array = cli_bridge::build_arguments({"{\"a\":1}"}, std::nullopt, schema);
  EXPECT_TRUE(array);
  // The second argument names the source of the text and becomes the start of the error message.
  auto not_object = cli_bridge::parse_arguments_object("[1]", "the argument");
  EXPECT_EQ(not_object.error().display(),
            "the argument must be a JSON object of arguments, e.g. {\"period\": \"2026-09\"}");
}

// A file has to hold a complete JSON object, so no schema is needed and a null one will do. Blank
// lines around the object are allowed.
TEST(ToolArguments, FromFiles) {
  TempDir dir;
  auto file = dir.path() / "args.json";
  std::ofstream(file) << "\n\n{\"limit\": 2}\n\n";
  EXPECT_EQ(*cli_bridge::build_arguments({"@" + file.string()}, std::nullopt, nullptr),
            json(R"({"limit": 2})"));
  EXPECT_EQ(*cli_bridge::build_arguments({"-f", file.string()}, std::nullopt, nullptr),
            json(R"({"limit": 2})"));
  auto missing =
      cli_bridge::build_arguments({"@" + (dir.path() / "none").string()}, std::nullopt, nullptr);
  ASSERT_FALSE(missing);
  // The test compares up to the colon, because the reason after it comes from the system.
  EXPECT_TRUE(missing.error().display().starts_with("cannot read " +
                                                    (dir.path() / "none").string() + ": "));
}

// This answer decides whether build_arguments keeps a value as typed. Just "string", alone or with
// "null", qualifies. With "integer" in the list a number must still be possible, and anyOf and
// $ref are not followed, so those values are tried as JSON first.
TEST(ToolArguments, StringProperties) {
  for (auto [schema, is_text] : {std::pair{R"({"type": "string"})", true},
                                 {R"({"type": ["string", "null"]})", true},
                                 {R"({"type": ["null"]})", false},
                                 {R"({"type": ["string", "integer"]})", false},
                                 {R"({"anyOf": [{"type": "string"}]})", false},
                                 {R"({"$ref": "#/x"})", false},
                                 {R"({})", false}}) {
    SCOPED_TRACE(schema);
    EXPECT_EQ(cli_bridge::is_string_property(json(schema)), is_text);
  }
}

// The catalogue shows the first sentence of a description. A full stop ends it when a blank
// follows, so "Version 1.2 is here" is not cut at the 1. A name wider than its column is kept
// whole, with one space before the text.
TEST(ToolTexts, CatalogueAndHelp) {
  std::vector<nlohmann::json> tools = {
      json(
          R"({"name": "a_tool_with_a_name_of_forty_characters__", "description": "First. Second."})"),
      json(R"({"name": "numbers", "description": "  Version 1.2 is here  "})"),
      json(R"({"name": "bare"})")};
  EXPECT_EQ(cli_bridge::tool_catalogue(tools, "qd"),
            "a_tool_with_a_name_of_forty_characters__ First.\n"
            "numbers                          Version 1.2 is here\n"
            "bare                             \n"
            "\nqd tool help <name>   what a tool does and the arguments it takes\n");
  // Without tools the closing hint still appears, under the program name that was passed in.
  EXPECT_EQ(cli_bridge::tool_catalogue({}, "app"),
            "\napp tool help <name>   what a tool does and the arguments it takes\n");
  auto help = cli_bridge::tool_help(
      json(
          R"({"name": "t", "description": "Does it.", "inputSchema": {"properties": {"b": {"type": ["string", "null"],
      "description": "line one\n  line two\n\nafter blank\n"}, "a": {"$ref": "#/x"}, "c": {}}, "required": ["a"]}})"),
      "qd");
  // Arguments come sorted by name, not in the order of the schema. A $ref is shown as "object", a
  // missing type as "any", and a list of types is joined with "|". Description lines lose their
  // own indentation and get six blanks, the empty line between them included.
  EXPECT_EQ(
      help,
      "t\n\nDoes it.\n\nArguments:\n  a (object, required)\n  b (string|null, optional)\n      line one\n"
      "      line two\n      \n      after blank\n  c (any, optional)\n\nCall it:\n  qd tool t key=value …\n"
      "  qd tool t '@.tmp/args-<session>.json'   (a JSON object of arguments, written first to a file of this session's own, since other sessions share .tmp/; the form for prose; quoted, since PowerShell reads a bare @ as splatting)\n");
  EXPECT_NE(cli_bridge::tool_help(json(R"({"name": "t", "inputSchema": {"properties": {}}})"), "qd")
                .find("\nTakes no arguments.\n"),
            std::string::npos);
}

// Text items are joined with line breaks. Structured content is printed when there is no text and
// is left out when there is, so the same answer does not appear twice. An item without a type
// still counts as text if it has one.
TEST(ToolTexts, RenderResults) {
  std::uint32_t images = 0;
  EXPECT_EQ(
      *cli_bridge::render_tool_result(
          json(R"({"content": [{"type": "text", "text": "a"}, {"type": "text", "text": "b"}]})"),
          "t", images),
      "a\nb");
  EXPECT_EQ(*cli_bridge::render_tool_result(
                json(R"({"content": [], "structuredContent": {"k": 1}})"), "t", images),
            "{\n  \"k\": 1\n}");
  EXPECT_EQ(
      *cli_bridge::render_tool_result(
          json(R"({"content": [{"text": "x"}], "structuredContent": {"k": 1}})"), "t", images),
      "x");
  // An error flag turns the result into a failure; this general sentence steps in when the tool
  // gave no text of its own.
  auto failed = cli_bridge::render_tool_result(json(R"({"isError": true})"), "t", images);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "the tool reported an error");
  EXPECT_EQ(*cli_bridge::render_tool_result(json("[1]"), "t", images), "");
  auto bad_image = cli_bridge::render_tool_result(
      json(R"({"content": [{"type": "image", "data": "@@@@"}]})"), "t", images);
  // An image that cannot be saved becomes a line of the output, so the rest of the answer is not
  // lost.
  EXPECT_EQ(*bad_image, "An image came back and could not be saved: the image is not valid base64");
  // The counter is shared across the calls above and goes up even though saving failed; the text
  // results left it at 0.
  EXPECT_EQ(images, 1u);
}

TEST(ToolTexts, SaveImage) {
  TempDir dir;
  auto old = std::filesystem::current_path();
  // Images are saved below the current directory, so the test moves into a temporary folder to
  // keep its files out of the source tree.
  std::filesystem::current_path(dir.path());
  auto png = cli_bridge::save_tool_image("shot", 2, "image/png", "aGk=");
  auto jpg = cli_bridge::save_tool_image("shot", 3, "image/jpeg", "aGk=");
  auto bin = cli_bridge::save_tool_image("shot", 4, "text/plain", "aGk=");
  // Goes back before the first ASSERT, which could leave the test early and strand later tests in
  // a folder that is about to be deleted.
  std::filesystem::current_path(old);
  ASSERT_TRUE(png && jpg && bin);
  // The number passed in ends the name, and the extension follows the media type, with .bin for
  // one that is no known image.
  EXPECT_TRUE(png->ends_with("-2.png"));
  EXPECT_TRUE(jpg->ends_with("-3.jpg"));
  EXPECT_TRUE(bin->ends_with("-4.bin"));
  EXPECT_NE(png->find("/.tmp/tool-images/shot-"), std::string::npos);
  EXPECT_EQ(read_file(*png), "hi");
}

// The search climbs from the given folder to the nearest one that holds a product folder, and that
// level settles the answer. A product folder without a config file ends the climb with nothing,
// even if a parent has a complete one.
TEST(ToolConfigDir, WalksUpToTheFirstProductFolder) {
  TempDir dir;
  auto root = dir.path();
  std::filesystem::create_directories(root / "a" / "b" / "c");
  std::filesystem::create_directories(root / ".quillmere");
  std::ofstream(root / ".quillmere" / "config.json") << "{}";
  EXPECT_EQ(cli_bridge::find_config_dir(root / "a" / "b" / "c"), root / ".quillmere");
  // Edition order decides between two folders that both hold a config.
  std::filesystem::create_directories(root / ".scribewell");
  std::ofstream(root / ".scribewell" / "config.json") << "{}";
  // Both folders at the root are complete now, and the result must not change.
  EXPECT_EQ(cli_bridge::find_config_dir(root / "a"), root / ".quillmere");
  // A nearer product folder without config.json stops the walk.
  std::filesystem::create_directories(root / "a" / ".tendwell");
  // The root still has its config, but the climb from b ends at a and never gets there.
  EXPECT_EQ(cli_bridge::find_config_dir(root / "a" / "b"), std::nullopt);
  // A config.json that is a folder does not count.
  std::filesystem::create_directories(root / "a" / ".tendwell" / "config.json");
  EXPECT_EQ(cli_bridge::find_config_dir(root / "a" / "b"), std::nullopt);
}

using ToolCommandTest = McpFixture;

// Starts the real program with "tool" before the given words and passes `input` to its stdin. The
// time limit keeps a hanging program from blocking the test run. If the start fails, the test is
// marked as failed and the caller gets an empty output, so its own checks can go on.
process::Output run_tool(const std::vector<std::string>& words,
                         std::optional<std::string> input = std::nullopt) {
  process::RunOptions options;
  options.stdin_data = std::move(input);
  options.time_limit = std::chrono::seconds(60);
  std::vector<std::string> args{"tool"};
  args.insert(args.end(), words.begin(), words.end());
  auto run = process::run(QM_DAEMON_BIN, args, options);
  EXPECT_TRUE(run);
  return run ? *run : process::Output{};
}

TEST_F(ToolCommandTest, EndToEnd) {
  auto catalogue = run_tool({});
  EXPECT_EQ(catalogue.status.code, 0);
  EXPECT_TRUE(catalogue.stdout_text.starts_with(
      "add_cloud_source                 Add a cloud source (iCloud, Google Drive, etc.) to an identity.\n"));
  EXPECT_TRUE(catalogue.stdout_text.ends_with(
      "\nquillmere_daemon tool help <name>   what a tool does and the arguments it takes\n"));
  EXPECT_EQ(catalogue.stderr_text, "");
  // Several spellings lead to the same catalogue; the extra word after "list" is ignored, as is
  // the one after the tool name further down.
  for (auto words : {std::vector<std::string>{"list", "x"}, {"help"}, {"--", "--help"}}) {
    SCOPED_TRACE(words[0]);
    EXPECT_EQ(run_tool(words).stdout_text, catalogue.stdout_text);
  }

  auto help = run_tool({"help", "search_ocr", "ignored"});
  EXPECT_TRUE(help.stdout_text.starts_with("search_ocr\n\nSearch for text found in photos via OCR"))
      << help.stdout_text;

  // Errors go to stderr with exit code 1, which leaves stdout free for results that a script may
  // read.
  auto unknown = run_tool({"help", "nope"});
  EXPECT_EQ(unknown.status.code, 1);
  EXPECT_EQ(unknown.stderr_text,
            "Error: No tool called `nope`. `quillmere_daemon tool list` lists them.\n");

  auto found = run_tool({"search_ocr", "query=exit", "limit=5"});
  EXPECT_EQ(found.status.code, 0) << found.stderr_text;
  EXPECT_NE(found.stdout_text.find("\"file_path\": \"Registry/me/photos/beach.md\""),
            std::string::npos);

  // JSON on stdin spares the apostrophe any quoting on a command line.
  auto piped = run_tool({"search_by_person", "-"}, R"({"name": "o'brien"})");
  EXPECT_NE(piped.stdout_text.find("cafe.md"), std::string::npos) << piped.stderr_text;

  auto refused = run_tool({"query_assets", "query=DROP TABLE x"});
  EXPECT_EQ(refused.status.code, 1);
  EXPECT_EQ(refused.stdout_text, "");
  // A refusal by the tool itself is printed as it stands, without the "Error: " that the command
  // puts before its own errors and the protocol's.
  EXPECT_EQ(refused.stderr_text, "Only SELECT queries are allowed. Found: DROP\n");

  // The required `query` is not checked while the words are put together; the call goes out and
  // comes back as a protocol error.
  auto bad = run_tool({"search_ocr", "limit=5"});
  EXPECT_EQ(bad.status.code, 1);
  EXPECT_EQ(bad.stderr_text,
            "Error: tools/call failed: failed to deserialize parameters: missing field `query`\n");
}

}  // namespace
}  // namespace qm::test
