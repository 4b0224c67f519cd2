// Codec figures: reading a 20 KB JSON body into a typed record against
// building a value tree from the same text; writing records; reading a
// front matter of about 80 keys with a 2 KB literal transcript.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "codec/record_yaml.hpp"
#include "records/daemon_status.hpp"

namespace {

// Times the codec by running its JSON and YAML entry points in Google Benchmark loops over fixed
// inputs. The records are plain structs, and a Describe specialisation for each pairs key strings
// with member pointers, which is what the generic readers and writers work from. The JSON inputs
// all come from one generated text, built on first use and shared, so the typed read and the two
// tree parses handle identical bytes. The YAML inputs all come from one constant, so a full read
// can be set against a bare parse. Inputs are prepared before each timed loop, leaving only the
// codec call, its check and the result's destruction to be measured.
struct Item {
  std::string id;
  std::uint64_t size = 0;
  double score = 0;
  bool done = false;
  std::vector<std::string> tags;
  std::optional<std::string> note;
};

// Root record of the JSON benchmarks. Nearly all of its text comes from items, so the figures
// mostly reflect the nested Item path: strings, an integer, a double, a bool, a list and an
// optional.
struct Body {
  std::string title;
  std::uint32_t page = 0;
  std::vector<Item> items;
};

}  // namespace

// A specialisation has to be declared in a namespace that encloses qm::codec, which is why the
// unnamed namespace is closed before it and reopened after. It must also come before the first use
// of Item with the codec, here in make_body.
template <>
struct qm::codec::Describe<Item> {
  static constexpr std::string_view name = "Item";
  // Each entry pairs a key with a member pointer, and nothing ties the string to the member's
  // name, so a renamed member needs its key looked at by hand. The bare name field resolves
  // because the specialisation is itself a member of qm::codec.
  static constexpr auto fields = std::make_tuple(
      field("id", &Item::id), field("size", &Item::size), field("score", &Item::score),
      field("done", &Item::done), field("tags", &Item::tags), field("note", &Item::note));
};
template <>
struct qm::codec::Describe<Body> {
  static constexpr std::string_view name = "Body";
  static constexpr auto fields = std::make_tuple(
      field("title", &Body::title), field("page", &Body::page), field("items", &Body::items));
};

namespace {

// Holds the front matter in kNoteYaml: status plus 79 optional keys, k00 to k78, which makes 80.
// Each member's type has to suit the value written for its key there, and a new key has to be
// added in three places: this struct, Describe<Note> and the YAML text.
struct Note {
  std::string status;
  std::optional<std::string> k00;
  // Takes the long literal block. Its "|-" header keeps the line breaks between the lines but
  // strips the last one, so the value does not end in a newline.
  std::optional<std::string> k01;
  std::optional<std::string> k02;
  std::optional<std::string> k03;
  std::optional<std::string> k04;
  std::optional<std::string> k05;
  std::optional<std::string> k06;
  std::optional<std::string> k07;
  std::optional<std::string> k08;
  std::optional<std::string> k09;
  std::optional<std::string> k10;
  std::optional<std::string> k11;
  std::optional<std::string> k12;
  std::optional<std::string> k13;
  std::optional<std::string> k14;
  std::optional<std::string> k15;
  std::optional<std::string> k16;
  std::optional<std::string> k17;
  std::optional<std::string> k18;
  std::optional<std::string> k19;
  std::optional<std::string> k20;
  std::optional<std::string> k21;
  std::optional<std::string> k22;
  std::optional<std::string> k23;
  std::optional<std::string> k24;
  std::optional<std::string> k25;
  std::optional<std::string> k26;
  std::optional<std::string> k27;
  std::optional<std::string> k28;
  std::optional<std::string> k29;
  std::optional<std::string> k30;
  std::optional<std::string> k31;
  std::optional<std::string> k32;
  std::optional<std::string> k33;
  std::optional<std::string> k34;
  std::optional<std::string> k35;
  std::optional<std::string> k36;
  std::optional<std::string> k37;
  std::optional<std::string> k38;
  std::optional<std::string> k39;
  // From here to k52 the YAML values are the plain word true, so these thirteen keys exercise the
  // reading of bools.
  std::optional<bool> k40;
  std::optional<bool> k41;
  std::optional<bool> k42;
  std::optional<bool> k43;
  std::optional<bool> k44;
  std::optional<bool> k45;
  std::optional<bool> k46;
  std::optional<bool> k47;
  std::optional<bool> k48;
  std::optional<bool> k49;
  std::optional<bool> k50;
  std::optional<bool> k51;
  std::optional<bool> k52;
  std::optional<double> k53;
  std::optional<double> k54;
  std::optional<double> k55;
  std::optional<double> k56;
  std::optional<double> k57;
  // In the text the dashes of these lists stand at the same indent as their key, which YAML allows
  // under a mapping key. Each of the four reads as the two strings alpha and beta.
  std::optional<std::vector<std::string>> k58;
  std::optional<std::vector<std::string>> k59;
  std::optional<std::vector<std::string>> k60;
  std::optional<std::vector<std::string>> k61;
  // From here to k77 the values are timestamps in single quotes. In YAML a quoted scalar is a
  // string, so its type is not left to be worked out from its look.
  std::optional<std::string> k62;
  std::optional<std::string> k63;
  std::optional<std::string> k64;
  std::optional<std::string> k65;
  std::optional<std::string> k66;
  std::optional<std::string> k67;
  std::optional<std::string> k68;
  std::optional<std::string> k69;
  std::optional<std::string> k70;
  std::optional<std::string> k71;
  std::optional<std::string> k72;
  std::optional<std::string> k73;
  std::optional<std::string> k74;
  std::optional<std::string> k75;
  std::optional<std::string> k76;
  std::optional<std::string> k77;
  std::optional<std::uint32_t> k78;
};
}  // namespace

