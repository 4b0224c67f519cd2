/*
 * Holds the loops that read and write described records, value-set names and variants without
 * knowing their C++ types. Callers pass a table and an untyped pointer to the object; the function
 * pointers in the table entries do the typed work, so pointer and table must belong to the same
 * type. The object form matches fields by key and the array form by position, and both fill in
 * defaults for fields left out. Variants first settle which alternative applies, by its tag or by
 * trying them in turn on forks of the source. The first failure returns false with the error in
 * the source.
 */
#include "codec/record_io.hpp"

#include <algorithm>
#include <cassert>

#include "codec/error_text.hpp"

namespace qm::codec::detail {

namespace {

constexpr std::size_t kMaxFields = 256;

// One bit per field position: field 70 is bit 6 of word 1. Neither method checks its index, so
// positions must stay below kMaxFields.
struct Seen {
  std::uint64_t bits[kMaxFields / 64] = {};
  bool test(std::size_t i) const { return (bits[i / 64] >> (i % 64)) & 1u; }
  void set(std::size_t i) { bits[i / 64] |= std::uint64_t{1} << (i % 64); }
};

// Returns a position in t.fields, or -1 for an unknown key. The hint is a shortcut for keys in
// declaration order; aliases and out-of-order keys go through the binary search.
long find_field(const RecordTable& t, std::string_view key, std::size_t hint) {
  // Our own writers put keys in declaration order: try the next field first.
  if (hint < t.fields.size() && !t.fields[hint].read_skipped && t.fields[hint].key == key) {
    return static_cast<long>(hint);
  }
  // Names are sorted (stably, so a name given twice keeps its first field).
  const auto it = std::lower_bound(t.names.begin(), t.names.end(), key,
                                   [](const auto& n, std::string_view k) { return n.first < k; });
  if (it != t.names.end() && it->first == key) return static_cast<long>(it->second);
  return -1;
}

}  // namespace

// Call once, after fields is complete: names and primary_keys are appended to, and the stored
// positions go stale if fields is reordered.
void RecordTable::finish() {
  assert(fields.size() <= kMaxFields);
  expecting = expecting_struct(name);
  std::size_t n = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FieldEntry& f = fields[i];
    // A skipped field gets no entry in names, so its key in the input is treated as unknown, and
    // it is not counted in expecting_len.
    if (f.read_skipped) continue;
    ++n;
    names.emplace_back(f.key, i);
    primary_keys.push_back(f.key);
    for (std::size_t a = 0; a < f.alias_count; ++a)
      names.emplace_back(f.aliases[a], i);
  }
  std::stable_sort(names.begin(), names.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  expecting_len = expecting_struct_elements(name, n);
  // Covers the read-skipped fields too, since they are still written.
  sorted_fields.resize(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i)
    sorted_fields[i] = i;
  std::sort(sorted_fields.begin(), sorted_fields.end(),
            [&](std::size_t a, std::size_t b) { return fields[a].key < fields[b].key; });
}

bool read_record(ValueSource& s, void* rec, const RecordTable& t) {
  switch (s.peek_kind()) {
    case ValueKind::Object:
      return read_record_object(s, rec, t);
    case ValueKind::Array:
      // The array form needs the consent of both the record and the source; otherwise an array is
      // reported as a wrong type.
      if (!t.array_form || !s.record_arrays()) break;
      if (!s.begin_array(t.expecting)) return false;
      return read_record_elements(s, rec, t, t.expecting_len);
    default:
      break;
  }
  return s.invalid_type(t.expecting);
}

bool read_record_object(ValueSource& s, void* rec, const RecordTable& t,
                        std::string_view extra_key) {
  if (!s.begin_object(t.expecting)) return false;
  Seen seen;
  std::size_t hint = 0;
  for (;;) {
    std::string_view key;
    int r = s.next_key(key);
    if (r < 0) return false;
    if (r == 0) break;
    long found = find_field(t, key, hint);
    if (found < 0) {
      if (t.deny_unknown && key != extra_key) {
        return s.fail(unknown_field_text(key, t.primary_keys));
      }
      if (!s.skip_value()) return false;
      continue;
    }
    const auto fi = static_cast<std::size_t>(found);
    const FieldEntry& f = t.fields[fi];
    // Marks go by field, not by spelling, so a key and its alias in one object count as a
    // duplicate.
    if (seen.test(fi)) return s.fail(duplicate_field_text(f.key));
    seen.set(fi);
    hint = fi + 1;
    if (f.null_default) {
      // 1 means a null was taken and 0 that something else is next, which is then read normally.
      int n = s.take_null();
      if (n < 0) return false;
      if (n == 1) {
        f.set_default(rec);
        continue;
      }
    }
    if (!f.read(s, rec)) {
      // Steps are added while the calls unwind, so the innermost one is pushed first.
      s.error().push_key(f.key);
      return false;
    }
  }
  if (!s.end_object()) return false;
  for (std::size_t i = 0; i < t.fields.size(); ++i) {
    if (seen.test(i)) continue;
    const FieldEntry& f = t.fields[i];
    if (f.optional || f.has_default) {
      f.set_default(rec);
    } else {
      return s.fail(missing_field_text(f.key));
    }
  }
  return true;
}

bool read_record_elements(ValueSource& s, void* rec, const RecordTable& t,
                          std::string_view expecting_len) {
  std::size_t count = 0;
  std::size_t i = 0;
  // i counts fields and count counts array elements; they drift apart at skipped fields, which
  // take a default without using up an element.
  for (; i < t.fields.size(); ++i) {
    const FieldEntry& f = t.fields[i];
    if (f.read_skipped) {
      f.set_default(rec);
      continue;
    }
    int r = s.next_element();
    if (r < 0) return false;
    if (r == 0) break;
    if (f.null_default) {
      int n = s.take_null();
      if (n < 0) return false;
      if (n == 1) {
        f.set_default(rec);
        ++count;
        continue;
      }
    }
    if (!f.read(s, rec)) {
      s.error().push_index(count);
      return false;
    }
    ++count;
  }
  // The array ended early: defaulted fields take their defaults, any other
  // field makes it too short.
  for (; i < t.fields.size(); ++i) {
    const FieldEntry& f = t.fields[i];
    if (f.has_default) {
      f.set_default(rec);
      continue;
    }
    if (!s.end_array()) return false;
    return s.fail(invalid_length_text(count, expecting_len));
  }
  return s.end_array();
}

void write_record(ValueSink& w, const void* rec, const RecordTable& t, std::string_view tag_key,
                  std::string_view tag_value) {
  w.begin_object();
  const auto write_field = [&](const FieldEntry& f) {
    if (f.skip != Skip::Never && f.omit(rec)) return;
    w.key(f.key);
    f.write(w, rec);
  };
  if (w.key_order() == KeyOrder::Sorted) {
    // The tag takes its place among the keys like any other.
    bool tag_pending = !tag_key.empty();
    for (std::size_t i : t.sorted_fields) {
      // With fields "name" and "url", the tag "type" goes between them; a tag that sorts after the
      // last key is written below the loop.
      if (tag_pending && tag_key < t.fields[i].key) {
        w.key(tag_key);
        w.name(tag_value);
        tag_pending = false;
      }
      write_field(t.fields[i]);
    }
    if (tag_pending) {
      w.key(tag_key);
      w.name(tag_value);
    }
  } else {
    if (!tag_key.empty()) {
      w.key(tag_key);
      w.name(tag_value);
    }
    for (const FieldEntry& f : t.fields)
      write_field(f);
  }
  w.end_object();
}

bool read_enum_index(ValueSource& s, const std::string_view* texts, const std::string_view* aliases,
                     std::size_t count, std::size_t& idx, NameForm form) {
  std::string_view v;
  // Brings both calls to one scale: 0 is failure, 1 a plain string, and another value a map form
  // that end_name_map() must still close.
  const int read = form == NameForm::StringOnly ? (s.read_str(v, "variant identifier") ? 1 : 0)
                                                : s.begin_name_or_map(v);
  if (read == 0) return false;
  for (std::size_t k = 0; k < count; ++k) {
    // An empty alias means there is none; without that test an empty input text would match the
    // first entry lacking one.
    if (texts[k] == v || (!aliases[k].empty() && aliases[k] == v)) {
      idx = k;
      return read == 1 || s.end_name_map();
    }
  }
  return s.fail(unknown_variant_text(v, {texts, count}));
}

namespace {

// The list of tags is built just for the error text, so a match allocates nothing.
bool find_alt(ValueSource& s, const VariantTable& t, std::string_view tag, std::size_t& idx) {
  for (std::size_t k = 0; k < t.alts.size(); ++k) {
    if (t.alts[k].tag == tag) {
      idx = k;
      return true;
    }
  }
  std::vector<std::string_view> tags;
  for (const auto& a : t.alts)
    tags.push_back(a.tag);
  return s.fail(unknown_variant_text(tag, tags));
}

}  // namespace

bool read_tagged(ValueSource& s, void* v, const VariantTable& t) {
  const std::string expecting = expecting_tagged_variant(t.name);
  switch (s.peek_kind()) {
    case ValueKind::Object: {
      // First pass: find the tag wherever it stands; the other keys are read
      // in the second pass, once the kind is known.
      ReadPoint m;
      // Must come before begin_object(), because the second pass opens the object again itself.
      if (!s.mark(m)) return false;
      if (!s.begin_object(expecting)) return false;
      bool seen = false;
      std::size_t alt = 0;
      for (;;) {
        std::string_view key;
        int r = s.next_key(key);
        if (r < 0) return false;
        if (r == 0) break;
        // The scan runs to the end even after the tag is found: this catches a second tag and
        // leaves s behind the object.
        if (key != t.tag) {
          if (!s.skip_value()) return false;
          continue;
        }
        if (seen) return s.fail(duplicate_field_text(t.tag));
        seen = true;
        std::string_view tag;
        if (!s.read_str(tag, "variant identifier")) return false;
        if (!find_alt(s, t, tag, alt)) return false;
      }
      if (!s.end_object()) return false;
      if (!seen) return s.fail(missing_field_text(t.tag));
      auto again = s.fork(m);
      // Replaces whatever v held before the fields are read, so a failure below leaves a partly
      // read alternative there.
      void* target = t.alts[alt].emplace(v);
      // The tag is passed as extra_key, so a record that refuses unknown keys still accepts it.
      if (!read_record_object(*again, target, *t.alts[alt].record, t.tag)) {
        // The fork keeps its own error, while the caller looks at the one in s.
        s.error() = again->error();
        return false;
      }
      return true;
    }
    case ValueKind::Array: {
      if (!s.begin_array(expecting)) return false;
      int r = s.next_element();
      if (r < 0) return false;
      if (r == 0) {
        if (!s.end_array()) return false;
        return s.fail(invalid_length_text(0, expecting));
      }
      std::string_view tag;
      if (!s.read_str(tag, "variant identifier")) return false;
      std::size_t alt = 0;
      if (!find_alt(s, t, tag, alt)) return false;
      void* target = t.alts[alt].emplace(v);
      return read_record_elements(s, target, *t.alts[alt].record, t.alts[alt].expecting_len);
    }
    default:
      return s.invalid_type(expecting);
  }
}

// The first alternative that reads successfully wins, so a permissive one listed early hides those
// after it. Errors of failed attempts are dropped with their forks, and the next attempt replaces
// the value left in v.
bool read_untagged(ValueSource& s, void* v, const VariantTable& t) {
  ReadPoint m;
  if (!s.mark(m)) return false;
  for (const AltEntry& a : t.alts) {
    auto attempt = s.fork(m);
    // The fork did the reading; s still stands before the value and has to move past it.
    if (a.read(*attempt, v)) return s.skip_value();
  }
  // Skipping first lets an error in the value itself be reported instead of the missing match.
  if (!s.skip_value()) return false;
  return s.fail(no_matching_variant_text(t.name));
}

}  // namespace qm::codec::detail
