// The YAML layer on a typical asset note's front matter: about 80 keys and a
// 2 KB transcript in a literal block. Items per second are notes per second.

#include <benchmark/benchmark.h>

#include <string>

#include "codec/yaml.hpp"

namespace {

using namespace qm::codec::yaml;

// Repeats one 84-character sentence plus a newline until the text reaches 2048 bytes. After 24
// copies it holds 24 × 85 = 2040 bytes, so a 25th is added, giving 2125, and 2124 once the last
// newline is dropped.
std::string transcript() {
  std::string t;
  const std::string line =
      "So the plan for Saturday is to take the bikes down to the lake, about forty minutes.";
  while (t.size() < 2048)
    t += line + "\n";
  // Without this the splitting loop in typical_front_matter() would find an empty last line and
  // write one more indented line into the block. The loop above has run at least once, so the
  // string is not empty.
  t.pop_back();
  return t;
}

std::string typical_front_matter() {
  std::string y =
      "status: done\nvisual_status: not_applicable\naudio_status: done\n"
      "source_file: /home/ann/Media/Voice/2024-05-01 Lake trip.m4a\n"
      "source_file_xxhash: 9f86d081884c7d65\nphoto_uuid: 6A1B2C3D-0000-4E5F-8899-AABBCCDDEEFF\n"
      "local_identifier: 6A1B2C3D/L0/001\ncloud_identifier: 'CL:12:77'\nmedia_type: audio\n"
      "transcribed_at: 2024-05-01T12:00:00.500Z\ncaptioned_at: 2024-05-01T12:01:00Z\n"
      "duration_secs: 183.25\ncaption: A voice memo about a bike trip\n"
      "transcription: |-\n";
  const std::string t = transcript();
  std::size_t start = 0;
  // Indents each transcript line by two spaces, which keeps it inside the literal block. On the
  // last line nl is npos: nl - start is then a huge count that substr cuts at the end of the text.
  // The break must come before start = nl + 1, which would wrap to 0 and begin again.
  while (start <= t.size()) {
    const std::size_t nl = t.find('\n', start);
    y += "  " + t.substr(start, nl - start) + "\n";
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  // A key at column 0 ends the literal block. The block's "|-" header drops its final newline, so
  // the value reads back as transcript() gave it.
  y += "caption_model: qwen2.5-vl-7b\ntranscription_language: en\ntranscription_translated: false\n"
       "caption_fetch_attempts: 2\ncaption_source: local\ntranscription_partial: false\n"
       "transcription_coverage_secs: 183.25\nmd_created_at: 2024-05-01 12:00\n"
       "captured_at: 2024-05-01 11:57\nreview_status: reviewed\nreviewed_at: 2024-05-02T08:00:00Z\n"
       "source_type: 3\ndetected_origin: camera\noriginal_filename: Lake trip.m4a\nintent: plan\n"
       "intent_notes: weekend\nlife_domains:\n- family\n- health\n"
       "photo_modification_date: 2024-05-01 12:00:01\nvoice_source: app_recorded\n"
       "title: Lake trip\nsource_clip: clip-01\nis_review_memo: false\n"
       "visible_life_assets:\n- name: bike\n  kind: vehicle\n- name: lake house\n  kind: place\n"
       "identity: ann\nregistry_source: cloud\nregistry_provider: icloud\naccount_id: "
       "ann@example.org\n"
       "is_favorite: true\nis_hidden: false\ntranscription_accepted: true\ntranscript_only: false\n"
       "ephemeral: false\noriginal_captured_at: 2024-05-01 11:57\ndate_source: original\n"
       "last_synced_at: 2024-05-03T09:30:00Z\nsync_status: synced\nwhy_captured: reminder\n"
       "people:\n- Ann\n- Bo\n- Cleo\nlatitude: 59.3293\nlongitude: 18.0686\nlocality: Stockholm\n"
       "country: Sweden\nlocation_name: Söder Mälarstrand\nno_location: false\nutc_offset: 7200\n"
       "live_video: none\norigin: camera\norigin_app: Voice Memos\nreceived: false\n"
       "albums:\n- Trips\n- '2024'\ntriage_status: done\ntriage_is_task: true\ntriage_urgency: "
       "soon\n"
       "triage_needs_claude: false\ntriage_extracted_task: book the lake house\n"
       "triage_life_domains:\n- family\ntriaged_at: 2024-05-01T12:05:00Z\n"
       "triage_reminder_created: true\nocr_text: ''\ndevice_make: Apple\ndevice_model: iPhone 15\n"
       "transcription_elapsed_secs: 4.5\n";
  // Keys up to about 80, as the record has.
  for (int i = 0; i < 6; ++i)
    y += "extra_key_" + std::to_string(i) + ": value " + std::to_string(i) + "\n";
  return y;
}

// The text is built before the loop, so only parse() and the release of its result are timed.
void BM_YamlParseNote(benchmark::State& state) {
  const std::string text = typical_front_matter();
  for (auto _ : state) {
    auto n = parse(text);
    if (!n) state.SkipWithError(n.error().display().c_str());
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  // A plain counter, reported as it stands and not divided by time or iterations.
  state.counters["bytes_per_note"] = static_cast<double>(text.size());
}
BENCHMARK(BM_YamlParseNote);

// Parses once, outside the timed loop, and writes the same const tree in each iteration. A parse
// failure skips the benchmark before the loop starts, so *node is not touched without a value.
void BM_YamlEmitNote(benchmark::State& state) {
  const auto node = parse(typical_front_matter());
  if (!node) {
    state.SkipWithError(node.error().display().c_str());
    return;
  }
  for (auto _ : state) {
    std::string out = write_node(*node);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_YamlEmitNote);

}  // namespace

// libyaml's own share: pulling the events of the same text, building nothing.
#include <yaml.h>

namespace {

// Sets up and tears down a parser in each iteration, so that cost is part of the figure.
void BM_LibyamlEventsOnly(benchmark::State& state) {
  const std::string text = typical_front_matter();
  for (auto _ : state) {
    yaml_parser_t p;
    yaml_parser_initialize(&p);
    // libyaml keeps a pointer to these bytes and does not copy them, so text must outlive the
    // parser.
    yaml_parser_set_input_string(&p, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    yaml_event_t ev;
    bool done = false;
    // The loop ends at the stream-end event or when yaml_parser_parse answers 0 for an error.
    while (!done && yaml_parser_parse(&p, &ev) != 0) {
      // The type is read before the delete, which clears the event.
      done = ev.type == YAML_STREAM_END_EVENT;
      yaml_event_delete(&ev);
    }
    yaml_parser_delete(&p);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibyamlEventsOnly);

}  // namespace
