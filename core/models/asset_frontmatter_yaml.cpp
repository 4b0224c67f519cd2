// Reading and writing AssetFrontmatter over the YAML layer, driven by the
// record's descriptor: the document is read as a tape (no Node tree), the
// value node of each key is read by the member's type through a per-field
// table, and the record is written key by key in declared order.

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "codec/error_text.hpp"
#include "codec/yaml.hpp"
#include "codec/yaml_tape.hpp"
#include "models/asset_frontmatter.hpp"

namespace qm::asset_frontmatter {
namespace {

namespace yaml = codec::yaml;

// Lets the reader and the writer branch on the member's type at compile time. A key may be left
// out exactly when its member is a std::optional.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

using yaml::TapeNode;

// Adds the position of the offending node to the message. The returned std::unexpected converts to
// a Result of any value type, so every reader below can return it directly.
std::unexpected<Error> refuse(const TapeNode& node, std::string message) {
  return fail(message + yaml::position_text(node.mark));
}

std::unexpected<Error> wrong_type(const TapeNode& node, std::string_view expected) {
  return refuse(node, codec::invalid_type_text(yaml::describe_unexpected(node), expected));
}

constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";

// The forms that make an optional key absent: a plain "", "~", "null",
// "Null" or "NULL", or one of the four words under the core null tag.
bool is_absent(const TapeNode& node) {
  // The style matters: a quoted '' or 'null' is text that the user wrote, so it does not count as
  // absent.
  if (!node.is_scalar() || node.style != yaml::ScalarStyle::Plain) return false;
  if (node.tag.empty()) return yaml::is_null_text(node.text);
  // The extra empty test is needed because is_null_text also accepts "". An empty scalar under the
  // null tag is therefore not absent and goes on to the member's own reader.
  return node.tag == kNullTag && !node.text.empty() && yaml::is_null_text(node.text);
}

// A local tag ("!done") on a plain null-ish scalar names an enum value.
bool is_local_tag(std::string_view tag) {
  // Leaves out a lone "!" and anything that starts with "!!", neither of which carries a value
  // name.
  return tag.size() > 1 && tag[0] == '!' && tag[1] != '!';
}

template <class E>
Result<E> read_enum(const TapeNode& node) {
  if (!node.is_scalar())
    return wrong_type(node, codec::expecting_enum(codec::DescribeEnum<E>::name));
  if (is_local_tag(node.tag)) {
    // `status: !done` has the tag "!done" and an empty text, so "done" is looked up. With other
    // text after the tag, as in `!done x`, there would be two values, and it is refused.
    if (node.style != yaml::ScalarStyle::Plain || !yaml::is_null_text(node.text)) {
      return wrong_type(node, "unit variant");
    }
    auto v = parse_value_text<E>(node.tag.substr(1));
    // The lookup knows only the text, so its error is wrapped again here to gain the position.
    if (!v) return refuse(node, v.error().display());
    return v;
  }
  if (node.tag == kNullTag && !yaml::is_null_text(node.text)) return wrong_type(node, "unit");
  auto v = parse_value_text<E>(node.text);
  if (!v) return refuse(node, v.error().display());
  return v;
}

template <class I>
Result<I> read_integer(const TapeNode& node, std::string_view expected) {
  // A list or mapping is given the String kind, so one test refuses both non-scalars and scalars
  // that are not integers.
  auto kind = node.is_scalar() ? yaml::resolve(node) : yaml::ScalarType::String;
  if (kind != yaml::ScalarType::Int) return wrong_type(node, expected);
  auto parsed = yaml::parse_int(node.text);
  if (!parsed) return wrong_type(node, expected);
  if constexpr (std::is_signed_v<I>) {
    auto v = parsed->to_i64();
    // The range is compared in 64 bits before the cast. 2147483648 fits an i64 but not an i32, so
    // it falls through to the refusal at the end and is not wrapped to a negative number.
    if (v && *v >= std::numeric_limits<I>::min() && *v <= std::numeric_limits<I>::max()) {
      return static_cast<I>(*v);
    }
  } else {
    auto v = parsed->to_u64();
    if (v && *v <= std::numeric_limits<I>::max()) return static_cast<I>(*v);
  }
  // Reached when the value is an integer but does not fit, so the error speaks of an invalid value
  // and not of an invalid type.
  return refuse(node,
                codec::invalid_value_text(codec::describe_integer(parsed->to_string()), expected));
}

// Declared early because read_value and read_record call each other. The nesting is bounded by the
// C++ types and not by the document: record, list, item, text.
template <class R>
Result<R> read_record(const TapeNode& node);

template <class M>
Result<M> read_value(const TapeNode& node) {
  if constexpr (std::is_same_v<M, std::string>) {
    // Any scalar will do, so `title: 2024` gives the text "2024" without quotes.
    if (!node.is_scalar()) return wrong_type(node, "a string");
    return std::string(node.text);
  } else if constexpr (std::is_same_v<M, bool>) {
    auto kind = node.is_scalar() ? yaml::resolve(node) : yaml::ScalarType::String;
    auto v = kind == yaml::ScalarType::Bool ? yaml::parse_bool(node.text) : std::nullopt;
    if (!v) return wrong_type(node, "a boolean");
    return *v;
  } else if constexpr (std::is_same_v<M, double>) {
    auto kind = node.is_scalar() ? yaml::resolve(node) : yaml::ScalarType::String;
    std::optional<double> v;
    if (kind == yaml::ScalarType::Int || kind == yaml::ScalarType::Float) {
      v = yaml::parse_float(node.text);
    }
    if (!v) return wrong_type(node, "f64");
    return *v;
  } else if constexpr (std::is_same_v<M, std::uint32_t>) {
    return read_integer<std::uint32_t>(node, "u32");
  } else if constexpr (std::is_same_v<M, std::int32_t>) {
    return read_integer<std::int32_t>(node, "i32");
  } else if constexpr (std::is_same_v<M, std::int64_t>) {
    return read_integer<std::int64_t>(node, "i64");
  } else if constexpr (std::is_same_v<M, UtcTime>) {
    if (!node.is_scalar()) return wrong_type(node, "an RFC 3339 date and time");
    auto t = yaml::parse_timestamp(node.text);
    if (!t) {
      return refuse(node,
                    fmt::format("invalid date and time `{}`: {}", node.text, t.error().display()));
    }
    return *t;
  } else if constexpr (std::is_enum_v<M>) {
    return read_enum<M>(node);
  } else if constexpr (IsVector<M>::value) {
    if (!node.is_sequence()) return wrong_type(node, "a sequence");
    M out;
    out.reserve(node.count);
    const TapeNode* item = node.first_child();
    // The count ends the walk; the pointer is not tested.
    for (std::uint32_t i = 0; i < node.count; ++i, item = item->next()) {
      auto v = read_value<typename M::value_type>(*item);
      if (!v) return std::unexpected(std::move(v.error()));
      out.push_back(std::move(*v));
    }
    return out;
  } else {
    return read_record<M>(node);
  }
}

// One record's fields as a table: the key, whether it may be left out, and
// the function that reads its value into the record.
template <class R>
struct FieldTable {
  using Desc = codec::Describe<R>;
  static constexpr std::size_t kCount = std::tuple_size_v<decltype(Desc::fields)>;

