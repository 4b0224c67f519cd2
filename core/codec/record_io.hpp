/*
 * Maps C++ types to source and sink calls, choosing the form at compile time in read_value() and
 * write_value(). Containers recurse into these two for their elements, while records, enums and
 * variants go through tables built on first use from their descriptors. Table entries are plain
 * function pointers taking void*, which lets the untemplated loops serve every described type.
 * Readers return false on failure and leave the error in the source; containers and records add
 * their index or key to its path on the way out. Output objects may be partly changed after a
 * failure.
 */
#pragma once
// Reading and writing values through the descriptors of describe.hpp. Each
// record gets one table of type-erased field entries, built once; the loops
// over keys, duplicates, defaults and the array form are not templates.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "codec/describe.hpp"
#include "codec/error_text.hpp"
#include "codec/value_io.hpp"

namespace qm::codec {

// Declared ahead because the helpers below call it for element and member types, which in turn may
// lead back to those helpers.
template <class T>
bool read_value(ValueSource& s, T& out);
template <class T>
void write_value(ValueSink& w, const T& v);

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_fixed_array : std::false_type {};
template <class T, std::size_t N>
struct is_fixed_array<std::array<T, N>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
// Matches just maps keyed by std::string, since object keys are texts; a map with another key type
// ends at the static_assert unless it has its own Codec.
template <class T, class C, class A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};

// bool has its own branch, and the character types are left out so that they are not silently read
// or written as numbers.
template <class T>
constexpr bool is_integer_v = std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                              !std::is_same_v<T, char> && !std::is_same_v<T, char8_t>;

// The name goes by size and signedness, not by spelling, so two different 8-byte signed types both
// report "i64".
template <class I>
constexpr std::string_view int_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}

// The limits use two types because no single 64-bit one holds both ends: the minimum of i64 is
// negative, and the maximum of u64 is beyond int64_t. For i8 this gives -128 and 127.
template <class I>
inline constexpr IntSpec kIntSpec{
    std::is_signed_v<I>, static_cast<std::int64_t>(std::numeric_limits<I>::min()),
    static_cast<std::uint64_t>(std::numeric_limits<I>::max()), int_name<I>()};

// ---- records --------------------------------------------------------------

struct FieldEntry {
  std::string_view key;
  // Room for four; only the first alias_count entries count.
  std::array<std::string_view, 4> aliases{};
  std::size_t alias_count = 0;
  bool optional = false;  // absent reads as none
  // Lets an array that ends early leave this field out; being optional is not enough there, though
  // it is in the object form.
  bool has_default = false;
  // Not matched against input keys and given no array element, but still written.
  bool read_skipped = false;
  // A null in the input gives the default instead of reaching read.
  bool null_default = false;
  Skip skip = Skip::Never;
  // The void pointers in these four must point to the record type the entry was made for; nothing
  // checks this at run time.
  bool (*read)(ValueSource&, void*) = nullptr;
  void (*set_default)(void*) = nullptr;
  void (*write)(ValueSink&, const void*) = nullptr;
  bool (*omit)(const void*) = nullptr;
};

// The order of fields is the order of array elements and of keys in unsorted output. The views
// refer to text owned elsewhere, which must live as long as the table.
struct RecordTable {
  std::string_view name;
  std::vector<FieldEntry> fields;
  bool deny_unknown = false;
  bool array_form = true;
  std::string expecting;                                        // "struct X"
  std::string expecting_len;                                    // "struct X with N elements"
  std::vector<std::pair<std::string_view, std::size_t>> names;  // keys and aliases, sorted
  std::vector<std::string_view> primary_keys;                   // for "unknown field"
  std::vector<std::size_t> sorted_fields;  // field positions in ascending byte order of keys

  void finish();  // fills the derived members
};

bool read_record(ValueSource& s, void* rec, const RecordTable& t);
/// The object form; `extra_key` is skipped even when unknown keys are refused.
bool read_record_object(ValueSource& s, void* rec, const RecordTable& t,
                        std::string_view extra_key = {});
/// The array form after its opening bracket (and any tag element): the
/// fields by position, then the closing bracket.
bool read_record_elements(ValueSource& s, void* rec, const RecordTable& t,
                          std::string_view expecting_len);