// Stands between two unnamed namespace blocks for the same scoping reason as the specialisations
// above, and before the first from_yaml<Note>.
template <>
struct qm::codec::Describe<Note> {
  static constexpr std::string_view name = "Note";
  static constexpr bool no_array_form = true;
  static constexpr auto fields = std::make_tuple(
      qm::codec::field("status", &Note::status), qm::codec::field("k00", &Note::k00).skip_if_none(),
      qm::codec::field("k01", &Note::k01).skip_if_none(),
      qm::codec::field("k02", &Note::k02).skip_if_none(),
      qm::codec::field("k03", &Note::k03).skip_if_none(),
      qm::codec::field("k04", &Note::k04).skip_if_none(),
      qm::codec::field("k05", &Note::k05).skip_if_none(),
      qm::codec::field("k06", &Note::k06).skip_if_none(),
      qm::codec::field("k07", &Note::k07).skip_if_none(),
      qm::codec::field("k08", &Note::k08).skip_if_none(),
      qm::codec::field("k09", &Note::k09).skip_if_none(),
      qm::codec::field("k10", &Note::k10).skip_if_none(),
      qm::codec::field("k11", &Note::k11).skip_if_none(),
      qm::codec::field("k12", &Note::k12).skip_if_none(),
      qm::codec::field("k13", &Note::k13).skip_if_none(),
      qm::codec::field("k14", &Note::k14).skip_if_none(),
      qm::codec::field("k15", &Note::k15).skip_if_none(),
      qm::codec::field("k16", &Note::k16).skip_if_none(),
      qm::codec::field("k17", &Note::k17).skip_if_none(),
      qm::codec::field("k18", &Note::k18).skip_if_none(),
      qm::codec::field("k19", &Note::k19).skip_if_none(),
      qm::codec::field("k20", &Note::k20).skip_if_none(),
      qm::codec::field("k21", &Note::k21).skip_if_none(),
      qm::codec::field("k22", &Note::k22).skip_if_none(),
      qm::codec::field("k23", &Note::k23).skip_if_none(),
      qm::codec::field("k24", &Note::k24).skip_if_none(),
      qm::codec::field("k25", &Note::k25).skip_if_none(),
      qm::codec::field("k26", &Note::k26).skip_if_none(),
      qm::codec::field("k27", &Note::k27).skip_if_none(),
      qm::codec::field("k28", &Note::k28).skip_if_none(),
      qm::codec::field("k29", &Note::k29).skip_if_none(),
      qm::codec::field("k30", &Note::k30).skip_if_none(),
      qm::codec::field("k31", &Note::k31).skip_if_none(),
      qm::codec::field("k32", &Note::k32).skip_if_none(),
      qm::codec::field("k33", &Note::k33).skip_if_none(),
      qm::codec::field("k34", &Note::k34).skip_if_none(),
      qm::codec::field("k35", &Note::k35).skip_if_none(),
      qm::codec::field("k36", &Note::k36).skip_if_none(),
      qm::codec::field("k37", &Note::k37).skip_if_none(),
      qm::codec::field("k38", &Note::k38).skip_if_none(),
      qm::codec::field("k39", &Note::k39).skip_if_none(),
      qm::codec::field("k40", &Note::k40).skip_if_none(),
      qm::codec::field("k41", &Note::k41).skip_if_none(),
      qm::codec::field("k42", &Note::k42).skip_if_none(),
      qm::codec::field("k43", &Note::k43).skip_if_none(),
      qm::codec::field("k44", &Note::k44).skip_if_none(),
      qm::codec::field("k45", &Note::k45).skip_if_none(),
      qm::codec::field("k46", &Note::k46).skip_if_none(),
      qm::codec::field("k47", &Note::k47).skip_if_none(),
      qm::codec::field("k48", &Note::k48).skip_if_none(),
      qm::codec::field("k49", &Note::k49).skip_if_none(),
      qm::codec::field("k50", &Note::k50).skip_if_none(),
      qm::codec::field("k51", &Note::k51).skip_if_none(),
      qm::codec::field("k52", &Note::k52).skip_if_none(),
      qm::codec::field("k53", &Note::k53).skip_if_none(),
      qm::codec::field("k54", &Note::k54).skip_if_none(),
      qm::codec::field("k55", &Note::k55).skip_if_none(),
      qm::codec::field("k56", &Note::k56).skip_if_none(),
      qm::codec::field("k57", &Note::k57).skip_if_none(),
      qm::codec::field("k58", &Note::k58).skip_if_none(),
      qm::codec::field("k59", &Note::k59).skip_if_none(),
      qm::codec::field("k60", &Note::k60).skip_if_none(),
      qm::codec::field("k61", &Note::k61).skip_if_none(),
      qm::codec::field("k62", &Note::k62).skip_if_none(),
      qm::codec::field("k63", &Note::k63).skip_if_none(),
      qm::codec::field("k64", &Note::k64).skip_if_none(),
      qm::codec::field("k65", &Note::k65).skip_if_none(),
      qm::codec::field("k66", &Note::k66).skip_if_none(),
      qm::codec::field("k67", &Note::k67).skip_if_none(),
      qm::codec::field("k68", &Note::k68).skip_if_none(),
      qm::codec::field("k69", &Note::k69).skip_if_none(),
      qm::codec::field("k70", &Note::k70).skip_if_none(),
      qm::codec::field("k71", &Note::k71).skip_if_none(),
      qm::codec::field("k72", &Note::k72).skip_if_none(),
      qm::codec::field("k73", &Note::k73).skip_if_none(),
      qm::codec::field("k74", &Note::k74).skip_if_none(),
      qm::codec::field("k75", &Note::k75).skip_if_none(),
      qm::codec::field("k76", &Note::k76).skip_if_none(),
      qm::codec::field("k77", &Note::k77).skip_if_none(),
      qm::codec::field("k78", &Note::k78).skip_if_none());
};

