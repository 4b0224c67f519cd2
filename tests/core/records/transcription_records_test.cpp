// Transcription bodies, list entries and progress payloads: exact texts,
// array forms, and the route-side readings of `kind` and `language`.

#include <gtest/gtest.h>

#include "api_records_test_support.hpp"
#include "records/transcription_records.hpp"

namespace qm::transcription_records {
namespace {

using api_records_test::body_error;
using api_records_test::sorted;
using api_records_test::text_error;
using api_records_test::value_error;

TEST(TranscriptionRecords, EntriesWithSortedKeys) {
  // Only file_path is set, so this pins the defaults: status is "pending" and the unset optionals
  // are written as null. Two keys break that pattern and disappear when unset: the entry's title
  // and the answer's message. Each comes back in its sorted place once it has a value.
  TranscriptionEntry bare;
  bare.file_path = "Notes/v.md";
  EXPECT_EQ(
      sorted(TranscriptionListAnswer{true, {bare}, std::nullopt}),
      R"j({"entries":[{"audio_status":null,"captured_at":null,"duration_secs":null,"file_path":"Notes/v.md","source_file":null,"status":"pending","transcript_only":null,"transcription":null,"transcription_accepted":null,"transcription_error":null,"voice_source":null}],"ok":true})j");
  bare.title = "Walk";
  bare.duration_secs = 61.5;
  EXPECT_EQ(
      sorted(bare),
      R"j({"audio_status":null,"captured_at":null,"duration_secs":61.5,"file_path":"Notes/v.md","source_file":null,"status":"pending","title":"Walk","transcript_only":null,"transcription":null,"transcription_accepted":null,"transcription_error":null,"voice_source":null})j");
  EXPECT_EQ(sorted(TranscriptionListAnswer{true, {}, "Registry index not ready"}),
            R"j({"entries":[],"message":"Registry index not ready","ok":true})j");
}

TEST(TranscriptionRecords, BodyRefusals) {
  // A body may also be an array of its fields in order. One element is enough here although the
  // refusal speaks of 2, because language may be missing at the end; the path may not, so the
  // empty array is refused.
  EXPECT_EQ(body_error<ImportFileBody>(R"(["/a.m4a"])"), "");
  EXPECT_EQ(body_error<ImportFileBody>("[]"),
            "invalid length 0, expected struct ImportFileBody with 2 elements at line 1 column 2");
  // A missing field is noticed only when the object closes: column 31 is the last brace. The
  // nested value under the unknown key x has to be skipped whole to get there.
  EXPECT_EQ(body_error<ImportFileBody>(R"j({"language":"sv","x":{"y":[1]}})j"),
            "missing field `path` at line 1 column 31");
  // For a one-field body a second array element is surplus, and the column is where it begins: the
  // bracket, "a" and the comma fill columns 1 to 5, so "b" starts at 6.
  EXPECT_EQ(body_error<TranscriptionPathBody>(R"(["a","b"])"),
            "trailing characters at line 1 column 6");
  EXPECT_EQ(
      body_error<OpenTranscriptionBody>("[]"),
      "invalid length 0, expected struct OpenTranscriptionBody with 1 element at line 1 column 2");
  // Both fields of RetryBody are optional, so an empty array and explicit nulls are equally good.
  EXPECT_EQ(body_error<RetryBody>("[]"), "");
  EXPECT_EQ(body_error<RetryBody>(R"j({"kind":null,"file_path":null})j"), "");
  // The refusal comes at the end of the second key, column 28, before its value is read. That the
  // two values are equal therefore makes no difference.
  EXPECT_EQ(body_error<ForceRetranscribeBody>(R"j({"file_path":"a","file_path":"a"})j"),
            "duplicate field `file_path` at line 1 column 28");
  // An error inside a field carries the field's name in front, and its column is the end of the
  // wrong value.
  EXPECT_EQ(body_error<TranscribeFileBody>(R"j({"path":5})j"),
            "path: invalid type: integer `5`, expected a string at line 1 column 9");
}

TEST(TranscriptionRecords, RetryKindAndLanguage) {
  // An absent kind and an empty one both mean All, and letter case is ignored. Any other word,
  // such as "video", is an error and does not fall back to All. In the table, a want of nullopt
  // stands for that error.
  struct KindCase {
    std::optional<std::string> kind;
    std::optional<RetryKind> want;
  } kinds[] = {{std::nullopt, RetryKind::All}, {"", RetryKind::All},    {"AUDIO", RetryKind::Audio},
               {"Visual", RetryKind::Visual},  {"all", RetryKind::All}, {"video", std::nullopt}};
  for (const auto& c : kinds) {
    auto got = retry_kind(RetryBody{c.kind, std::nullopt});
    if (c.want) {
      ASSERT_TRUE(got) << c.kind.value_or("none");
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().display(), "kind must be one of: audio, visual, all");
    }
  }
  // Unlike kind, language is compared exactly: "auto" asks for detection again, but "Auto" is
  // taken as a language to set. Absent and empty differ too: absent keeps the present language,
  // while empty detects again.
  struct LangCase {
    std::optional<std::string> language;
    LanguageChange want;
  } langs[] = {{std::nullopt, LanguageChange::Keep},
               {"", LanguageChange::DetectAgain},
               {"auto", LanguageChange::DetectAgain},
               {"Auto", LanguageChange::Set},
               {"sv", LanguageChange::Set}};
  for (const auto& c : langs) {
    EXPECT_EQ(language_change(ForceRetranscribeBody{"n.md", c.language}), c.want)
        << c.language.value_or("none");
  }
}

TEST(TranscriptionRecords, ProgressPayloadReadFromAValueTree) {
  // From the value tree the last of two equal keys counts; from text the
  // duplicate is refused.
  const std::string twice = R"j({"file_path":"a","progress_percent":10,"progress_percent":42})j";
  // Parsing to a tree has already folded the two equal keys into one, so from_value sees only 42.
  // Reading the text straight into the record still meets both keys and stops at the second, which
  // ends in column 57.
  auto tree = codec::parse_json_value(twice);
  ASSERT_TRUE(tree);
  auto p = codec::from_value<AssetProgress>(*tree);
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(p->progress_percent, 42.0f);
  EXPECT_EQ(text_error<AssetProgress>(twice),
            "duplicate field `progress_percent` at line 1 column 57");

  // visual_status leaves no mark: the result equals a record with nothing but file_path set.
  auto only_path = codec::from_json<AssetProgress>(R"j({"file_path":"a","visual_status":"x"})j");
  ASSERT_TRUE(only_path);
  AssetProgress want;
  want.file_path = "a";
  EXPECT_EQ(*only_path, want);
  EXPECT_EQ(value_error<AssetProgress>(R"j({"status":"done"})j"), "missing field `file_path`");
  // Only the refusal is pinned here, not its wording. A number inside a string is not converted.
  EXPECT_NE(value_error<AssetProgress>(R"j({"file_path":"a","progress_percent":"5"})j"), "");
  // Errors from the value tree end without a line and column, unlike those read from text.
  EXPECT_EQ(value_error<AssetProgress>(R"j({"file_path":"a","detail":3})j"),
            "invalid type: integer `3`, expected a string");
}

}  // namespace
}  // namespace qm::transcription_records

