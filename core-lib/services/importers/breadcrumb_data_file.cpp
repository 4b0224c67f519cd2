/*
 * Writes a breadcrumb record as one pretty-printed JSON file without holding all of it in memory,
 * and merges a sorted batch of entries into the entries such a file already holds. A Writer is
 * used in the order create, add per entry, finish; text collects in a pending buffer and goes to a
 * temporary file that takes the target's name only at the end. An MD5 over the compact form of the
 * entries runs alongside and is patched into the head last. merge_sorted walks the old file one
 * entry at a time and passes the combined sequence to a callback.
 */
#include "services/importers/breadcrumb_data_file.hpp"

#include <openssl/evp.h>

#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "base/utc_time.hpp"
#include "codec/codec.hpp"
#include "utils/json_stream.hpp"

namespace qm::breadcrumb_data_file {
namespace fs = std::filesystem;
using breadcrumb_records::DataJson;

namespace {

// Written out in pieces of about this size.
constexpr std::size_t kFlushBytes = std::size_t{1} << 20;
constexpr std::string_view kHashKey = "\"sourceHash\": \"";
// An element of the entries list is written two levels in.
constexpr std::string_view kElementIndent = "\n    ";

// Newlines inside JSON strings are escaped, so each newline found here is layout and can take the
// extra indent without changing a value. A member indented by two spaces ends up at six.
void append_indented(std::string& out, std::string_view text) {
  for (std::size_t start = 0;;) {
    const auto end = text.find('\n', start);
    out.append(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return;
    out.append(kElementIndent);
    start = end + 1;
  }
}

}  // namespace

// Owns the open file, the digest and the temporary file. Unless finish got as far as the rename,
// destroying it deletes the temporary file, so an abandoned or failed write leaves the target as
// it was.
struct Writer::State {
  fs::path target, temp;
  std::FILE* file = nullptr;
  EVP_MD_CTX* md5 = nullptr;
  std::size_t hash_at = 0;
  bool first = true;
  bool finished = false;
  std::string pending;