  struct Slot {
    std::string_view key;
    bool optional = false;
    // A plain function pointer hides the member's type, so fields of different types fit in one
    // array.
    Status (*read)(const TapeNode& value, R& record) = nullptr;
  };

  template <std::size_t I>
  static Status read_field(const TapeNode& value, R& record) {
    static constexpr auto& field = std::get<I>(Desc::fields);
    using M = typename std::decay_t<decltype(field)>::Member;
    auto& member = record.*(field.member);
    if constexpr (IsOptional<M>::value) {
      // The member keeps its empty state, but the key still counts as seen, so a second occurrence
      // is a duplicate.
      if (is_absent(value)) return {};
      auto v = read_value<typename M::value_type>(value);
      if (!v) return std::unexpected(std::move(v.error()));
      member = std::move(*v);
    } else {
      // No absence test for a required member: `status: ~` reaches the enum reader and fails
      // there.
      auto v = read_value<M>(value);
      if (!v) return std::unexpected(std::move(v.error()));
      member = std::move(*v);
    }
    return {};
  }

  template <std::size_t... I>
  static std::array<Slot, kCount> make(std::index_sequence<I...>) {
    return {
        Slot{std::get<I>(Desc::fields).key,
             IsOptional<typename std::decay_t<decltype(std::get<I>(Desc::fields))>::Member>::value,
             &read_field<I>}...};
  }

  // One past the last slot, so it cannot be a real index. Passed as the hint, it skips the first
  // comparison in find.
  static constexpr std::size_t npos = kCount;

  // Written notes keep the declared order, so the field after the last one
  // is nearly always the one; any other key is looked up in sorted order.
  std::size_t find(std::string_view key, std::size_t hint) const {
    // After "status" (slot 0) the hint is 1. If the note goes on with "source_file", slot 1 does
    // not match, the search finds slot 3, and the next hint is 4.
    if (hint < kCount && slots[hint].key == key) return hint;
    const auto it =
        std::lower_bound(sorted.begin(), sorted.end(), key,
                         [&](std::size_t i, std::string_view k) { return slots[i].key < k; });
    // lower_bound gives the first key not less than the one sought, which may be a different key
    // or the end, so both are checked.
    return it != sorted.end() && slots[*it].key == key ? *it : npos;
  }

  static std::array<std::size_t, kCount> sort_keys(const std::array<Slot, kCount>& slots) {
    std::array<std::size_t, kCount> order{};
    for (std::size_t i = 0; i < kCount; ++i)
      order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return slots[a].key < slots[b].key; });
    return order;
  }

  // The order of these two members matters: initializers run in declaration order, and sort_keys
  // reads the finished slots.
  std::array<Slot, kCount> slots = make(std::make_index_sequence<kCount>{});
  std::array<std::size_t, kCount> sorted = sort_keys(slots);
};

