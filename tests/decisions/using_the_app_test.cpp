/*
 * Compares the guide text of each edition with stored files and with rules on what an edition may
 * mention. Four editions are matched byte for byte; the rules then run over the whole edition
 * table, so an edition with no stored file is still checked. A deliberate change of wording needs
 * the stored files updated with it.
 */
#include "decisions/using_the_app.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace qm::using_the_app {
namespace {

using product_editions::Edition;

// Binary mode keeps line ends as stored, so the comparison is exact. A file that cannot be opened
// gives an empty string and shows up as a text mismatch.
std::string golden(std::string_view name) {
  std::ifstream in(std::string(QM_FIXTURES_DIR) + "/using-the-app/" + std::string(name), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(UsingTheApp, MatchesTheGoldenTexts) {
  EXPECT_EQ(using_the_app_text(Edition::Quillmere), golden("quillmere.md"));
  EXPECT_EQ(using_the_app_text(Edition::Scribewell), golden("scribewell.md"));
  EXPECT_EQ(using_the_app_text(Edition::Tendwell), golden("tendwell.md"));
  EXPECT_EQ(using_the_app_text(Edition::Leadloom), golden("leadloom.md"));
}

TEST(UsingTheApp, EditionsDifferWhereTheyShould) {
  for (const auto& row : product_editions::editions()) {
    const std::string text = using_the_app_text(row.edition);
    // A further edition that has maps must be added here, or the check on the word fails for it.
    const bool maps = row.edition == Edition::Leadloom || row.edition == Edition::Salesmith;
    const bool scribewell = row.edition == Edition::Scribewell;
    // The plain word is searched for, so an edition without maps may not use it in any sentence.
    EXPECT_EQ(text.find("maps") != std::string::npos, maps) << row.display_name;
    EXPECT_EQ(text.find("**Before any work") != std::string::npos, !scribewell) << row.display_name;
    EXPECT_EQ(text.find("The app has no rounds") != std::string::npos, scribewell) << row.display_name;
    EXPECT_TRUE(text.starts_with("# Using " + std::string(row.display_name) + " from this session\n"));
    // The line feed before and the dot and space after the number tie the match to a numbered
    // level-two heading.
    for (int section = 1; section <= 6; ++section)
      EXPECT_NE(text.find("\n## " + std::to_string(section) + ". "), std::string::npos) << row.display_name;
  }
  EXPECT_NE(using_the_app_text(Edition::Tendwell).find("`\"period-close\"`"), std::string::npos);
  EXPECT_NE(using_the_app_text(Edition::Tallyhand).find("`\"period-close\"`"), std::string::npos);
  EXPECT_NE(using_the_app_text(Edition::Coinwise).find("`\"money-round\"`"), std::string::npos);
  // Linux first: the command line beside the background service.
  const std::string quillmere = using_the_app_text(Edition::Quillmere);
  // If the Linux sentence is missing, find returns npos, the largest value, and the check fails as
  // well.
  EXPECT_LT(quillmere.find("On Linux it is `quillmered`"), quillmere.find("On macOS"));
}

}  // namespace
}  // namespace qm::using_the_app
