// config.json's text: what each kind of input reads as, the exact failure texts,
// and the written file byte for byte; and the values derived from the
// configuration: folders, the active identity, the feature switches in force and
// the dreamer permission mode.
#include "models/app_config.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_env.hpp"

namespace qm {
namespace {

// The five keys the reader insists on, as bare members with no braces and no comma at either end,
// so that with_required can wrap them and append more.
constexpr std::string_view kRequired =
    R"("onboarding_complete":false,"onboarding_step":0,"selected_assets":[],)"
    R"("photos_permission_granted":false,"full_disk_access_granted":false)";

// Splices the extra members in unparsed, so a caller may pass several at once, repeated keys or
// wrongly typed values. With the five required keys already there, a failure comes from what was
// added. An empty argument adds no comma, since a trailing one would itself be a JSON error.
std::string with_required(std::string_view more) {
  std::string s = "{" + std::string(kRequired);
  if (!more.empty()) s += "," + std::string(more);
  return s + "}";
}

// QM_FIXTURES_DIR has to be defined as a path by the build. The content is compared byte for byte
// below, so the files under config must not be reformatted or have their line ends changed.
std::string fixture(const char* name) {
  return test::read_file(std::filesystem::path(QM_FIXTURES_DIR) / "config" / name);
}

TEST(AppConfigJson, FailureTexts) {
  struct Case {
    std::string text;
    std::string message;  // the reader's message before " at line L column C"
  };
  // Some rows fix the order in which errors surface. A bad value stops the reading at once: the
  // row with "3" for onboarding_step also lacks three required keys, yet the type error is
  // reported. Missing keys are looked for only once the record has ended, and the first in the
  // record's order is named. Two accepted spellings of one field count as a duplicate, reported
  // under the claude_ name whichever came first.
  const Case cases[] = {
      {"{}", "missing field `onboarding_complete`"},
      {R"({"onboarding_complete":true})", "missing field `onboarding_step`"},
      {R"({"onboarding_complete":false,"onboarding_step":0,"selected_assets":[],"photos_permission_granted":false})",
       "missing field `full_disk_access_granted`"},
      {with_required(R"("claude_ollama_model":"a","ollama_model":"b")"),
       "duplicate field `claude_ollama_model`"},
      {with_required(R"("swiftlm_llm_model":"a","claude_swiftlm_model":"b")"),
       "duplicate field `claude_swiftlm_model`"},
      {with_required(R"("active_tab":"a","active_tab":"b")"), "duplicate field `active_tab`"},
      {with_required(R"("active_tab":null)"), "invalid type: null, expected a string"},
      {with_required(R"("whisper_model":null)"), "invalid type: null, expected a string"},
      {with_required(R"("claude_schedule_hour":-1)"), "invalid value: integer `-1`, expected u32"},
      {with_required(R"("claude_schedule_hour":3.0)"),
       "invalid type: floating point `3.0`, expected u32"},
      {R"({"onboarding_complete":false,"onboarding_step":"3"})",
       R"(invalid type: string "3", expected i32)"},
      {with_required(R"("identities":{})"), "invalid type: map, expected a sequence"},
      {with_required(R"("life_domains":null)"), "invalid type: null, expected a sequence"},
      {with_required(R"("vlm_backend":"Ollama")"),
       "unknown variant `Ollama`, expected `ollama` or `swiftlm`"},
      {with_required(R"("features":{"capture_photos":"true"})"),
       R"(invalid type: string "true", expected a boolean)"},
      {with_required(R"("tallyhand_asks":null)"),
       "invalid type: null, expected struct TallyhandAsks"},
      {with_required(R"("processing_policy":{"triage":"Manual"})"),
       "unknown variant `Manual`, expected one of `always`, `high_power_only`, `ac_only`, "
       "`manual`"},
      {with_required(R"("identities":[{"id":"a","display_name":"A"}])"),
       "missing field `created_at`"},
      {with_required(
           R"("cloud_sources":[{"id":"a","identity_id":"b","provider":"p","label":"l","created_at":"t","last_seen":null}])"),
       "invalid type: null, expected a string"},
      {with_required(
           R"("cloud_sources":[{"id":"a","identity_id":"b","provider":"p","created_at":"t"}])"),
       "missing field `label`"},
      {with_required(R"("known_accounts":[{"id":"a"}])"), "missing field `name`"},
      {with_required(R"("breadcrumb_sources":[{"id":"s","source_type":{"type":"IMessage"}}])"),
       "missing field `enabled`"},
      {with_required(
           R"("breadcrumb_sources":[{"id":"s","enabled":"true","source_type":{"type":"IMessage"},"label":"l"}])"),
       R"(invalid type: string "true", expected a boolean)"},
      {with_required(
           R"("breadcrumb_sources":[{"id":"s","enabled":true,"type":"GitRepo","path":"/r","label":"l"}])"),
       "missing field `source_type`"},
      {with_required(
           R"("breadcrumb_sources":[{"id":"s","enabled":true,"source_type":{"type":"imessage"},"label":"l"}])"),
       "unknown variant `imessage`, expected one of `GitRepo`, `GitLogFile`, `BrowserHistory`, "
       "`IMessage`, `AppleHealthExport`, `SlackApi`, `Telegram`, `WhatsApp`, `ChatExportFile`, "
       "`Transactions`"},
      {with_required(
           R"("breadcrumb_sources":[{"id":"s","enabled":true,"source_type":{},"label":"l"}])"),
       "missing field `type`"},
      {with_required(
           R"("breadcrumb_sources":[{"id":"s","enabled":true,"source_type":{"type":"IMessage","type":"IMessage"},"label":"l"}])"),
       "duplicate field `type`"},
      {with_required(
           R"("breadcrumb_sources":[{"id":"s","enabled":true,"source_type":{"type":"SlackApi","channels":["general"]},"label":"l"}])"),
       "missing field `token`"},
      {with_required(
           R"("breadcrumb_sources":[{"id":"s","enabled":true,"source_type":"GitRepo","label":"l"}])"),
       R"(invalid type: string "GitRepo", expected internally tagged enum BreadcrumbSourceType)"},
      {with_required(
           R"("breadcrumb_sources":[{"id":"s","enabled":true,"last_imported_at":null,"last_imported_at":null}])"),
       "duplicate field `last_imported_at`"},
      {"", "EOF while parsing a value"},
      {"[true", "EOF while parsing a list"},
      {with_required("") + " x", "trailing characters"},
      {"\"text\"", R"(invalid type: string "text", expected struct AppConfig)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The string_view picks the reader of text; passing a nlohmann::json value, as ValueSetForms
    // does, goes to the reader of value trees.
    auto r = app_config::deserialize_app_config(std::string_view(c.text));
    // Has to be an ASSERT, because error() may not be read from a successful result. It ends the
    // whole test, so the rows after a wrongly accepted one are not tried.
    ASSERT_FALSE(r);
    const std::string got = r.error().display();
    // Including " at line " in the prefix pins the end of the message as well: a reader that added
    // words after the expected text would fail. Only the numbers are left open here; the next test
    // covers them.
    EXPECT_TRUE(got.starts_with(c.message + " at line ")) << c.text << "\n  got: " << got;
  }
}

// Lines and columns count from 1, and the column is that of the last character read.
TEST(AppConfigJson, PositionIsWhereReadingStopped) {
  auto r = app_config::deserialize_app_config(std::string_view("{\n  \"active_tab\": null\n}"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "invalid type: null, expected a string at line 2 column 20");
  auto m = app_config::deserialize_app_config(std::string_view("{\n}"));
  EXPECT_EQ(m.error().display(), "missing field `onboarding_complete` at line 2 column 1");
}

// config.json's value sets read from a name or from a map of one key whose
// value is null; anything else fails as a JSON enum does, with texts that
// differ between the file's text and a value tree (the merging tool's input).
TEST(AppConfigJson, ValueSetForms) {
  struct Case {
    std::string key;
    std::string value;
    std::string from_text;  // before " at line L column C"; empty: accepted
    // The whole message, compared for equality: a value tree has no lines or columns to add. Left
    // empty along with from_text when the form is accepted.
    std::string from_tree;
  };
  // The readers differ where the value is neither a name nor a map of exactly one key: the text
  // reader says just "expected value", while the tree reader names the type it found. Once a
  // single key has been read they agree, both on an unknown name and on a value other than null.
  // The processing_policy rows show that the same rules hold one level down.
  const Case cases[] = {
      {"vlm_backend", "5", "expected value", "invalid type: integer `5`, expected string or map"},
      {"vlm_backend", "null", "expected value", "invalid type: null, expected string or map"},
      {"vlm_backend", "true", "expected value",
       "invalid type: boolean `true`, expected string or map"},
      {"claude_backend", "[\"anthropic\"]", "expected value",
       "invalid type: sequence, expected string or map"},
      {"agent_harness", "2.5", "expected value",
       "invalid type: floating point `2.5`, expected string or map"},
      {"processing_policy", R"({"triage":7})", "expected value",
       "invalid type: integer `7`, expected string or map"},
      {"vlm_backend", R"({"ollama":null,"swiftlm":null})", "expected value",
       "invalid value: map, expected map with a single key"},
      {"vlm_backend", "{}", "expected value", "invalid value: map, expected map with a single key"},
      {"vlm_backend", R"({"ollama":1})", "invalid type: integer `1`, expected unit",
       "invalid type: integer `1`, expected unit"},
      {"vlm_backend", R"({"Ollama":null})",
       "unknown variant `Ollama`, expected `ollama` or `swiftlm`",
       "unknown variant `Ollama`, expected `ollama` or `swiftlm`"},
      {"vlm_backend", R"({"swiftlm":null})", "", ""},
      {"processing_policy", R"({"triage":{"manual":null}})", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // The value goes in as raw JSON, so the key vlm_backend with the value 5 adds "vlm_backend":5
    // and no quotes around the number.
    const std::string text = with_required("\"" + c.key + "\":" + c.value);
    auto from_text = app_config::deserialize_app_config(std::string_view(text));
    // Both readers get the same document, so any difference in the result comes from the reader
    // and not from the input.
    auto tree = nlohmann::json::parse(text);
    auto from_tree = app_config::deserialize_app_config(tree);
    // An empty from_text stands for acceptance by both readers, which must then produce equal
    // records. The row skips the failure checks, since there is no error to read.
    if (c.from_text.empty()) {
      ASSERT_TRUE(from_text) << text << ": " << from_text.error().display();
      ASSERT_TRUE(from_tree) << text << ": " << from_tree.error().display();
      from_tree->install_id = from_text->install_id;  // a new one for each default record
      EXPECT_EQ(*from_text, *from_tree);
      continue;
    }
    ASSERT_FALSE(from_text) << text;
    EXPECT_TRUE(from_text.error().display().starts_with(c.from_text + " at line 1 column "))
        << text << "\n  got: " << from_text.error().display();
    ASSERT_FALSE(from_tree) << text;
    EXPECT_EQ(from_tree.error().display(), c.from_tree) << text;
  }

  // The loop only proves that the two readers agree with each other. This checks that the map form
  // really selects the value its key names.
  auto swiftlm = app_config::deserialize_app_config(
      std::string_view(with_required(R"("vlm_backend":{"swiftlm":null})")));
  ASSERT_TRUE(swiftlm);
  EXPECT_EQ(swiftlm->vlm_backend, VlmBackend::Swiftlm);
  // The position: before the value that is not a name, or after the first
  // member of a map with a second.
  auto number = app_config::deserialize_app_config(std::string_view("{\n  \"vlm_backend\": 5\n}"));
  // Two spaces, the quoted key in columns 3 to 15, a colon and a space put the 5 in column 18.
  EXPECT_EQ(number.error().display(), "expected value at line 2 column 18");
  auto two = app_config::deserialize_app_config(
      std::string_view("{\n  \"vlm_backend\": {\"ollama\": null, \"swiftlm\": null}\n}"));
  // The map opens in column 18, "ollama" takes 19 to 26 and its null 29 to 32. Column 32 is thus
  // the end of the first member, before the comma that leads to the second.
  EXPECT_EQ(two.error().display(), "expected value at line 2 column 32");
}

TEST(AppConfigJson, RequiredKeysOnlyGiveTheDefaults) {
  auto r = app_config::deserialize_app_config(std::string_view(with_required("")));
  ASSERT_TRUE(r) << r.error().display();
  AppConfig expected = app_config::default_app_config();
  // The id differs for each default record, so it is copied over before the two are compared; all
  // the other fields must match unaided.
  expected.install_id = r->install_id;
  EXPECT_EQ(*r, expected);
  auto again = app_config::deserialize_app_config(std::string_view(with_required("")));
  EXPECT_NE(again->install_id, r->install_id);  // a new id while the file has none
}

TEST(AppConfigJson, AcceptedForms) {
  // Uses EXPECT because ASSERT needs a function that returns nothing, and this one returns the
  // record. After a failure value_or hands back an empty record, so the remaining checks still run
  // instead of reading a result that isn't there.
  const auto read = [](std::string_view more) {
    auto r = app_config::deserialize_app_config(std::string_view(with_required(more)));
    EXPECT_TRUE(r) << more << ": " << (r ? "" : r.error().display());
    return r.value_or(AppConfig{});
  };
  // The two older spellings still fill the claude_ fields. Either may appear alone; only both
  // together are an error.
  EXPECT_EQ(read(R"("ollama_model":"llama3")").claude_ollama_model, "llama3");
  EXPECT_EQ(read(R"("swiftlm_llm_model":"m")").claude_swiftlm_model, "m");
  // Key names are matched with their case. "Active_Tab" is therefore an unknown key, which is
  // skipped, and active_tab keeps its default.
  EXPECT_EQ(read(R"("Active_Tab":"x")").active_tab, "timeline");
  EXPECT_EQ(read(R"("notes_path_override":null)").notes_path_override, std::nullopt);
  // Reading checks the type but not the range of an hour: 30 passes, while -1 and 3.0 fail in
  // FailureTexts. Code that uses the hour can't rely on it being below 24.
  EXPECT_EQ(read(R"("claude_schedule_hour":30)").claude_schedule_hour, 30u);
  // Written out in full because with_required already sets onboarding_step to 0, and a second one
  // would repeat the key.
  auto negative = app_config::deserialize_app_config(
      std::string_view(R"({"onboarding_complete":true,"onboarding_step":-2,"selected_assets":[],)"
                       R"("photos_permission_granted":false,"full_disk_access_granted":false})"));
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->onboarding_step, -2);
  // An empty list in the file stays empty; the nine default domains come in only when the key is
  // absent.
  EXPECT_TRUE(read(R"("life_domains":[])").life_domains.empty());
  // Null means no stored record, while {} on the next line is a stored record with default
  // switches. The difference matters, because a stored record replaces the switches worked out
  // from the rest of the configuration, as FeaturesForBrand shows.
  EXPECT_EQ(read(R"("features":null)").features, std::nullopt);
  EXPECT_EQ(read(R"("features":{})").features, AppFeatures{});
  // A partial map changes just the keys it has. Triage goes from Always to Manual, and the other
  // three policies keep their defaults.
  EXPECT_EQ(read(R"("processing_policy":{"triage":"manual"})").processing_policy,
            (ProcessingPolicy{PowerPolicy::HighPowerOnly, PowerPolicy::Always, PowerPolicy::Manual,
                              PowerPolicy::Manual}));
  EXPECT_EQ(read(R"("install_id":"kept")").install_id, "kept");
  // The value of an unknown key is skipped whole, however deeply it nests.
  EXPECT_EQ(read(R"("unknown":{"deep":[1,{"x":null}]})").active_tab, "timeline");

  // Each breadcrumb kind, its tag anywhere among its keys.
  const std::pair<std::string_view, std::string_view> kinds[] = {
      {R"({"path":"/r","type":"GitRepo","author_email":null})", "GitRepo"},
      {R"({"type":"GitLogFile","path":"/l","repo_name":"r"})", "GitLogFile"},
      {R"({"type":"BrowserHistory","browser":"firefox","note":1})", "BrowserHistory"},
      {R"({"type":"IMessage"})", "IMessage"},
      {R"({"type":"AppleHealthExport","path":"/h"})", "AppleHealthExport"},
      {R"({"type":"SlackApi","token":"t"})", "SlackApi"},
      {R"({"type":"Telegram","filter_chats":["a"]})", "Telegram"},
      {R"({"type":"WhatsApp","store_path":"/w"})", "WhatsApp"},
      {R"({"type":"ChatExportFile","path":"/c","platform":"discord","channel":"x"})",
       "ChatExportFile"},
      {R"({"type":"Transactions","path":"/t","account_name":"bank"})", "Transactions"},
  };
  for (auto [kind, tag] : kinds) {
    SCOPED_TRACE(kind);
    // Doubled braces are fmt's escape for literal ones; the single {} after source_type is where
    // the kind's object goes.
    AppConfig c = read(fmt::format(
        R"("breadcrumb_sources":[{{"id":"s","enabled":true,"source_type":{},"label":"l"}}])",
        kind));
    // Guards the index on the next line, as read returns a record even when reading failed.
    ASSERT_EQ(c.breadcrumb_sources.size(), 1u);
    EXPECT_EQ(breadcrumb_source::kind_tag(c.breadcrumb_sources[0].source_type), tag);
  }

  // The array form of the nested records.
  AppConfig arrays = read(
      R"("identities":[["me","Me","t"]],"device_sources":[["d","me","cam","Cam",[["main"]],"t"]])");
  ASSERT_EQ(arrays.identities.size(), 1u);
  EXPECT_EQ(arrays.identities[0].display_name, "Me");
  ASSERT_EQ(arrays.device_sources.size(), 1u);
  EXPECT_EQ(arrays.device_sources[0].partitions.at(0).name, "main");
}

// The first number is how many elements were there, the second the record's full field count and
// not the least it accepts. Identity fails with 2 and says 5, although AcceptedForms reads one
// with 3. Adding a field to one of these records changes its text here.
TEST(AppConfigJson, ArrayFormTooShort) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"("cloud_sources":[["a","b"]])",
       "invalid length 2, expected struct CloudSource with 9 elements"},
      {R"("identities":[["me","Me"]])",
       "invalid length 2, expected struct Identity with 5 elements"},
      {R"("known_accounts":[["a"]])",
       "invalid length 1, expected struct AccountInfo with 7 elements"},
      {R"("breadcrumb_sources":[["s","",""]])",
       "invalid length 3, expected struct BreadcrumbSource with 7 elements"},
      {R"("device_sources":[[]])",
       "invalid length 0, expected struct DeviceSource with 7 elements"},
  };
  for (auto [more, message] : cases) {
    SCOPED_TRACE(more);
    auto r = app_config::deserialize_app_config(std::string_view(with_required(more)));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().display().starts_with(std::string(message) + " at line "))
        << r.error().display();
  }
}