// An empty tag_key writes no tag; read_tagged() relies on the tag that is written here for a
// variant.
void write_record(ValueSink& w, const void* rec, const RecordTable& t,
                  std::string_view tag_key = {}, std::string_view tag_value = {});

// Skip::IfDefault is decided by the field itself (it needs M's ==).
template <class M>
bool omit_member(const M& m, Skip skip) {
  // A rule that does not suit the member's type omits nothing: IfNone on a plain string, for
  // example, still writes it.
  switch (skip) {
    case Skip::Never:
      return false;
    case Skip::Always:
      return true;
    case Skip::IfNone:
      if constexpr (is_optional<M>::value) return !m.has_value();
      return false;
    case Skip::IfEmpty:
      // Both an absent value and a present but empty one are omitted, so an optional empty string
      // reads back as absent.
      if constexpr (is_optional<M>::value) {
        if (!m.has_value()) return true;
        if constexpr (requires { m->empty(); }) return m->empty();
        return false;
      } else if constexpr (requires { m.empty(); }) {
        return m.empty();
      }
      return false;
    case Skip::IfFalse:
      if constexpr (std::is_same_v<M, bool>) return !m;
      // An absent value counts as false and is omitted too.
      if constexpr (std::is_same_v<M, std::optional<bool>>) return !m.value_or(false);
      return false;
    case Skip::IfDefault:
      return false;
  }
  return false;
}

template <class T, std::size_t I>
FieldEntry make_field_entry() {
  // Static, so the lambdas below can use it without a capture; a capturing lambda would not
  // convert to a function pointer.
  static constexpr auto& f = std::get<I>(Describe<T>::fields);
  using F = std::remove_cvref_t<decltype(f)>;
  using M = typename F::Member;
  using A = typename F::AdapterType;
  FieldEntry e;
  e.key = f.key;
  e.aliases = f.aliases;
  e.alias_count = f.alias_count;
  // Taken from the member's type, so an absent std::optional field is not an error even without a
  // declared default.
  e.optional = is_optional<M>::value;
  e.has_default = f.has_default;
  e.read_skipped = f.read_skipped;
  e.null_default = f.null_default;
  e.skip = f.skip;
  e.read = [](ValueSource& s, void* r) -> bool {
    M& m = static_cast<T*>(r)->*(f.member);
    if constexpr (std::is_same_v<A, NoAdapter>) {
      return read_value(s, m);
    } else {
      return A::read(s, m);
    }
  };
  e.set_default = [](void* r) {
    M& m = static_cast<T*>(r)->*(f.member);
    // A null default_fn means a value-initialised member: 0, false, an empty string or an empty
    // optional.
    M (*fn)() = f.default_fn;
    m = fn != nullptr ? fn() : M{};
  };
  e.write = [](ValueSink& w, const void* r) {
    const M& m = static_cast<const T*>(r)->*(f.member);
    if constexpr (std::is_same_v<A, NoAdapter>) {
      write_value(w, m);
    } else {
      A::write(w, m);
    }
  };
  e.omit = [](const void* r) -> bool {
    const M& m = static_cast<const T*>(r)->*(f.member);
    // Compares with the same default that set_default would assign, so a field omitted here gets
    // an equal value back when the object form fills it in.
    if constexpr (f.skip == Skip::IfDefault) {
      M (*fn)() = f.default_fn;
      return fn != nullptr ? m == fn() : m == M{};
    } else {
      return omit_member<M>(m, f.skip);
    }
  };
  return e;
}

// The comma fold runs left to right, which keeps the entries in declaration order. finish() comes
// last because it derives its lists from the full set of fields.
template <class T, std::size_t... I>
RecordTable build_record_table(std::index_sequence<I...>) {
  RecordTable t;
  t.name = Describe<T>::name;
  (t.fields.push_back(make_field_entry<T, I>()), ...);
  // Both flags are optional in the descriptor; without them unknown keys are skipped and the array
  // form is accepted.
  if constexpr (requires { Describe<T>::deny_unknown_fields; }) {
    t.deny_unknown = Describe<T>::deny_unknown_fields;
  }
  if constexpr (requires { Describe<T>::no_array_form; }) {
    t.array_form = !Describe<T>::no_array_form;
  }
  t.finish();
  return t;
}

