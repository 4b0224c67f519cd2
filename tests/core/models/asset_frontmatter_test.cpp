/*
 * Checks reading and writing of the asset record as YAML, from both directions. Snippets go
 * through read and then serialize, and the resulting text or error is compared with a table. A
 * record with every key filled goes the other way, through serialize, read and serialize again.
 * Its YAML is also the seed for random edits that compare the direct reader with libyaml. The last
 * tests cover the enum texts and names. Helpers keep no state, so the tests can run in any order.
 */
#include "models/asset_frontmatter.hpp"

#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "codec/yaml_fast.hpp"

namespace qm {
namespace {
using namespace std::chrono;
using namespace std::string_literals;

// Builds a UTC instant from calendar parts. The sum has nanosecond resolution because of `frac`,
// so `milliseconds{500}` or `nanoseconds{1}` can be passed and neither is rounded.
UtcTime utc(int y, unsigned mo, unsigned d, int h, int mi, int s, nanoseconds frac = {}) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + frac;
}

// Reads `yaml`, then answers either the error text or the record written back.
std::string reread(std::string_view yaml) {
  // Going through both functions makes one string stand for the whole outcome, so defaults,
  // dropped keys and value forms are checked together with acceptance.
  auto fm = asset_frontmatter::read_asset_frontmatter(yaml);
  // A written record begins with its `status` key, so this prefix cannot be mistaken for a
  // successful result, even though the record has an `error` key of its own.
  if (!fm) return "error: " + fm.error().display();
  return asset_frontmatter::serialize_asset_frontmatter(*fm);
}

// Shared tail of the status refusals. The reader puts the key in front and the position behind;
// the enum parser alone gives neither, as the `refusal` cases further down show.
constexpr std::string_view kStatusValues =
    "expected one of `pending`, `processing`, `done`, `failed`";

// Each row is read and written back, so a success row also states the normal form: declared key
// order, unknown keys gone, times in UTC. Positions count from one and point at the value. In
// `status: null` the key, colon and blank take eight characters, hence column 9;
// `caption_fetch_attempts: ` takes 24, hence column 25. A missing field has no position to report,
// while a repeated key is reported at column 1 of the line that repeats it.
TEST(AssetFrontmatterRead, NormalisesOrRefuses) {
  struct Case {
    // Owned strings, not views: some expected texts are built by `fmt::format`, and a view of such
    // a temporary would dangle once the array is initialised.
    std::string yaml;
    std::string expected;  // the record written back, or "error: ..."
  };
  // Nulls act differently by place. On an optional key they mean absent, on the required `status`
  // they are refused as an unknown variant, inside a text list `~` stays the text "~", and an
  // empty item in `visible_life_assets` fails for its first required field. A tag with no value,
  // as in `!done`, is read as that enum text. When adding a row, give the expected text in the
  // writer's form, with its closing line feed, not in the form of the input.
  const Case cases[] = {
      {"status: pending", "status: pending\n"},
      // The required key.
      {"", "error: missing field `status`"},
      {"Status: done", "error: missing field `status`"},
      {"caption: x", "error: missing field `status`"},
      {"status: null",
       fmt::format("error: status: unknown variant `null`, {} at line 1 column 9", kStatusValues)},
      {"status: Done",
       fmt::format("error: status: unknown variant `Done`, {} at line 1 column 9", kStatusValues)},
      {"status: ' done'",
       fmt::format("error: status: unknown variant ` done`, {} at line 1 column 9", kStatusValues)},
      // Repeated keys, even with equal values or a null first.
      {"status: done\nstatus: done", "error: duplicate field `status` at line 2 column 1"},
      {"status: done\ncaption: ~\ncaption: x",
       "error: duplicate field `caption` at line 3 column 1"},
      // Keys in any order; the record is written in declared order.
      {"title: t\ncaption: c\nstatus: done\nvisual_status: done",
       "status: done\nvisual_status: done\ncaption: c\ntitle: t\n"},
      // Keys the record does not know are dropped, whatever their shape.
      {"status: done\nrelevant_to_skills: [a, b]\ntriage_error: {why: x}\nStatus: x",
       "status: done\n"},
      // Null forms make optional keys absent; quoted empties are present.
      {"status: done\ncaption: null\ntitle: ~\nerror:\nlock: NULL", "status: done\n"},
      {"status: done\ncaption: ''", "status: done\ncaption: ''\n"},
      {"status: done\npeople: []", "status: done\npeople: []\n"},
      {"status: done\npeople: [~, Ann]", "status: done\npeople:\n- '~'\n- Ann\n"},
      {"status: done\nalbums: x",
       "error: albums: invalid type: string \"x\", expected a sequence at line 2 column 9"},
      // Enums: exact texts, their own set per key.
      {"status: done\nvisual_status: ~\ntriage_status: Null", "status: done\n"},
      {"status: done\nvisual_status: ''",
       "error: visual_status: unknown variant ``, expected one of `pending`, `processing`, `done`, `failed`, `not_applicable` at line 2 column 16"},
      {"status: done\nvisual_status: cancelled",
       "error: visual_status: unknown variant `cancelled`, expected one of `pending`, `processing`, `done`, `failed`, `not_applicable` at line 2 column 16"},
      {"status: done\naudio_status: cancelled", "status: done\naudio_status: cancelled\n"},
      {"status: done\ntriage_status: processing",
       "error: triage_status: unknown variant `processing`, expected one of `pending`, `done`, `failed` at line 2 column 16"},
      {"status: done\nvoice_source: \"app_recorded\"",
       "status: done\nvoice_source: app_recorded\n"},
      {"status: done\nvoice_source: documents_folder",
       "status: done\nvoice_source: documents_folder\n"},
      {"status: done\ndate_source: synced\nsync_status: synced",
       "status: done\ndate_source: synced\nsync_status: synced\n"},
      {"status: done\ndetected_origin: unknown", "status: done\ndetected_origin: unknown\n"},
      {"status: done\naudio_status: !done", "status: done\naudio_status: done\n"},
      {"status: done\nintent: [task]",
       "error: intent: invalid type: sequence, expected enum AssetIntent at line 2 column 9"},
      // Booleans: the six spellings, nothing else.
      {"status: done\nis_favorite: TRUE\nis_hidden: False",
       "status: done\nis_favorite: true\nis_hidden: false\n"},
      {"status: done\nis_favorite: yes",
       "error: is_favorite: invalid type: string \"yes\", expected a boolean at line 2 column 14"},
      {"status: done\nis_favorite: 'true'",
       "error: is_favorite: invalid type: string \"true\", expected a boolean at line 2 column 14"},
      // Integers and their ranges.
      {"status: done\ncaption_fetch_attempts: 4294967295",
       "status: done\ncaption_fetch_attempts: 4294967295\n"},
      {"status: done\ncaption_fetch_attempts: 4294967296",
       "error: caption_fetch_attempts: invalid value: integer `4294967296`, expected u32 at line 2 column 25"},
      {"status: done\ncaption_fetch_attempts: -1",
       "error: caption_fetch_attempts: invalid value: integer `-1`, expected u32 at line 2 column 25"},
      {"status: done\nsource_type: -2147483648\nutc_offset: -7200",
       "status: done\nsource_type: -2147483648\nutc_offset: -7200\n"},
      {"status: done\nsource_type: 2147483648",
       "error: source_type: invalid value: integer `2147483648`, expected i32 at line 2 column 14"},
      {"status: done\ncaption_fetch_attempts: 1.5",
       "error: caption_fetch_attempts: invalid type: floating point `1.5`, expected u32 at line 2 column 25"},
      // Floats take integers; whole numbers keep ".0".
      {"status: done\nlatitude: 59\nlongitude: -0.5\nduration_secs: .inf",
       "status: done\nduration_secs: .inf\nlatitude: 59.0\nlongitude: -0.5\n"},
      // Timestamps come out in UTC.
      {"status: done\ntranscribed_at: 2024-05-01T14:00:00+02:00",
       "status: done\ntranscribed_at: 2024-05-01T12:00:00Z\n"},
      {"status: done\ncaptioned_at: 2024-05-01 12:00:00.5Z",
       "status: done\ncaptioned_at: 2024-05-01T12:00:00.500Z\n"},
      {"status: done\ntriaged_at: 2024-05-01T12:00:00.000001Z",
       "status: done\ntriaged_at: 2024-05-01T12:00:00.000001Z\n"},
      {"status: done\ntranscribed_at: 2024-05-01",
       "error: transcribed_at: invalid date and time `2024-05-01`: premature end of input at line 2 column 17"},
      // Free texts stay as written and stay texts.
      {"status: done\ncaptured_at: 2024-05-01 12:00\nmd_created_at: 12\ntitle: true",
       "status: done\nmd_created_at: '12'\ncaptured_at: 2024-05-01 12:00\ntitle: 'true'\n"},
      {"status: done\ntranscription: |\n  one\n  two\ntitle: x",
       "status: done\ntranscription: |\n  one\n  two\ntitle: x\n"},
      // A kept final line break on the last key cannot be a block: the note
      // reader gets the block without its last line feed.
      {"status: done\ntranscription: |\n  one\n  two\n",
       "status: done\ntranscription: \"one\\ntwo\\n\"\n"},
      // Visible life assets.
      {"status: done\nvisible_life_assets: []", "status: done\nvisible_life_assets: []\n"},
      {"status: done\nvisible_life_assets:\n- title: T\n  date: 2024\n  asset_type: photo\n  file_path: a.md\n  ref_label: A\n  extra: {x: 1}",
       "status: done\nvisible_life_assets:\n- ref_label: A\n  file_path: a.md\n  asset_type: photo\n  date: '2024'\n  title: T\n"},
      {"status: done\nvisible_life_assets:\n- ref_label: A\n  file_path: a.md\n  asset_type: photo\n  date: d",
       "error: visible_life_assets: missing field `title`"},
      {"status: done\nvisible_life_assets:\n- ref_label: A\n  asset_type: photo\n  title: t",
       "error: visible_life_assets: missing field `file_path`"},
      {"status: done\nvisible_life_assets:\n-",
       "error: visible_life_assets: missing field `ref_label`"},
      {"status: done\nvisible_life_assets:\n- word",
       "error: visible_life_assets: invalid type: string \"word\", expected struct VisibleLifeAssetItem at line 3 column 3"},
      // Not a mapping at all.
      {"- status: done",
       "error: invalid type: sequence, expected struct AssetFrontmatter at line 1 column 1"},
  };
  for (const auto& c : cases) {
    // Puts the input into the failure message, since the rows have no names and share one EXPECT
    // line.
    SCOPED_TRACE(c.yaml);
    EXPECT_EQ(reread(c.yaml), c.expected);
  }
}

// Fills all 82 keys, because an unset optional is not written and would then be missing from the
// key list compared below. Many values are picked to break a careless writer: texts that look like
// YAML syntax, numbers at the edge of their range, and empty values that must not turn into absent
// ones. A new field in the record needs a value here too.
AssetFrontmatter full_record() {
  AssetFrontmatter fm;
  fm.status = AssetStatus::Processing;
  fm.visual_status = VisualStatus::NotApplicable;
  fm.audio_status = AudioStatus::Cancelled;
  fm.source_file = "Voice/2024/05/memo 1.m4a";
  fm.source_file_xxhash = "9f86d081884c7d65";
  fm.photo_uuid = "A1B2C3D4-0000-4000-8000-000000000001";
  fm.local_identifier = "A1B2/L0/001";
  fm.cloud_identifier = "cloud:1";
  fm.media_type = "video";
  fm.transcribed_at = utc(2024, 5, 1, 12, 0, 0);
  fm.captioned_at = utc(2024, 5, 1, 12, 0, 0, milliseconds{500});
  fm.duration_secs = 12.0;
  // Left unquoted, `: ` would look like a nested mapping and ` #` would start a comment.
  fm.caption = "A dog on a beach: sunset, waves # and foam";
  // The inner `---` line must stay text and not act as a document marker, and the closing line
  // feed must survive the round trip.
  fm.transcription = "First line.\n---\nSecond line, ünïcödé.\n";
  fm.caption_model = "vision-7b";
  // YAML 1.1 readers may take a bare `no` as false; here it has to remain a text.
  fm.transcription_language = "no";
  fm.transcription_translated = false;
  fm.language_override = "en";
  // Present but empty, which is a different record from one where the key is absent.
  fm.caption_error = "";
  // One nanosecond needs all nine fraction digits, so any rounding on the way out or in breaks the
  // equality check.
  fm.caption_retry_after = utc(2024, 5, 2, 0, 0, 0, nanoseconds{1});
  // The largest u32; the table above shows that one more is refused.
  fm.caption_fetch_attempts = 4294967295u;
  fm.caption_source = "local";
  // The word itself, not a null. Written bare it would come back as an absent key.
  fm.transcription_error = "null";
  fm.transcription_partial = true;
  // Very small here and very large in `transcription_elapsed_secs`: both doubles must come back
  // exactly equal, whatever notation the writer uses.
  fm.transcription_coverage_secs = 1.5e-7;
  // The leading dash and blank would start a sequence item if written bare.
  fm.error = "- not a list";
  fm.lock = "studio:4242:1714564800";
  fm.md_created_at = "2024-05-01T12:00:00";
  fm.captured_at = "2024-05-01 12:00";
  fm.review_status = ReviewStatus::AutoReviewed;
  fm.reviewed_at = utc(1999, 12, 31, 23, 59, 59, microseconds{250});
  // The smallest i32. It is spelled as a subtraction because 2147483648 does not fit a 32-bit int,
  // so negating that literal would involve a wider type.
  fm.source_type = -2147483647 - 1;
  fm.detected_origin = DetectedOrigin::CloudShared;
  fm.original_filename = "IMG_0001.HEIC";
  fm.intent = AssetIntent::Reminder;
  // A plain YAML scalar loses its leading blanks, so this value needs a form that keeps them.
  fm.intent_notes = "  leading blanks";
  // List items have to stay texts as well: "12" resembles an integer and "yes" a YAML 1.1 boolean.
  fm.life_domains = std::vector<std::string>{"health", "12", "yes"};
  fm.photo_modification_date = "2024-05-01T12:00:00Z";
  fm.voice_source = VoiceSource::LegacyDocumentsFolder;
  fm.title = "Title: with colon";
  fm.source_clip = "clip";
  fm.is_review_memo = false;
  // The braces fill the fields by position, so reordering the struct would silently change what
  // each text means. "2024", the empty text and "~" would read as a number or null if written
  // bare.
  fm.visible_life_assets = std::vector<VisibleLifeAssetItem>{
      {"A", "Notes/a.md", "photo", "2024-05-01", "2024"}, {"B", "b.md", "voice", "", "~"}};
  fm.identity = "ann-personal";
  fm.registry_source = "cloud";
  fm.registry_provider = "icloud";
  fm.account_id = "acc";
  fm.is_favorite = true;
  fm.is_hidden = false;
  fm.transcription_accepted = true;
  fm.transcript_only = false;
  fm.ephemeral = true;
  fm.original_captured_at = "2024-04-30";
  fm.date_source = DateSource::Manual;
  fm.last_synced_at = utc(2024, 5, 1, 0, 0, 0);
  fm.sync_status = SyncStatus::PendingInbound;
  fm.why_captured = "because";
  // An empty list counts as present and is written `people: []`; leaving the optional unset would
  // write nothing.
  fm.people = std::vector<std::string>{};
  fm.latitude = 59.0;
  fm.longitude = -10.75;
  fm.locality = "Oslo";
  fm.country = "Norway";
  fm.location_name = "Bygdøy";
  fm.no_location = false;
  fm.utc_offset = 7200;
  fm.live_video = "live.mov";
  fm.origin = "camera";
  fm.origin_app = "Camera";
  fm.received = false;
  // "#tag" would become a comment without quotes, leaving an empty item.
  fm.albums = std::vector<std::string>{"Summer", "#tag"};
  fm.triage_status = TriageStatus::Failed;
  fm.triage_is_task = true;
  fm.triage_urgency = "soon";
  fm.triage_needs_claude = false;
  fm.triage_extracted_task = "Call the vet";
  fm.triage_life_domains = std::vector<std::string>{"pets"};
  fm.triaged_at = utc(2024, 5, 3, 8, 30, 0);
  fm.triage_reminder_created = false;
  // The blank line and the deeper indent are part of the text, so a block form must add its own
  // indent without swallowing either.
  fm.ocr_text = "line one\n\n  indented\n";
  fm.device_make = "Apple";
  fm.device_model = "iPhone 15";
  // A whole number beyond 2^53 that a double still holds exactly.
  fm.transcription_elapsed_secs = 1e16;
  return fm;
}

// Finds the record's own keys by layout alone, without a YAML parser, so the writer is not judged
// by the reader it is paired with. It relies on the writer indenting block text and nested fields
// and starting list items with a dash in column one. A text line written at column one would be
// counted as a key.
std::vector<std::string> top_level_keys(const std::string& yaml) {
  std::vector<std::string> keys;
  std::size_t pos = 0;
  while (pos < yaml.size()) {
    auto nl = yaml.find('\n', pos);
    // With no further line feed, `nl - pos` is still a huge count, and substr cuts it to the rest
    // of the text.
    std::string line = yaml.substr(pos, nl - pos);
    // Empty lines occur inside block texts, such as the one in `ocr_text`. A key ends at the first
    // colon, so `caption: a: b` gives `caption`.
    if (!line.empty() && line[0] != ' ' && line[0] != '-')
      keys.push_back(line.substr(0, line.find(':')));
    // npos + 1 wraps to 0, which would restart the scan for ever, so a last line without a line
    // feed ends the loop explicitly.
    pos = nl == std::string::npos ? yaml.size() : nl + 1;
  }
  return keys;
}

TEST(AssetFrontmatterWrite, EveryKeyInDeclaredOrderAndBackUnchanged) {
  const AssetFrontmatter fm = full_record();
  const std::string yaml = asset_frontmatter::serialize_asset_frontmatter(fm);

  std::vector<std::string> declared;
  // The comma fold runs from left to right, so the keys are collected in the order of the
  // description tuple.
  std::apply([&](const auto&... f) { (declared.emplace_back(f.key), ...); },
             codec::Describe<AssetFrontmatter>::fields);
  // A guard on the record's size: adding or removing a field stops the test here until this number
  // and `full_record` are brought up to date.
  ASSERT_EQ(declared.size(), 82u);
  // Comparing whole vectors catches a missing, extra or misplaced key alike.
  EXPECT_EQ(top_level_keys(yaml), declared) << yaml;

  auto back = asset_frontmatter::read_asset_frontmatter(yaml);
  // Must be an ASSERT, as the lines below dereference `back`. The streamed message is evaluated
  // only on failure, so `error()` is not called on a good result.
  ASSERT_TRUE(back) << back.error().display() << "\n" << yaml;
  EXPECT_TRUE(*back == fm) << yaml;
  // Equal records must also give equal bytes, so saving an unchanged note does not alter it.
  EXPECT_EQ(asset_frontmatter::serialize_asset_frontmatter(*back), yaml);
}

// Notes in the writer's layout are read by the direct reader, anything else
// through libyaml; both must give the same record or the same error text. A
// closing comment line changes no value but sends a text to libyaml.
TEST(AssetFrontmatterRead, DirectAndLibyamlReadingAgree) {
  const std::string yaml = asset_frontmatter::serialize_asset_frontmatter(full_record());
  // Besides the full record, the fixed inputs cover a repeated key, keys out of declared order and
  // a value of the wrong type, so error texts are compared too.
  std::vector<std::string> inputs = {yaml, "status: done\ncaption: x\nstatus: done\n",
                                     "caption: x\nstatus: failed\n", "status: done\nlatitude: x\n"};
  // A fixed seed, with plain `%` instead of a distribution, since the standard fixes the output of
  // mt19937 but not that of its distributions. The same edits therefore come up on every platform
  // as long as the written YAML stays the same.
  std::mt19937 rng(7);
  // Mostly characters with a meaning in YAML, so that a single edit often changes the structure
  // and not just a letter.
  const std::string alphabet = "-:|+' \n#2ab[]{}\"~";
  for (int round = 0; round < 1500; ++round) {
    std::string s = yaml;
    // One to three edits per round; `n` is drawn once, in the loop's initialiser.
    for (int e = 0, n = 1 + static_cast<int>(rng() % 3); e < n; ++e) {
      // A byte position, not a character position, so an edit can also split a letter such as `ü`
      // in two. An insertion lands before an existing byte, so it never appends at the end.
      const std::size_t pos = rng() % s.size();
      if (rng() % 2) {
        s.insert(pos, 1, alphabet[rng() % alphabet.size()]);
      } else {
        s.erase(pos, 1);
      }
    }
    inputs.push_back(std::move(s));
  }
  int direct = 0;
  for (const std::string& in : inputs) {
    SCOPED_TRACE(in);
    // Keeps the texts that the direct parser accepts; for the others both calls would take the
    // same path and prove nothing. The closing line feed is needed because `# end` must start a
    // line of its own: glued to `status: done` it would become part of the value.
    if (!in.ends_with('\n') || !codec::yaml::fast::parse_simple_block(in, 128)) continue;
    ++direct;
    // The comment goes at the end, so the line and column numbers in error texts stay comparable.
    // The first disagreement ends the test, with the input in the trace.
    ASSERT_EQ(reread(in), reread(in + "# end\n"));
  }
  // Keeps the test from passing emptily: if the direct parser began to refuse nearly everything,
  // the loop would skip its inputs and compare nothing. The list holds 1504 texts.
  EXPECT_GT(direct, 300);
}

// States the exact bytes for a few values, which the round trip cannot do: a reader and writer
// that agreed on a wrong form would still pass there.
TEST(AssetFrontmatterWrite, ValueForms) {
  AssetFrontmatter fm;
  // A new record is pending, and its unset optionals leave no trace, not even a null.
  EXPECT_EQ(asset_frontmatter::serialize_asset_frontmatter(fm), "status: pending\n");

  fm.status = AssetStatus::Done;
  fm.transcribed_at = utc(2024, 5, 1, 12, 0, 0);
  fm.duration_secs = 12.0;
  fm.caption = "";
  // Without a final line feed the block header is `|-`, which tells a reader to strip the break
  // that ends the last block line.
  fm.transcription = "line one\nline two";
  // Quoted on output, otherwise the text would read as the integer 12.
  fm.captured_at = "12";
  fm.people = std::vector<std::string>{};
  fm.albums = std::vector<std::string>{"Summer"};
  fm.is_favorite = true;
  // The assignments above need not follow the output order, which comes from the record's
  // declaration.
  EXPECT_EQ(asset_frontmatter::serialize_asset_frontmatter(fm),
            "status: done\ntranscribed_at: 2024-05-01T12:00:00Z\n"
            "duration_secs: 12.0\n"
            "caption: ''\n"
            "transcription: |-\n"
            "  line one\n"
            "  line two\n"
            "captured_at: '12'\n"
            "is_favorite: true\n"
            "people: []\n"
            "albums:\n"
            "- Summer\n");
}

// Takes the values from the enum's description, so the lists below check its order and
// completeness as well as the spelling.
template <class E>
std::vector<std::string> texts_of() {
  std::vector<std::string> out;
  for (const auto& v : codec::DescribeEnum<E>::values)
    out.emplace_back(asset_frontmatter::value_text(v.value));
  return out;
}

using Texts = std::vector<std::string>;

// Gives an error text without key or position, as no YAML is involved; those are added when a
// whole record is read.
template <class E>
std::string refusal(std::string_view text) {
  auto r = asset_frontmatter::parse_value_text<E>(text);
  return r ? std::string("accepted") : r.error().display();
}

// These texts are what notes on disk contain, so changing one means existing notes no longer
// parse. The sets differ in small ways: `processing` is missing from TriageStatus, and `cancelled`
// belongs to AudioStatus alone. The same expectations stand in asset_enums_test.cpp and have to
// change together.
TEST(AssetEnums, ValueTextsInDeclaredOrder) {
  EXPECT_EQ(texts_of<AssetStatus>(), (Texts{"pending", "processing", "done", "failed"}));
  EXPECT_EQ(texts_of<VisualStatus>(),
            (Texts{"pending", "processing", "done", "failed", "not_applicable"}));
  EXPECT_EQ(texts_of<AudioStatus>(),
            (Texts{"pending", "processing", "done", "failed", "not_applicable", "cancelled"}));
  EXPECT_EQ(texts_of<TriageStatus>(), (Texts{"pending", "done", "failed"}));
  EXPECT_EQ(texts_of<ReviewStatus>(),
            (Texts{"unreviewed", "reviewed", "auto_reviewed", "skipped"}));
  EXPECT_EQ(texts_of<DetectedOrigin>(),
            (Texts{"camera", "screenshot", "whatsapp", "messages", "airdrop", "cloud_shared",
                   "photo_stream", "unknown"}));
  EXPECT_EQ(texts_of<AssetIntent>(),
            (Texts{"memory", "task", "reminder", "reference", "temporary", "archive"}));
  EXPECT_EQ(texts_of<VoiceSource>(), (Texts{"apple_voice_memos", "app_recorded", "media_folder",
                                            "cli_imported", "documents_folder"}));
  EXPECT_EQ(texts_of<DateSource>(), (Texts{"original", "manual", "synced"}));
  EXPECT_EQ(texts_of<SyncStatus>(),
            (Texts{"synced", "pending_outbound", "pending_inbound", "conflict", "failed"}));
}

// The name is the C++ identifier, the text is what YAML holds. VoiceSource::LegacyDocumentsFolder
// shows why neither can be computed from the other.
TEST(AssetEnums, NamesAreNotValueTexts) {
  EXPECT_EQ(asset_frontmatter::value_name(VisualStatus::NotApplicable), "NotApplicable");
  EXPECT_EQ(asset_frontmatter::value_name(AudioStatus::Cancelled), "Cancelled");
  EXPECT_EQ(asset_frontmatter::value_name(ReviewStatus::AutoReviewed), "AutoReviewed");
  EXPECT_EQ(asset_frontmatter::value_name(VoiceSource::AppRecorded), "AppRecorded");
  EXPECT_EQ(asset_frontmatter::value_name(VoiceSource::LegacyDocumentsFolder),
            "LegacyDocumentsFolder");
  EXPECT_EQ(asset_frontmatter::value_text(VoiceSource::LegacyDocumentsFolder), "documents_folder");
  EXPECT_EQ(asset_frontmatter::value_name(AssetIntent::Archive), "Archive");
  EXPECT_EQ(asset_frontmatter::value_name(TriageStatus::Failed), "Failed");
  EXPECT_EQ(asset_frontmatter::value_name(AssetStatus::Processing), "Processing");
}

TEST(AssetEnums, ParsingIsExactAndPerEnum) {
  EXPECT_EQ(asset_frontmatter::parse_value_text<DateSource>("synced").value(), DateSource::Synced);
  EXPECT_EQ(asset_frontmatter::parse_value_text<SyncStatus>("synced").value(), SyncStatus::Synced);
  EXPECT_EQ(asset_frontmatter::parse_value_text<AudioStatus>("cancelled").value(),
            AudioStatus::Cancelled);

  // Views suffice here, unlike in the reader's table, because both texts are literals that outlive
  // the array.
  struct Case {
    std::string (*parse)(std::string_view);
    std::string_view text;
    std::string_view error;
  };
  // Each error lists the accepted texts in declared order, so reordering an enum changes these
  // messages too.
  const Case cases[] = {
      {refusal<AssetStatus>, "Done",
       "unknown variant `Done`, expected one of `pending`, `processing`, `done`, `failed`"},
      {refusal<AssetStatus>, " done",
       "unknown variant ` done`, expected one of `pending`, `processing`, `done`, `failed`"},
      {refusal<AssetStatus>, "2",
       "unknown variant `2`, expected one of `pending`, `processing`, `done`, `failed`"},
      {refusal<TriageStatus>, "processing",
       "unknown variant `processing`, expected one of `pending`, `done`, `failed`"},
      {refusal<VoiceSource>, "AppRecorded",
       "unknown variant `AppRecorded`, expected one of `apple_voice_memos`, `app_recorded`, "
       "`media_folder`, `cli_imported`, `documents_folder`"},
      {refusal<DetectedOrigin>, "facebook",
       "unknown variant `facebook`, expected one of `camera`, `screenshot`, `whatsapp`, "
       "`messages`, `airdrop`, `cloud_shared`, `photo_stream`, `unknown`"},
      {refusal<DateSource>, "conflict",
       "unknown variant `conflict`, expected one of `original`, `manual`, `synced`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.parse(c.text), c.error);
  }
}

}  // namespace
}  // namespace qm
