#include "registry/fts_words.hpp"

#include <cstring>
#include <limits>
#include <memory>

#include "base/ascii.hpp"

namespace qm::registry {

namespace {

/// The arguments of the full-text table's tokenizer.
constexpr const char* kArgs[] = {"remove_diacritics", "2"};
constexpr int kArgCount = 2;

fts5_api* fts5_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) return nullptr;
  sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  (void)sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  return api;
}

/// SQLite's own "unicode61", as a connection of this process's own found
/// it: the same code for every connection.
struct Builtin {
  fts5_tokenizer calls{};
  void* user_data = nullptr;
  bool found = false;
};

const Builtin& builtin() {
  static const Builtin found = [] {
    Builtin b;
    sqlite3* db = nullptr;
    // Kept open: the tokenizer's code and data belong to it.
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) !=
        SQLITE_OK)
      return b;
    if (fts5_api* api = fts5_of(db))
      b.found = api->xFindTokenizer(api, "unicode61", &b.user_data, &b.calls) == SQLITE_OK;
    return b;
  }();
  return found;
}

void put_number(std::string& out, uint32_t n) {
  while (n >= 0x80) {
    out.push_back(static_cast<char>((n & 0x7f) | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
}

uint32_t take_number(const char*& p) {
  uint32_t n = 0;
  for (int shift = 0;; shift += 7) {
    auto byte = static_cast<unsigned char>(*p++);
    n |= static_cast<uint32_t>(byte & 0x7f) << shift;
    if (byte < 0x80) return n;
  }
}

bool is_ascii_lower_of(std::string_view word, std::string_view bytes) {
  if (word.size() != bytes.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] != ascii::to_lower(bytes[i])) return false;
  }
  return true;
}

struct Splitting {
  Words* words;
  /// The spans as they are found (kept by the thread, whose texts come one
  /// after another); the words take a copy of the exact size.
  std::string& spans;
  uint32_t last_end = 0;
};

int keep_word(void* ctx, int flags, const char* token, int n, int start, int end) {
  auto& s = *static_cast<Splitting*>(ctx);
  // Words that share a place, and offsets that run backwards, are outside
  // what the compact form keeps: the table splits such a text itself.
  if (flags != 0 || start < static_cast<int>(s.last_end) || end < start) return SQLITE_ERROR;
  auto from = static_cast<uint32_t>(start), to = static_cast<uint32_t>(end);
  std::string_view word(token, static_cast<size_t>(n));
  bool folded = !is_ascii_lower_of(word, s.words->text.substr(from, to - from));
  put_number(s.spans, from - s.last_end);
  put_number(s.spans, (to - from) * 2 + (folded ? 1 : 0));
  if (folded) {
    put_number(s.spans, static_cast<uint32_t>(word.size()));
    s.spans.append(word);
  }
  s.last_end = to;
  return SQLITE_OK;
}

/// One instance of the built-in tokenizer for each thread that splits.
struct ThreadTokenizer {
  Fts5Tokenizer* instance = nullptr;
  ~ThreadTokenizer() {
    if (instance) builtin().calls.xDelete(instance);
  }
};

/// The words the current thread's full-text writes hand on.
thread_local std::span<const Words> t_replay;

/// The connection's "unicode61": the built-in one, which hands on the words
/// of a Replay when its arguments are the full-text table's.
struct Wrapped {
  Fts5Tokenizer* inner = nullptr;
  bool replays = false;
};

int wrapped_create(void*, const char** args, int count, Fts5Tokenizer** out) {
  const Builtin& b = builtin();
  auto w = std::make_unique<Wrapped>();
  if (int rc = b.calls.xCreate(b.user_data, args, count, &w->inner); rc != SQLITE_OK) return rc;
  w->replays = count == kArgCount;
  for (int i = 0; w->replays && i < count; ++i)
    w->replays = std::strcmp(args[i], kArgs[i]) == 0;
  *out = reinterpret_cast<Fts5Tokenizer*>(w.release());
  return SQLITE_OK;
}

void wrapped_delete(Fts5Tokenizer* t) {
  auto* w = reinterpret_cast<Wrapped*>(t);
  builtin().calls.xDelete(w->inner);
  delete w;
}

int replay(const Words& words, void* ctx,
           int (*token)(void*, int, const char*, int, int, int)) {
  std::string word;
  const char* p = words.spans.data();
  const char* end = p + words.spans.size();
  uint32_t at = 0;
  while (p < end) {
    uint32_t from = at + take_number(p);
    uint32_t length = take_number(p);
    uint32_t to = from + length / 2;
    at = to;
    int rc;
    if (length % 2 == 1) {
      uint32_t size = take_number(p);
      rc = token(ctx, 0, p, static_cast<int>(size), static_cast<int>(from), static_cast<int>(to));
      p += size;
    } else {
      word.assign(words.text.substr(from, to - from));
      for (char& c : word)
        c = ascii::to_lower(c);
      rc = token(ctx, 0, word.data(), static_cast<int>(word.size()), static_cast<int>(from),
                 static_cast<int>(to));
    }
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

int wrapped_tokenize(Fts5Tokenizer* t, void* ctx, int flags, const char* text, int size,
                     int (*token)(void*, int, const char*, int, int, int)) {
  auto* w = reinterpret_cast<Wrapped*>(t);
  if (w->replays && flags == FTS5_TOKENIZE_DOCUMENT && size >= 0) {
    std::string_view given(text ? text : "", static_cast<size_t>(text ? size : 0));
    for (const Words& words : t_replay)
      if (words.split && words.text == given) return replay(words, ctx, token);
  }
  return builtin().calls.xTokenize(w->inner, ctx, flags, text, size, token);
}

}  // namespace

Words split(std::string_view text) {
  Words words;
  words.text = text;
  const Builtin& b = builtin();
  if (!b.found || text.size() > static_cast<size_t>(std::numeric_limits<int>::max() / 2))
    return words;
  thread_local ThreadTokenizer tokenizer;
  if (!tokenizer.instance &&
      b.calls.xCreate(b.user_data, const_cast<const char**>(kArgs), kArgCount,
                      &tokenizer.instance) != SQLITE_OK) {
    tokenizer.instance = nullptr;
    return words;
  }
  thread_local std::string spans;
  spans.clear();
  Splitting s{&words, spans};
  words.split = b.calls.xTokenize(tokenizer.instance, &s, FTS5_TOKENIZE_DOCUMENT, text.data(),
                                  static_cast<int>(text.size()), keep_word) == SQLITE_OK;
  if (words.split) words.spans.assign(spans);
  // A thread keeps no more than a typical transcript's worth.
  if (spans.capacity() > (size_t{1} << 16)) spans = std::string();
  return words;
}

Status install(sqlite3* db) {
  const Builtin& b = builtin();
  if (!b.found) return fail("the full-text tokenizer unicode61 was not found");
  fts5_api* api = fts5_of(db);
  if (!api) return fail("full-text search is not available");
  fts5_tokenizer calls{wrapped_create, wrapped_delete, wrapped_tokenize};
  if (api->xCreateTokenizer(api, "unicode61", nullptr, &calls, nullptr) != SQLITE_OK)
    return fail("cannot register the full-text tokenizer");
  return {};
}

Replay::Replay(std::span<const Words> words) {
  t_replay = words;
}

Replay::~Replay() {
  t_replay = {};
}

}  // namespace qm::registry