template <class T>
const RecordTable& record_table() {
  // Built on first use, safely across threads, and kept until the program ends, so pointers to it
  // may be stored. Building it asks for no member's table, so a type that contains itself does not
  // re-enter its own initialisation.
  static const RecordTable table = build_record_table<T>(
      std::make_index_sequence<
          std::tuple_size_v<std::remove_cvref_t<decltype(Describe<T>::fields)>>>{});
  return table;
}

// ---- value sets -----------------------------------------------------------

/// The forms a value-set name is read from.
enum class NameForm : std::uint8_t { StringOnly, StringOrSingleKeyMap };

/// Reads a value-set name; idx is the position among `texts` (aliases map to
/// the same position).
bool read_enum_index(ValueSource& s, const std::string_view* texts, const std::string_view* aliases,
                     std::size_t count, std::size_t& idx, NameForm form = NameForm::StringOnly);

// Three parallel vectors: the index found among texts or aliases picks the value. Keeping the
// texts contiguous lets read_enum_index() take plain pointers and stay free of templates.
template <class E>
struct EnumTable {
  std::vector<std::string_view> texts;
  std::vector<std::string_view> aliases;
  std::vector<E> values;
  static const EnumTable& get() {
    static const EnumTable t = [] {
      EnumTable t;
      for (const auto& v : DescribeEnum<E>::values) {
        t.texts.push_back(v.text);
        t.aliases.push_back(v.alias);
        t.values.push_back(v.value);
      }
      return t;
    }();
    return t;
  }
};

// A value missing from the descriptor gives an empty view.
template <class E>
std::string_view enum_text(E v) {
  for (const auto& ev : DescribeEnum<E>::values) {
    if (ev.value == v) return ev.text;
  }
  return {};
}

// ---- variants -------------------------------------------------------------

struct AltEntry {
  std::string_view tag;
  std::string_view name;
  // Null when the alternative is not a described record, which is possible just for untagged
  // variants.
  const RecordTable* record = nullptr;  // tagged variants
  std::string expecting_len;            // "struct variant V::Alt with N elements"
  void* (*emplace)(void* variant) = nullptr;
  bool (*read)(ValueSource&, void* variant) = nullptr;  // untagged: emplace and read
  void (*write)(ValueSink&, const void* variant) = nullptr;
};

struct VariantTable {
  std::string_view name;
  std::string_view tag;  // empty: untagged
  std::vector<AltEntry> alts;
};

bool read_tagged(ValueSource& s, void* v, const VariantTable& t);
bool read_untagged(ValueSource& s, void* v, const VariantTable& t);

// Reads vt.name for the error text, so the table's name has to be set before its entries are made.
// Selecting by type with emplace and get needs X to occur exactly once in V.
template <class V, std::size_t I>
AltEntry make_alt_entry(const VariantTable& vt) {
  static constexpr auto& a = std::get<I>(DescribeVariant<V>::alternatives);
  using X = typename std::remove_cvref_t<decltype(a)>::Type;
  AltEntry e;
  e.tag = a.tag;
  e.name = a.name;
  e.emplace = [](void* v) -> void* { return &static_cast<V*>(v)->template emplace<X>(); };
  e.read = [](ValueSource& s, void* v) -> bool {
    return read_value(s, static_cast<V*>(v)->template emplace<X>());
  };
  if constexpr (DescribedRecord<X>) {
    e.record = &record_table<X>();
    // Counts the fields that take an array element: three fields with one read-skipped give 2.
    std::size_t n = 0;
    for (const auto& f : e.record->fields)
      n += f.read_skipped ? 0 : 1;
    e.expecting_len = expecting_variant_elements(vt.name, a.name.empty() ? a.tag : a.name, n);
  }
  // The tag's presence is settled at compile time here, and read_value() makes the same choice at
  // run time through an empty tag.
  if constexpr (requires { DescribeVariant<V>::tag; }) {
    static_assert(DescribedRecord<X>, "alternatives of a tagged variant are records");
    e.write = [](ValueSink& w, const void* v) {
      write_record(w, &std::get<X>(*static_cast<const V*>(v)), record_table<X>(),
                   DescribeVariant<V>::tag, a.tag);
    };
  } else {
    e.write = [](ValueSink& w, const void* v) {
      write_value(w, std::get<X>(*static_cast<const V*>(v)));
    };
  }
  return e;
}