namespace {

constexpr std::string_view kNoteYaml = R"YAML(status: pending
k00: some text value k00
k01: |-
  word word word word word word word word word word word word word word word word word word word
  word word word word word word word word word word word word word word word word word word word
  word word word word word word word word word word word word word word word word word word word
  word word word word word word word word word word word word word word word word word word word
  word word word word word word word word word word word word word word word word word word word
  word word word word word word word word word word word word word word word word word word word
  word word word word word word word word word word word word word word word word word word word
  word word word word word word word word word word word word word word word word word word word
  word word word word word word word word word word word word word word word word word word word
  word word word word word word word word word word word word word word word word word word word
  word word word word word word word word word word word word word word word word word word word
  word word word word word word word word word word word word word word word word word word word
  word word word word word word word word word word word word word word word word word word word
  word word word word word word word word word word word word word word word word word word word
  word word word word word word word word word word word word word word word word word word word
  word word word word word word word word word word word word word word word word word word word
  word word word word word word word word word word word word word word word word word word word
  word word word word word word word word word word word word word word word word word word word
  word word word word word word word word word word word word word word word word word word word
  word word word word word word word word word word word word word word word word word word word
  word word word word word word word word word word word word word word word word word word word
k02: some text value k02
k03: some text value k03
k04: some text value k04
k05: some text value k05
k06: some text value k06
k07: some text value k07
k08: some text value k08
k09: some text value k09
k10: some text value k10
k11: some text value k11
k12: some text value k12
k13: some text value k13
k14: some text value k14
k15: some text value k15
k16: some text value k16
k17: some text value k17
k18: some text value k18
k19: some text value k19
k20: some text value k20
k21: some text value k21
k22: some text value k22
k23: some text value k23
k24: some text value k24
k25: some text value k25
k26: some text value k26
k27: some text value k27
k28: some text value k28
k29: some text value k29
k30: some text value k30
k31: some text value k31
k32: some text value k32
k33: some text value k33
k34: some text value k34
k35: some text value k35
k36: some text value k36
k37: some text value k37
k38: some text value k38
k39: some text value k39
k40: true
k41: true
k42: true
k43: true
k44: true
k45: true
k46: true
k47: true
k48: true
k49: true
k50: true
k51: true
k52: true
k53: 59.3293
k54: 59.3293
k55: 59.3293
k56: 59.3293
k57: 59.3293
k58:
- alpha
- beta
k59:
- alpha
- beta
k60:
- alpha
- beta
k61:
- alpha
- beta
k62: '2024-05-01T12:00:00Z'
k63: '2024-05-01T12:00:00Z'
k64: '2024-05-01T12:00:00Z'
k65: '2024-05-01T12:00:00Z'
k66: '2024-05-01T12:00:00Z'
k67: '2024-05-01T12:00:00Z'
k68: '2024-05-01T12:00:00Z'
k69: '2024-05-01T12:00:00Z'
k70: '2024-05-01T12:00:00Z'
k71: '2024-05-01T12:00:00Z'
k72: '2024-05-01T12:00:00Z'
k73: '2024-05-01T12:00:00Z'
k74: '2024-05-01T12:00:00Z'
k75: '2024-05-01T12:00:00Z'
k76: '2024-05-01T12:00:00Z'
k77: '2024-05-01T12:00:00Z'
k78: 3
)YAML";

