/*
 * Pins the YAML spelling of each enum used by the asset record. One test lists the value texts of
 * ten enums in declared order, one sets C++ value names apart from those texts, and one shows that
 * parsing accepts just the exact texts of the enum asked for. Two small templates turn library
 * results into plain strings, so a failure prints both sides readably. The tests share no state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include "models/asset_frontmatter.hpp"

namespace qm {
namespace {

// Walks the enum's own description table, so a value added to or moved in that table changes the
// result and fails the list expected for it.
template <class E>
std::vector<std::string> texts_of() {
  std::vector<std::string> out;
  for (const auto& v : codec::DescribeEnum<E>::values)
    out.emplace_back(asset_frontmatter::value_text(v.value));
  return out;
}

using Texts = std::vector<std::string>;

// Flattens a parse result to one string. The signature does not mention E, so instances for
// different enums fit one function pointer type. A text that wrongly parses shows up as "accepted"
// instead of an error.
template <class E>
std::string refusal(std::string_view text) {
  auto r = asset_frontmatter::parse_value_text<E>(text);
  return r ? std::string("accepted") : r.error().display();
}

TEST(AssetEnums, ValueTextsInDeclaredOrder) {
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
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

TEST(AssetEnums, NamesAreNotValueTexts) {
  EXPECT_EQ(asset_frontmatter::value_name(VisualStatus::NotApplicable), "NotApplicable");
  EXPECT_EQ(asset_frontmatter::value_name(AudioStatus::Cancelled), "Cancelled");
  EXPECT_EQ(asset_frontmatter::value_name(ReviewStatus::AutoReviewed), "AutoReviewed");
  EXPECT_EQ(asset_frontmatter::value_name(VoiceSource::AppRecorded), "AppRecorded");
  EXPECT_EQ(asset_frontmatter::value_name(VoiceSource::LegacyDocumentsFolder),
            "LegacyDocumentsFolder");
  // This text cannot be derived from the name by lower-casing and adding underscores, as
  // `app_recorded` can from AppRecorded.
  EXPECT_EQ(asset_frontmatter::value_text(VoiceSource::LegacyDocumentsFolder), "documents_folder");
  EXPECT_EQ(asset_frontmatter::value_name(AssetIntent::Archive), "Archive");
  EXPECT_EQ(asset_frontmatter::value_name(TriageStatus::Failed), "Failed");
  EXPECT_EQ(asset_frontmatter::value_name(AssetStatus::Processing), "Processing");
}

TEST(AssetEnums, ParsingIsExactAndPerEnum) {
  // The same text gives a value of whichever enum is named as the template argument.
  EXPECT_EQ(asset_frontmatter::parse_value_text<DateSource>("synced").value(), DateSource::Synced);
  EXPECT_EQ(asset_frontmatter::parse_value_text<SyncStatus>("synced").value(), SyncStatus::Synced);
  EXPECT_EQ(asset_frontmatter::parse_value_text<AudioStatus>("cancelled").value(),
            AudioStatus::Cancelled);

  struct Case {
    std::string (*parse)(std::string_view);
    std::string_view text;
    std::string_view error;
  };
  // The refused texts include wrong case, a leading blank, a zero-based position ("2" would be
  // `done`), a C++ name, and a text that belongs to another enum.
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
  for (const auto& c : cases)
    EXPECT_EQ(c.parse(c.text), c.error) << c.text;
}

}  // namespace
}  // namespace qm