// Key order, indentation, line ends and the treatment of unset fields are all part of the
// comparison, so a new field in the written file means updating the fixtures too.
TEST(AppConfigJson, WrittenFileByteForByte) {
  // The install_id is given because a file without one gets a new id at each reading, and the
  // output could then never equal a fixed file.
  auto minimal = app_config::deserialize_app_config(std::string_view(
      with_required(R"("install_id":"abc-1","locale":null,"use_local_claude":false,"unknown":1)")));
  ASSERT_TRUE(minimal) << minimal.error().display();
  EXPECT_EQ(app_config::serialize_app_config(*minimal), fixture("minimal_written.json"));

  // The fixture is both the input and the expected output: what the reader drops or the writer
  // spells differently shows up as a difference.
  const std::string full = fixture("full_written.json");
  auto record = app_config::deserialize_app_config(std::string_view(full));
  ASSERT_TRUE(record) << record.error().display();
  EXPECT_TRUE(record->use_local_claude);
  EXPECT_EQ(record->locale, "fr-FR");
  EXPECT_EQ(app_config::serialize_app_config(*record), full);
}

// Takes the record through the value tree instead of text, the path a merging tool uses: to a
// tree, changed there, and read back.
TEST(AppConfigJson, ValueTreeRoundTrip) {
  auto record = app_config::deserialize_app_config(std::string_view(fixture("full_written.json")));
  ASSERT_TRUE(record);
  nlohmann::json value = app_config::app_config_to_value(*record);
  // Counts the top-level keys written for this record, so a field added to or removed from the
  // output has to be reflected here.
  EXPECT_EQ(value.size(), 60u);
  // The kind's tag sits inside source_type, beside that kind's own fields, in the same shape the
  // reader expects.
  EXPECT_EQ(value["breadcrumb_sources"][0]["source_type"]["type"], "GitRepo");
  auto back = app_config::deserialize_app_config(value);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, *record);

  // An agent's merge that adds the second key is a duplicate of the first.
  value["ollama_model"] = "x";
  auto dup = app_config::deserialize_app_config(value);
  ASSERT_FALSE(dup);
  // Compared whole, as errors from a tree carry no position.
  EXPECT_EQ(dup.error().display(), "duplicate field `claude_ollama_model`");
}

