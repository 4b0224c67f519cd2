// The enrichment worker's cycle: the no-location mark and the text of
// photos read with tesseract, with a real index.

#include "workers/metadata_enrichment_processor.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "core-lib/integrations/media_fixtures.hpp"
#include "core-lib/workers/photo_note_fixture.hpp"
#include "integrations/ocr.hpp"
#include "registry/index.hpp"
#include "registry/queries.hpp"
#include "registry/slot.hpp"
#include "support/test_env.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;

// Runs single cycles of the enrichment worker on a temporary vault with a real index and checks
// what it writes into the photo notes. The fixture writes a config that points to the vault and
// puts the open index into the slot carried by the worker's inputs. A test then makes pictures and
// notes, calls run_cycle directly and reads the notes and the index back. The transcription flag
// in the same inputs can hold a cycle back.
constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A white picture with black words on it.
fs::path make_text_image(const fs::path& path, const std::string& words) {
  // ffmpeg does not create missing output folders, so the parent has to exist first.
  fs::create_directories(path.parent_path());
  // The colour source has no end, so the limit of one frame is what makes ffmpeg stop. The words
  // stand between single quotes in the filter text; a quote inside them would end the text early.
  test::run_tool("ffmpeg",
                 {"-v", "error", "-y", "-f", "lavfi", "-i", "color=white:size=640x160", "-vf",
                  std::string("drawtext=fontfile=") + kFont + ":text='" + words +
                      "':fontsize=56:fontcolor=black:x=20:y=50",
                  "-frames:v", "1", path.string()});
  return path;
}

class EnrichmentTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    auto config = app_config::default_app_config();
    config.quillmere_path = vault().string();
    config.media_folders = std::vector<std::string>{};
    ASSERT_TRUE(config_service::write_config_file(config));
    fs::create_directories(vault() / "Registry");
    auto index = registry::open_default(vault() / "Registry");
    ASSERT_TRUE(index) << index.error().display();
    slot->index = *index;
    inputs.registry = slot;
    inputs.transcription_active = std::make_shared<std::atomic<bool>>(false);
  }
  fs::path vault() const { return root() / "vault"; }
  // Writes and indexes a note for a picture. The one value serves as both latitude and longitude,
  // so a photo has a full position or none: 59.0 gives 59.0, 59.0.
  fs::path note_for(const fs::path& source, std::optional<double> latitude) {
    AssetFrontmatter fm;
    fm.source_file = source.string();
    fm.latitude = latitude;
    fm.longitude = latitude;
    fm.people = std::vector<std::string>{"Anna"};
    return test::write_photo_note(vault() / "Registry", source.stem().string(), fm, *slot->index);
  }
  AssetFrontmatter read(const fs::path& note) { return test::read_note(note); }
  std::shared_ptr<RegistrySlot> slot = std::make_shared<RegistrySlot>();
  worker_types::WorkerInputs inputs;
};

TEST_F(EnrichmentTest, MarksPhotosWithoutPositionAndReadsTheirTextIntoTheIndex) {
  if (!fs::exists(kFont)) GTEST_SKIP() << "no font to draw the words (fonts-dejavu-core)";
  auto words = make_text_image(vault() / "Media" / "receipt.png", "TOTAL 42 EUR");
  auto plain = test::make_media(vault() / "Media" / "plain.png");
  auto receipt_note = note_for(words, std::nullopt);
  auto located_note = note_for(plain, 59.0);

  auto counts = metadata_enrichment_processor::run_cycle(inputs);
  ASSERT_TRUE(counts);
  EXPECT_EQ(read(receipt_note).no_location, true);
  EXPECT_FALSE(read(receipt_note).latitude);
  EXPECT_EQ(read(located_note).latitude, 59.0);
  ASSERT_TRUE(read(receipt_note).ocr_text);
  EXPECT_NE(read(receipt_note).ocr_text->find("TOTAL 42"), std::string::npos)
      << *read(receipt_note).ocr_text;
  // Only a lower bound, because the test does not fix what reading plain.png yields.
  EXPECT_GE(counts->extracted, 1u);
  // Read once: the index knows the text, so the photo left the queue.
  auto queue = registry::ocr_queue(*slot->index, 10);
  ASSERT_TRUE(queue);
  for (const auto& row : *queue)
    EXPECT_NE(row.file_path, receipt_note.string());
  // Finding the word by search shows that the text reached the index and not just the note's front
  // matter.
  auto hits = registry::search_text(*slot->index, "TOTAL", 10);
  ASSERT_TRUE(hits) << hits.error().display();
  EXPECT_FALSE(hits->empty());
}

TEST_F(EnrichmentTest, NothingToDoOrTranscriptionActiveEndsTheCycle) {
  EXPECT_FALSE(metadata_enrichment_processor::run_cycle(inputs));
  // This note has no position and no text yet, so there is work to do. Without it, the second
  // empty result would look the same as the first and say nothing about the flag.
  note_for(test::make_media(vault() / "Media" / "x.png"), std::nullopt);
  inputs.transcription_active->store(true);
  EXPECT_FALSE(metadata_enrichment_processor::run_cycle(inputs));
}

TEST(Ocr, AnUnreadableImageIsAnErrorNotAnEmptyText) {
  // An error lets a caller tell a picture that could not be read from one that simply has no words
  // in it.
  auto r = ocr::recognize_text("/no/such/image.png");
  EXPECT_FALSE(r);
}

}  // namespace
}  // namespace qm