// Grows a Body one item at a time until its JSON reaches 20 KB (20,480 bytes), then returns that
// JSON. The content depends only on the loop index, so each run of the program measures the same
// input.
std::string make_body() {
  Body b;
  b.title = "a body of about twenty kilobytes";
  b.page = 3;
  // The index equals the number of items already held. The bound of 400 ends the loop even if the
  // size test below is never met.
  for (int i = 0; b.items.size() < 400; ++i) {
    // Made afresh on each pass, so a note set for one item does not carry over to the next.
    Item it;
    it.id = "item-" + std::to_string(i);
    it.size = 1000u * static_cast<unsigned>(i);
    // Gives most items a fractional number to print and parse: item 1 has size 1000 and score
    // 0.37, item 2 has size 2000 and score 0.74.
    it.score = i * 0.37;
    it.done = i % 2 == 0;
    // The second tag holds a character outside ASCII, so string handling is not measured on plain
    // ASCII alone.
    it.tags = {"alpha", "beta \u00e9"};
    // Items 0, 3, 6 and so on have a note, the others leave it empty, so both states of the
    // optional occur. The quotes inside must be escaped in JSON, which makes the writer escape and
    // the reader unescape.
    if (i % 3 == 0) it.note = "a note with an \"escape\"";
    b.items.push_back(it);
    // Serialises the whole body again after each item, so the cost grows with the square of the
    // item count; this is setup and runs once. The test comes after the push, so the item that
    // crosses the limit is kept and the text ends up slightly over 20 KB.
    if (qm::codec::to_json(b).size() >= 20 * 1024) break;
  }
  return qm::codec::to_json(b);
}

const std::string& body_text() {
  // A function-local static is built on the first call only, and the reference stays valid until
  // the program exits. Callers fetch it before their timed loop, so whichever benchmark runs first
  // does not have the building counted in its figure.
  static const std::string text = make_body();
  return text;
}

void BM_ReadBodyIntoRecord(benchmark::State& state) {
  const std::string& text = body_text();
  for (auto _ : state) {
    // The result lives inside the loop body, so freeing the record's strings and vectors is timed
    // along with the read.
    auto r = qm::codec::from_json<Body>(text);
    // Marks the run as failed, so that a read that stops early on an error is not reported as a
    // fast one.
    if (!r) state.SkipWithError("read failed");
    // Keeps the compiler from dropping work whose result is otherwise unused.
    benchmark::DoNotOptimize(r);
  }
  // The library wants the total over the run and derives bytes per second from it: 1,000
  // iterations over 20,480 bytes give 20,480,000. The product is unsigned because size() is, hence
  // the cast back.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  // A plain counter, shown as it stands rather than as a rate. It records the real length, which
  // depends on where make_body stopped.
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadBodyIntoRecord);