namespace qm::transcription_records {
namespace {

TEST(TranscriptionRecords, RecordQuery) {
  // An empty query is complete: ext falls back to "m4a" and ephemeral to false.
  auto none = codec::from_query<RecordQuery>("");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->ext, "m4a");
  EXPECT_FALSE(none->ephemeral);
  EXPECT_EQ(none->clip, std::nullopt);
  // Percent escapes are decoded, so %3A arrives as a colon. "clip=" gives a present but empty
  // string, which differs from the nullopt of an absent clip. ext keeps its capitals in the query;
  // record_extension lowers them.
  auto given = codec::from_query<RecordQuery>(
      "ext=WAV&ephemeral=true&clip=&captured_at=2026-03-01T10%3A15%3A00Z&x=1");
  ASSERT_TRUE(given) << given.error().display();
  EXPECT_EQ(given->clip, "");
  EXPECT_EQ(given->captured_at, "2026-03-01T10:15:00Z");
  EXPECT_EQ(record_extension(*given).value(), "wav");
  // ephemeral does not take 1, yes or a capitalised True, and a repeated key is refused as it is
  // in a JSON body.
  for (auto bad : {"ephemeral=1", "ephemeral=yes", "ephemeral=True", "ext=a&ext=b"}) {
    EXPECT_FALSE(codec::from_query<RecordQuery>(bad)) << bad;
  }
  // The extension is set on the record directly, so nothing is decoded: "%00" is three characters
  // and fails on its percent sign. "toolongext" has ten letters, over the limit of 8. The message
  // repeats the text just as it was given.
  for (auto ext : {"", "m4a/../x", "a.b", "toolongext", "..", "%00"}) {
    RecordQuery q;
    q.ext = ext;
    auto r = record_extension(q);
    ASSERT_FALSE(r) << ext;
    EXPECT_EQ(r.error().display(), std::string("ext must be 1 to 8 letters or digits: ") + ext);
  }
}

}  // namespace
}  // namespace qm::transcription_records