// Starting point for the tests of derived values, which then set only the fields their rule
// depends on.
AppConfig base() {
  return app_config::default_app_config();
}

// A file that lacks these keys reads as these values, so changing a default here also changes what
// existing files without the key mean.
TEST(ConfigDefaults, FreshConfigurationHoldsEveryDefault) {
  AppConfig c = app_config::default_app_config();
  EXPECT_FALSE(c.onboarding_complete);
  EXPECT_EQ(c.active_tab, "timeline");
  EXPECT_EQ(c.whisper_model, "large-v3-turbo");
  EXPECT_EQ(c.whisper_language, "auto");
  EXPECT_EQ(c.vlm_model, "openbmb/minicpm-v4.5");
  EXPECT_EQ(c.claude_schedule_hour, 23u);
  EXPECT_EQ(c.time_log_editor, "obsidian");
  EXPECT_TRUE(c.vault_sync_commit);
  EXPECT_TRUE(c.life_films);
  EXPECT_FALSE(c.vault_sync_push);
  EXPECT_EQ(c.triage_model, "qwen3:4b");
  EXPECT_EQ(c.claude_ollama_model, "gpt-oss:120b-cloud");
  EXPECT_EQ(c.claude_backend, ClaudeBackend::Anthropic);
  EXPECT_EQ(c.processing_policy.vlm_captioning, PowerPolicy::HighPowerOnly);
  EXPECT_EQ(c.processing_policy.voice_transcription, PowerPolicy::Always);
  EXPECT_EQ(c.processing_policy.triage, PowerPolicy::Always);
  EXPECT_EQ(c.processing_policy.llm_dreamer, PowerPolicy::Manual);
  EXPECT_FALSE(c.features.has_value());
  ASSERT_EQ(c.life_domains.size(), 9u);
  // size() counts UTF-8 bytes and not characters, hence 18 for a single visible icon.
  EXPECT_EQ(c.life_domains[2].icon.size(), 18u);  // one emoji of five code points
  EXPECT_EQ(c.life_domains[8].check_in, "default");
  EXPECT_NE(app_config::default_app_config().install_id, c.install_id);
}