void BM_NlohmannParseSameBody(benchmark::State& state) {
  const std::string& text = body_text();
  for (auto _ : state) {
    // By default this parse throws on malformed text instead of returning an error, so there is no
    // result to test. The tree is freed within the iteration, as the record is in the typed read.
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParseSameBody);

// Same text and same byte accounting as the two benchmarks above, so the three throughput figures
// can be compared directly.
void BM_ParseBodyAsValueTree(benchmark::State& state) {
  const std::string& text = body_text();
  for (auto _ : state) {
    auto v = qm::codec::parse_json_value(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseBodyAsValueTree);

void BM_WriteBodyPretty(benchmark::State& state) {
  // Reads the record once, outside the loop, so that only writing is timed.
  auto body = *qm::codec::from_json<Body>(body_text());
  // Comes from the same call as the one measured, so the comparison in the loop holds the writer
  // to giving identical bytes each time.
  const std::string expected = qm::codec::to_json(body, qm::codec::JsonStyle::Pretty);
  for (auto _ : state) {
    std::string out = qm::codec::to_json(body, qm::codec::JsonStyle::Pretty);
    // Part of the timed work: equal strings are compared over their full length, a small fixed
    // addition to each iteration.
    if (out != expected) state.SkipWithError("bytes differ");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_WriteBodyPretty);

// Measures a small record with a nested one inside, in contrast to the long item list of Body.
// Members not set here keep the defaults of DaemonStatus.
void BM_WriteDaemonStatus(benchmark::State& state) {
  qm::DaemonStatus s;
  s.worker_names = {"gpu", "vault-sync", "media", "dreamer"};
  s.version = "0.1.0";
  s.git_commit = "abcdef123";
  s.session_host = "tmux";
  s.agent_harness = "claude-code";
  s.vault_path = "/home/me/Quillmere";
  qm::VaultSyncSnapshot snap;
  snap.commit_enabled = true;
  snap.repo.branch = "main";
  snap.repo.head = "abc";
  snap.last_commit_at = "2025-01-01T00:00:00Z";
  // Assigned once the snapshot's own fields are set, so that the record being written carries
  // them.
  s.vault_sync = snap;
  for (auto _ : state) {
    std::string out = qm::codec::to_json(s);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_WriteDaemonStatus);

void BM_ReadNoteFrontMatter(benchmark::State& state) {
  for (auto _ : state) {
    // Covers the whole way from text to filled record. BM_YamlParseNoteOnly runs on the same text,
    // and the difference between the two is roughly the cost of what comes after the parse.
    auto r = qm::codec::from_yaml<Note>(kNoteYaml);
    // The temporary string lives until the call returns, which is long enough because the library
    // keeps its own copy of the message.
    if (!r) state.SkipWithError(r.error().display().c_str());
    benchmark::DoNotOptimize(r);
  }
  // One note is read per iteration, and kIsRate makes the library divide the count by the elapsed
  // time: 5,000 iterations in half a second show as 10,000 notes per second.
  state.counters["notes_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes"] = static_cast<double>(kNoteYaml.size());
}
BENCHMARK(BM_ReadNoteFrontMatter);

void BM_WriteNoteFrontMatter(benchmark::State& state) {
  auto note = *qm::codec::from_yaml<Note>(kNoteYaml);
  // The reference is the writer's own first output, not kNoteYaml, so the check does not ask
  // to_yaml to reproduce the layout of the hand-written text.
  const std::string expected = qm::codec::to_yaml(note);
  for (auto _ : state) {
    std::string out = qm::codec::to_yaml(note);
    if (out != expected) state.SkipWithError("bytes differ");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_WriteNoteFrontMatter);

}  // namespace

namespace {

// The share of the YAML layer's own parse in reading a note.
void BM_YamlParseNoteOnly(benchmark::State& state) {
  // No Note is filled here; the parsed result is only kept alive and then freed, which is timed
  // too.
  for (auto _ : state) {
    auto n = qm::codec::yaml::parse(kNoteYaml);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_YamlParseNoteOnly);

}  // namespace