  ~State() {
    if (md5 != nullptr) EVP_MD_CTX_free(md5);
    if (file != nullptr) std::fclose(file);
    if (!finished) {
      std::error_code ec;
      fs::remove(temp, ec);
    }
  }
};

Writer::Writer(std::unique_ptr<State> state) : state_(std::move(state)) {}
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;
Writer::~Writer() = default;

Result<Writer> Writer::create(const fs::path& target, std::string_view source_id) {
  auto state = std::make_unique<State>();
  state->target = target;
  // Same folder as the target, "a.json" giving "a.tmp-write", so the final rename stays within one
  // directory.
  state->temp = fs::path(target).replace_extension("tmp-write");
  state->file = std::fopen(state->temp.c_str(), "wb");
  if (state->file == nullptr)
    return fail("Failed to write {}: {}", state->temp.string(),
                std::error_code(errno, std::generic_category()).message());
  state->md5 = EVP_MD_CTX_new();
  if (state->md5 == nullptr || EVP_DigestInit_ex(state->md5, EVP_md5(), nullptr) != 1)
    return fail("Failed to write {}: {}", state->temp.string(), "no MD5 digest");
  // The digest covers the entries as a compact array, brackets and commas included, and not the
  // indented text in the file. With no entries it is the MD5 of "[]".
  EVP_DigestUpdate(state->md5, "[", 1);

  // The record with no entries, its hash a placeholder of the hash's width,
  // cut before the entries list closes.
  DataJson head;
  head.metadata.source_hash = std::string(32, '0');
  head.metadata.parse_status = "OK";
  head.metadata.timestamp = utc_time::now_rfc3339();
  head.metadata.source_path = fmt::format("breadcrumb-{}", source_id);
  head.metadata.item_type = "breadcrumb";
  std::string text = codec::to_json(head, codec::JsonStyle::Pretty);
  const auto key_at = text.find(kHashKey);
  if (key_at == std::string::npos)
    return fail("Failed to write {}: {}", state->temp.string(), "no place for the hash");
  // The head is the first text written, so an offset in this string is also the offset in the
  // file.
  state->hash_at = key_at + kHashKey.size();
  // Keeps the opening bracket and drops everything after it. finish closes just the list and the
  // outer object, so the entries list has to stay the last member.
  text.resize(text.rfind("[]") + 1);
  state->pending = std::move(text);
  return Writer(std::move(state));
}

Status Writer::flush() {
  State& s = *state_;
  if (!s.pending.empty() && std::fwrite(s.pending.data(), 1, s.pending.size(), s.file) != s.pending.size())
    return fail("Failed to write {}: {}", s.temp.string(),
                std::error_code(errno, std::generic_category()).message());
  s.pending.clear();
  return {};
}

Status Writer::add(const BreadcrumbEntry& entry) {
  State& s = *state_;
  const std::string compact = codec::to_json(entry);
  if (!s.first) EVP_DigestUpdate(s.md5, ",", 1);
  EVP_DigestUpdate(s.md5, compact.data(), compact.size());
  s.pending.append(s.first ? "" : ",");
  s.pending.append(kElementIndent);
  append_indented(s.pending, codec::to_json(entry, codec::JsonStyle::Pretty));
  s.first = false;
  if (s.pending.size() >= kFlushBytes) return flush();
  return {};
}

Status Writer::finish() {
  State& s = *state_;
  s.pending.append(s.first ? "]\n}" : "\n  ]\n}");
  EVP_DigestUpdate(s.md5, "]", 1);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(s.md5, digest, &length);
  std::string hash;
  for (unsigned int i = 0; i < length; ++i)
    hash += fmt::format("{:02x}", digest[i]);
  QM_TRY(flush());
  // The hash has the 32 characters of its placeholder, so overwriting it in place shifts nothing.
  // The pending text must be flushed before this seek, or it would land in the middle of the head.
  const bool written = std::fseek(s.file, static_cast<long>(s.hash_at), SEEK_SET) == 0 &&
                       std::fwrite(hash.data(), 1, hash.size(), s.file) == hash.size();
  const int err = errno;
  // Buffered bytes may fail to reach the file only at the close, so its result is checked before
  // the target is replaced.
  const bool closed = std::fclose(s.file) == 0;
  s.file = nullptr;
  if (!written || !closed)
    return fail("Failed to write {}: {}", s.temp.string(),
                std::error_code(written ? errno : err, std::generic_category()).message());
  std::error_code ec;
  fs::rename(s.temp, s.target, ec);
  if (ec) return fail("Failed to replace {}: {}", s.target.string(), ec.message());
  s.finished = true;
  return {};
}

// Needs the batch sorted by ts. At equal times the file's entries come first: file 10, 20 and
// batch 15, 20, 30 give 10, 15, 20 (file), 20 (batch), 30. ByDay drops the file's entries dated in
// `days` and passes on the whole batch; ByEntry keeps the file's and skips batch entries that
// repeat one. False means the file lacks the expected shape or order; `out` may have received
// entries by then, so the caller has to discard them.
Result<bool> merge_sorted(const fs::path& file, const std::vector<BreadcrumbEntry>& batch,
                          const std::set<std::string>& days, Merge merge,
                          const std::function<Status(const BreadcrumbEntry&)>& out) {
  auto same = [](const BreadcrumbEntry& a, const BreadcrumbEntry& b) {
    return a.ts == b.ts && a.source_detail == b.source_detail && a.text == b.text;
  };
  // An entry of the batch repeating an earlier one of the batch.
  auto repeats_batch = [&](std::size_t i) {
    for (std::size_t j = i; j > 0 && batch[j - 1].ts == batch[i].ts; --j)
      if (same(batch[j - 1], batch[i])) return true;
    return false;
  };
  std::size_t next = 0;
  auto emit_batch_before = [&](std::optional<std::int64_t> ts) -> Status {
    for (; next < batch.size() && (!ts || batch[next].ts < *ts); ++next)
      if (merge == Merge::ByDay || !repeats_batch(next)) QM_TRY(out(batch[next]));
    return {};
  };
  // The file's entries of one time, held until the batch's of that time.
  std::vector<BreadcrumbEntry> group;
  auto flush_group = [&]() -> Status {
    if (group.empty()) return {};
    const std::int64_t ts = group.front().ts;
    QM_TRY(emit_batch_before(ts));
    for (const auto& e : group)
      QM_TRY(out(e));
    for (; next < batch.size() && batch[next].ts == ts; ++next) {
      const bool known = merge == Merge::ByEntry &&
                         (repeats_batch(next) ||
                          std::ranges::any_of(group, [&](const auto& e) { return same(e, batch[next]); }));
      if (!known) QM_TRY(out(batch[next]));
    }
    group.clear();
    return {};
  };

  std::error_code ec;
  if (fs::exists(fs::symlink_status(file, ec))) {
    auto mapped = json_stream::MappedFile::open(file);
    if (!mapped) return fail("Failed to read {}: {}", file.string(), mapped.error().message());
    auto top = json_stream::scan(*mapped);
    if (!top) return fail("Failed to read {}: {}", file.string(), top.error().message());
    const auto* entries = top->find("entries");
    const auto* metadata = top->find("metadata");
    if (!top->is_object || entries == nullptr || !entries->text.starts_with('[') || metadata == nullptr ||
        !codec::from_json<breadcrumb_records::DataJsonMetadata>(metadata->text))
      return false;
    bool unsorted = false;
    std::optional<std::int64_t> last;
    auto walked = json_stream::for_each_element(*mapped, entries->begin, [&](std::string_view text) -> Status {
      auto entry = codec::from_json<BreadcrumbEntry>(text);
      if (!entry) return fail("Failed to read {}: {}", file.string(), entry.error().message());
      // Checked before the day filter, so dropped entries count towards the order too. With times
      // 10, 20, 15 the entry at 10 has already gone out when 15 stops the walk.
      if (last && entry->ts < *last) {
        unsorted = true;
        return fail("out of order");
      }
      last = entry->ts;
      if (merge == Merge::ByDay && days.contains(entry->date)) return {};
      if (!group.empty() && group.front().ts != entry->ts) QM_TRY(flush_group());
      group.push_back(std::move(*entry));
      return {};
    });
    // Tested before the walk's own status, because the "out of order" error only serves to stop
    // the walk and must become false, not a failure.
    if (unsorted) return false;
    QM_TRY(std::move(walked));
  }
  // The last group has no later entry to trigger its flush; after it, the rest of the batch
  // follows. With no file, this emits the batch alone.
  QM_TRY(flush_group());
  QM_TRY(emit_batch_before(std::nullopt));
  return true;
}

}  // namespace qm::breadcrumb_data_file