// The form is two hexadecimal numbers joined by one dash, in lower case.
TEST(ConfigDefaults, InstallIdIsTwoLowerHexNumbers) {
  std::string id = app_config::default_install_id();
  auto dash = id.find('-');
  ASSERT_NE(dash, std::string::npos);
  EXPECT_EQ(id.find('-', dash + 1), std::string::npos);
  for (char ch : id) {
    if (ch != '-') {
      EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')) << id;
    }
  }
  // Neither number is padded with zeros, so code that handles an id should split it at the dash
  // and not count on a fixed length.
  EXPECT_NE(id[0], '0');
  EXPECT_NE(id[dash + 1], '0');
}

TEST(ConfigDerived, NotesAndRegistryFolders) {
  struct Case {
    std::string quillmere, vault;
    std::optional<std::string> notes_override, registry_override;
    std::string notes, registry;
  };
  // The order of preference, from the top: an override that isn't empty, then a folder under
  // quillmere_path, then the older vault_path, then a relative name. With only /old set, the notes
  // are /old itself while the registry is /old/life-assets. An override of "" counts as unset, but
  // " " is used as it stands because nothing is trimmed.
  const Case cases[] = {
      {"", "", {}, {}, "Notes", "Registry"},
      {"/v", "", {}, {}, "/v/Notes", "/v/Registry"},
      {"", "/old", {}, {}, "/old", "/old/life-assets"},
      {"/v", "/old", {}, {}, "/v/Notes", "/v/Registry"},
      {"/v", "", std::string(""), std::string(""), "/v/Notes", "/v/Registry"},
      {"/v", "", std::string(" "), std::string("/r"), " ", "/r"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.quillmere);
    AppConfig c = base();
    c.quillmere_path = k.quillmere;
    c.vault_path = k.vault;
    c.notes_path_override = k.notes_override;
    c.registry_path_override = k.registry_override;
    // Paths are compared as text, so none of these folders has to exist. The message adds the
    // vault because several rows share the same quillmere_path.
    EXPECT_EQ(app_config::notes_dir(c), std::filesystem::path(k.notes))
        << k.quillmere << "|" << k.vault;
    EXPECT_EQ(app_config::registry_dir(c), std::filesystem::path(k.registry));
  }
}