template <class V, std::size_t... I>
VariantTable build_variant_table(std::index_sequence<I...>) {
  VariantTable t;
  t.name = DescribeVariant<V>::name;
  if constexpr (requires { DescribeVariant<V>::tag; }) t.tag = DescribeVariant<V>::tag;
  (t.alts.push_back(make_alt_entry<V, I>(t)), ...);
  return t;
}

template <class V>
const VariantTable& variant_table() {
  static const VariantTable table = build_variant_table<V>(
      std::make_index_sequence<
          std::tuple_size_v<std::remove_cvref_t<decltype(DescribeVariant<V>::alternatives)>>>{});
  return table;
}

// Replaces the old contents; after a failure out holds the elements read so far, with the failed
// one last.
template <class X>
bool read_sequence(ValueSource& s, std::vector<X>& out) {
  if (!s.begin_array("a sequence")) return false;
  out.clear();
  for (std::size_t i = 0;; ++i) {
    int r = s.next_element();
    if (r < 0) return false;
    if (r == 0) break;
    if (!read_value(s, out.emplace_back())) {
      s.error().push_index(i);
      return false;
    }
  }
  return s.end_array();
}

// Exactly N elements: fewer is "invalid length", more "trailing characters".
template <class X, std::size_t N>
bool read_fixed_array(ValueSource& s, std::array<X, N>& out) {
  static const std::string expecting = "an array of length " + std::to_string(N);
  if (!s.begin_array(expecting)) return false;
  for (std::size_t i = 0; i < N; ++i) {
    int r = s.next_element();
    if (r < 0) return false;
    // With N = 3 and two elements, i is 2 here and the text reads "invalid length 2, expected an
    // array of length 3". The array is closed first, so an error in its ending takes precedence.
    if (r == 0) {
      if (!s.end_array()) return false;
      return s.fail("invalid length " + std::to_string(i) + ", expected " + expecting);
    }
    if (!read_value(s, out[i])) {
      s.error().push_index(i);
      return false;
    }
  }
  return s.end_array();
}

template <class M>
bool read_string_map(ValueSource& s, M& out) {
  if (!s.begin_object("a map")) return false;
  out.clear();
  for (;;) {
    std::string_view kv;
    int r = s.next_key(kv);
    if (r < 0) return false;
    if (r == 0) break;
    // The key is needed after the value has been read, for the error path and the insertion, and
    // that read may end the view.
    std::string k(kv);
    typename M::mapped_type v{};
    if (!read_value(s, v)) {
      s.error().push_key(k);
      return false;
    }
    // A repeated key is not an error here, unlike in a record: the last value wins.
    out.insert_or_assign(std::move(k), std::move(v));
  }
  return s.end_object();
}

}  // namespace detail