template <class R>
Result<R> read_record(const TapeNode& node) {
  using Table = FieldTable<R>;
  // Built once per record type on first use and only read afterwards; C++ makes that
  // initialization safe across threads.
  static const Table table;

  // An empty plain value reads as an empty mapping (and so fails on its first
  // required key).
  const TapeNode* map = &node;
  if (node.is_scalar() && node.is_plain_untagged() && node.text.empty())
    map = &yaml::empty_mapping();
  if (!map->is_mapping()) {
    return wrong_type(node, codec::expecting_struct(codec::Describe<R>::name));
  }

  R record{};
  std::bitset<Table::kCount> seen;
  std::size_t hint = 0;
  const TapeNode* key = map->first_child();
  // The children alternate key, value, key, value, while count is the number of pairs, so each
  // round moves two nodes on.
  for (std::uint32_t n = 0; n < map->count; ++n) {
    const TapeNode* value = key->next();
    const TapeNode* next = value->next();
    // A key that is not a scalar names no field.
    const std::size_t i = key->is_scalar() ? table.find(key->text, hint) : Table::npos;
    // An unknown key is passed over without reading its value. The record does not remember it, so
    // serializing the record leaves it out.
    if (i != Table::npos) {
      if (seen[i]) {
        return fail(codec::duplicate_field_text(key->text) + yaml::position_text(key->mark));
      }
      seen[i] = true;
      // After the last field this equals kCount, which find accepts as no hint.
      hint = i + 1;
      // The key goes in front of what its value got wrong.
      if (auto ok = table.slots[i].read(*value, record); !ok) {
        return fail(std::move(ok.error()).context(std::string(key->text)));
      }
    }
    key = next;
  }

  // Runs after all values are read, so a bad value is reported before a missing key. Of several
  // missing keys, the first in declared order is named, without a position since there is no node.
  for (std::size_t i = 0; i < Table::kCount; ++i) {
    if (!seen[i] && !table.slots[i].optional)
      return fail(codec::missing_field_text(table.slots[i].key));
  }
  return record;
}

template <class M>
void write_value(yaml::Emitter& out, const M& value);

template <class R>
void write_record(yaml::Emitter& out, const R& record) {
  out.begin_mapping();
  // The fold over the comma operator runs strictly left to right, which is what keeps the keys in
  // the descriptor's order.
  std::apply(
      [&](const auto&... fields) {
        (
            [&](const auto& field) {
              using M = typename std::decay_t<decltype(field)>::Member;
              const auto& member = record.*(field.member);
              if constexpr (IsOptional<M>::value) {
                // Leaves only the lambda for this field. The test comes before the key is put out,
                // so no key is written without a value.
                if (!member) return;
                out.key(field.key);
                write_value(out, *member);
              } else {
                out.key(field.key);
                write_value(out, member);
              }
            }(fields),
            ...);
      },
      codec::Describe<R>::fields);
  out.end_mapping();
}

template <class M>
void write_value(yaml::Emitter& out, const M& value) {
  if constexpr (std::is_same_v<M, std::string>) {
    out.text(value);
  } else if constexpr (std::is_same_v<M, bool>) {
    out.boolean(value);
  } else if constexpr (std::is_same_v<M, double>) {
    out.floating(value);
  } else if constexpr (std::is_same_v<M, std::uint32_t>) {
    out.unsigned_integer(value);
  } else if constexpr (std::is_integral_v<M>) {
    // bool and uint32_t are integral as well and have to be handled in the earlier branches; only
    // the signed types should arrive here.
    out.integer(value);
  } else if constexpr (std::is_same_v<M, UtcTime>) {
    out.timestamp(value, yaml::UtcSuffix::Z);
  } else if constexpr (std::is_enum_v<M>) {
    // Written without quotes: the value texts are simple words, and none of them reads as a null,
    // boolean or number in YAML.
    out.plain(value_text(value));
  } else if constexpr (IsVector<M>::value) {
    out.begin_sequence();
    for (const auto& item : value)
      write_value(out, item);
    out.end_sequence();
  } else {
    write_record(out, value);
  }
}

}  // namespace

Result<AssetFrontmatter> read_asset_frontmatter(std::string_view text) {
  auto doc = yaml::read_tape(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // The nodes belong to doc, which lives until the record is complete. Texts are copied into the
  // record, so it does not depend on the tape afterwards.
  return read_record<AssetFrontmatter>(doc->root());
}

std::string serialize_asset_frontmatter(const AssetFrontmatter& fm) {
  yaml::Emitter out;
  write_record(out, fm);
  return std::move(out).finish();
}

bool is_field_key(std::string_view key) {
  using Table = FieldTable<AssetFrontmatter>;
  static const Table table;
  // There is no previous field to guess from, so this goes straight to the sorted lookup. The
  // match is exact: "status" is found and "Status" is not.
  return table.find(key, Table::npos) != Table::npos;
}

}  // namespace qm::asset_frontmatter