TEST(ConfigDerived, ActiveIdentityIsFirstExactMatch) {
  AppConfig c = base();
  // Two entries share the id "me" on purpose, to show that list order decides between them.
  c.identities = {{"me", "First", "t", false, {}},
                  {"other", "Other", "t", true, {}},
                  {"me", "Second", "t", false, {}}};
  // With no identity chosen the result is null even though the list has entries, so callers must
  // check it before use.
  EXPECT_EQ(app_config::find_active_identity(c), nullptr);
  c.active_identity_id = "me";
  ASSERT_NE(app_config::find_active_identity(c), nullptr);
  EXPECT_EQ(app_config::find_active_identity(c)->display_name, "First");
  c.active_identity_id = "Me";
  EXPECT_EQ(app_config::find_active_identity(c), nullptr);  // no case folding, no fallback
}

TEST(ConfigDerived, FeaturesForBrand) {
  AppConfig c = base();
  // With no stored record the switches are worked out from settings such as these, so both are set
  // before the first call.
  c.selected_assets = {"voicememos", "photos", "breadcrumbs"};
  c.time_rollups_enabled = true;

  AppFeatures q = app_config::effective_features(c);
  // AppFeatures is filled by position, so reordering its fields would silently change what each of
  // these lists means.
  EXPECT_EQ(q, (AppFeatures{true, true, true, false, true, true, true, true, true, true}));

  AppFeatures v = app_config::features_for_brand(c, "vedavareviz");
  // Positions 2, 3, 4, 7, 8 and 9 are off for this brand. The fourth was already off in the list
  // above, so only five differ here; the stored record further down, with all ten on, shows all
  // six being cleared.
  EXPECT_EQ(v, (AppFeatures{true, false, false, false, true, true, false, false, false, true}));

  // Differs from the four brands below in the second switch alone; those keep just the sixth and
  // the tenth.
  EXPECT_EQ(app_config::features_for_brand(c, "tallyhandai"),
            (AppFeatures{false, true, false, false, false, true, false, false, false, true}));
  for (auto brand : {"coinwise", "tendwell", "leadloom", "salesmith"}) {
    SCOPED_TRACE(brand);
    EXPECT_EQ(app_config::features_for_brand(c, brand),
              (AppFeatures{false, false, false, false, false, true, false, false, false, true}));
  }

  // A stored record wins, and vedavareviz still switches its six off.
  c.features = AppFeatures{true, true, true, true, true, true, true, true, true, true};
  // The fourth switch shows that the record is used: it was off when worked out from the settings,
  // and is on here.
  EXPECT_EQ(app_config::effective_features(c), *c.features);
  EXPECT_EQ(app_config::features_for_brand(c, "vedavareviz"),
            (AppFeatures{true, false, false, false, true, true, false, false, false, true}));
}

