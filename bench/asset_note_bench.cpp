// Parsing and rendering asset notes: a typical note (about 80 keys, a short
// transcript), and notes whose transcript grows from 25 KB to 200 KB to show
// that reading stays linear in the note's length.

#include <benchmark/benchmark.h>

#include <string>

#include "utils/frontmatter.hpp"

namespace {

using namespace qm;

// Times parsing, rendering and rewriting of notes built from one fixed record, so that runs differ
// only in text length. transcript_of repeats a sentence until the requested size is reached,
// typical_record puts that text in the header fields, and note_of renders the record to a whole
// note for the parse benchmarks. Inputs are made before each timed loop. The text overshoots the
// requested size by less than one round of the loop, is empty for 0, and gets an extra line break
// whenever its length is divisible by 7.
std::string transcript_of(std::size_t bytes) {
  static const std::string kSentence =
      "And then we walked down to the harbour --- the boats were out, and she said it "
      "looked like rain. ";
  std::string out;
  while (out.size() < bytes) {
    out += kSentence;
    if (out.size() % 7 == 0) out += '\n';
    out += "\n";
  }
  return out;
}

// Only the transcript varies with the argument; the other fields are fixed and cover strings,
// lists, numbers, booleans, enums and dates, so that a parse or render meets each kind.
AssetFrontmatter typical_record(std::size_t transcript_bytes) {
  AssetFrontmatter fm;
  fm.status = AssetStatus::Done;
  fm.visual_status = VisualStatus::Done;
  fm.audio_status = AudioStatus::Done;
  fm.source_file = "Media/2024/05/IMG_0001.MOV";
  fm.source_file_xxhash = "9f86d081884c7d65";
  fm.photo_uuid = "A1B2C3D4-0000-4000-8000-000000000001";
  fm.media_type = "video";
  fm.transcribed_at = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1};
  fm.captioned_at = fm.transcribed_at;
  fm.duration_secs = 73.25;
  fm.caption = "Two people on a pier at dusk; a small red boat is tied up on the left.";
  fm.transcription = transcript_of(transcript_bytes);
  fm.caption_model = "vision-7b";
  fm.transcription_language = "en";
  fm.caption_fetch_attempts = 1;
  fm.lock = "studio:4242:1714564800";
  fm.md_created_at = "2024-05-01T12:00:00Z";
  fm.captured_at = "2024-05-01T11:58:03Z";
  fm.review_status = ReviewStatus::AutoReviewed;
  fm.life_domains = std::vector<std::string>{"family", "travel"};
  fm.identity = "ann-personal";
  fm.is_favorite = true;
  fm.people = std::vector<std::string>{"Ann", "Bo"};
  fm.latitude = 59.9139;
  fm.longitude = 10.7522;
  fm.locality = "Oslo";
  fm.country = "Norway";
  fm.utc_offset = 7200;
  fm.albums = std::vector<std::string>{"Summer"};
  fm.triage_status = TriageStatus::Done;
  fm.triage_is_task = false;
  // The line break inside the value makes the renderer deal with multi-line text in a short field
  // too.
  fm.ocr_text = "HARBOUR\nNO PARKING";
  fm.device_make = "Apple";
  fm.device_model = "iPhone 15";
  fm.transcription_elapsed_secs = 4.5;
  return fm;
}

// The body holds a line of three dashes, the same mark that fences the header, so a parser has to
// stop at the header's own end. value() is taken unchecked: the benchmarks rely on this record
// being renderable.
std::string note_of(std::size_t transcript_bytes) {
  return frontmatter::render_asset_note(typical_record(transcript_bytes),
                                        "# Memo\n\n---\nNotes under a rule.\n")
      .value();
}

void BM_ParseTypicalNote(benchmark::State& state) {
  const std::string note = note_of(2048);
  for (auto _ : state) {
    auto fm = frontmatter::parse_asset_frontmatter(note);
    // SkipWithError does not leave the loop body; the rest of this pass still runs and the loop
    // ends afterwards.
    if (!fm) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(fm);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * note.size()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseTypicalNote);

void BM_RenderTypicalNote(benchmark::State& state) {
  const AssetFrontmatter fm = typical_record(2048);
  for (auto _ : state) {
    auto text = frontmatter::render_asset_note(fm, "# Memo\n\nNotes.\n");
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenderTypicalNote);

void BM_ParseLongTranscript(benchmark::State& state) {
  // The argument is in units of 1024 bytes: 25 asks for a transcript of at least 25,600 bytes.
  const std::string note = note_of(static_cast<std::size_t>(state.range(0)) * 1024);
  for (auto _ : state) {
    auto fm = frontmatter::parse_asset_frontmatter(note);
    if (!fm) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(fm);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * note.size()));
  // The fit uses the real note length, header and overshoot included, not the argument.
  state.SetComplexityN(static_cast<std::int64_t>(note.size()));
}
// Complexity() without an argument picks the best-fitting curve itself, so growth worse than
// linear would show in the reported order.
BENCHMARK(BM_ParseLongTranscript)->Arg(25)->Arg(50)->Arg(100)->Arg(200)->Complexity();

// Here the length sits in the body, over 100 KB of it, while the header keeps its short
// transcript. The record passed in is the one the note was rendered from, so the header's values
// stay the same.
void BM_RewriteLongBody(benchmark::State& state) {
  const AssetFrontmatter fm = typical_record(2048);
  const std::string note = frontmatter::render_asset_note(fm, transcript_of(100 * 1024)).value();
  for (auto _ : state) {
    auto text = frontmatter::rewrite_asset_note(note, fm);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * note.size()));
}
BENCHMARK(BM_RewriteLongBody);

}  // namespace