/// Reads one value of type T from the source.
template <class T>
bool read_value(ValueSource& s, T& out) {
  // Tested first, so a specialised Codec overrides the built-in handling even for a type that one
  // of the later branches would match.
  if constexpr (HasCodec<T>) {
    return Codec<T>::read(s, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return s.read_string(out, "a string");
  } else if constexpr (std::is_same_v<T, bool>) {
    return s.read_bool(out);
  } else if constexpr (detail::is_integer_v<T>) {
    std::int64_t si = 0;
    std::uint64_t ui = 0;
    // The source is handed the range of T, and the narrowing cast below depends on it having
    // refused values outside it.
    if (!s.read_integer(detail::kIntSpec<T>, si, ui)) return false;
    out = std::is_signed_v<T> ? static_cast<T>(si) : static_cast<T>(ui);
    return true;
  } else if constexpr (std::is_floating_point_v<T>) {
    double d = 0;
    if (!s.read_float(d)) return false;
    out = static_cast<T>(d);
    return true;
  } else if constexpr (detail::is_optional<T>::value) {
    int r = s.take_null();
    if (r < 0) return false;
    if (r == 1) {
      out.reset();
      return true;
    }
    // A value already present is reused and read in place; an empty optional first needs an object
    // to read into.
    if (!out) out.emplace();
    return read_value(s, *out);
  } else if constexpr (detail::is_vector<T>::value) {
    return detail::read_sequence(s, out);
  } else if constexpr (detail::is_fixed_array<T>::value) {
    return detail::read_fixed_array(s, out);
  } else if constexpr (detail::is_string_map<T>::value) {
    return detail::read_string_map(s, out);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return s.read_any(out);
  } else if constexpr (DescribedEnum<T>) {
    const auto& t = detail::EnumTable<T>::get();
    std::size_t idx = 0;
    constexpr auto form = TakesSingleKeyMap<T> ? detail::NameForm::StringOrSingleKeyMap
                                               : detail::NameForm::StringOnly;
    if (!detail::read_enum_index(s, t.texts.data(), t.aliases.data(), t.texts.size(), idx, form)) {
      return false;
    }
    out = t.values[idx];
    return true;
  } else if constexpr (DescribedRecord<T>) {
    return detail::read_record(s, &out, detail::record_table<T>());
  } else if constexpr (DescribedVariant<T>) {
    const auto& t = detail::variant_table<T>();
    return t.tag.empty() ? detail::read_untagged(s, &out, t) : detail::read_tagged(s, &out, t);
  } else {
    // The condition depends on T, so it fires just when an unsupported type is used, not when the
    // template is parsed.
    static_assert(sizeof(T) == 0, "no codec for this type: describe it or specialise Codec<T>");
  }
}

/// Writes one value of type T to the sink.
template <class T>
void write_value(ValueSink& w, const T& v) {
  if constexpr (HasCodec<T>) {
    Codec<T>::write(w, v);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    w.string(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (detail::is_integer_v<T>) {
    if constexpr (std::is_signed_v<T>) {
      w.integer(static_cast<std::int64_t>(v));
    } else {
      w.uinteger(static_cast<std::uint64_t>(v));
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    w.floating(static_cast<double>(v));
  } else if constexpr (detail::is_optional<T>::value) {
    if (v) {
      write_value(w, *v);
    } else {
      w.null();
    }
  } else if constexpr (detail::is_vector<T>::value || detail::is_fixed_array<T>::value) {
    // Tells the sink the element count before the array opens, while it can still make use of it.
    w.expect_elements(v.size());
    w.begin_array();
    for (const auto& e : v)
      write_value(w, e);
    w.end_array();
  } else if constexpr (detail::is_string_map<T>::value) {
    w.begin_object();
    // Keys come out in the map's own order, which for the default comparison is ascending byte
    // order.
    for (const auto& [k, e] : v) {
      w.key(k);
      write_value(w, e);
    }
    w.end_object();
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    w.any(v);
  } else if constexpr (DescribedEnum<T>) {
    w.name(detail::enum_text(v));
  } else if constexpr (DescribedRecord<T>) {
    detail::write_record(w, &v, detail::record_table<T>());
  } else if constexpr (DescribedVariant<T>) {
    // index() picks the entry, so the descriptor must list the alternatives in the order of the
    // variant's own types; otherwise std::get in the entry throws.
    detail::variant_table<T>().alts[v.index()].write(w, &v);
  } else {
    static_assert(sizeof(T) == 0, "no codec for this type: describe it or specialise Codec<T>");
  }
}

/// Field adapter: an unsigned count of the machine's word size, named "usize"
/// in error texts.
struct AsUsize {
  static bool read(ValueSource& s, std::uint64_t& out) {
    // The same range as a 64-bit unsigned field; what differs is the name, which would otherwise
    // be "u64". The signed result is required by the call and then dropped.
    static constexpr IntSpec spec{false, 0, UINT64_MAX, "usize"};
    std::int64_t si = 0;
    return s.read_integer(spec, si, out);
  }
  static void write(ValueSink& w, std::uint64_t v) { w.uinteger(v); }
};

}  // namespace qm::codec