TEST(ConfigDerived, DreamerPermissionMode) {
  AppConfig c = base();
  EXPECT_EQ(app_config::dreamer_permission_mode(c), "auto");
  // The last entry is the UTF-8 form of U+3000, the ideographic space, so the blank test has to
  // know more than the ASCII spaces.
  for (const char* blank : {"", "   ", "\t\n", "\xE3\x80\x80"}) {
    SCOPED_TRACE(blank);
    c.dreamer_permission_mode = blank;
    EXPECT_EQ(app_config::dreamer_permission_mode(c), "auto");
  }
  c.dreamer_permission_mode = " plan ";
  // Trimming only decides whether the setting is blank. A setting with content comes back
  // unchanged, its outer spaces included.
  EXPECT_EQ(app_config::dreamer_permission_mode(c), " plan ");
}

// The results are relative paths that begin with the identity's id, so a caller has to join them
// to a root folder. The fixed parts "cloud" and "devices" keep a provider and a device of the same
// name apart.
TEST(ConfigDerived, SourceFolders) {
  CloudSource cloud;
  cloud.identity_id = "me";
  cloud.provider = "icloud";
  EXPECT_EQ(config_sources::cloud_source_dir(cloud), std::filesystem::path("me/cloud/icloud"));
  DeviceSource dev;
  dev.identity_id = "me";
  dev.device_name = "camera";
  Partition part;
  part.name = "main";
  EXPECT_EQ(config_sources::partition_dir(dev, part),
            std::filesystem::path("me/devices/camera/main"));
}

}  // namespace
}  // namespace qm
