#pragma once
// Record descriptors: one description per record, next to its struct, from
// which every reader and writer of the codec follows (JSON text, JSON value
// trees, YAML, query strings).
//
//   struct Wakeup { std::string id; std::optional<MinuteTime> last_fired; ... };
//
//   template <> struct qm::codec::Describe<Wakeup> {
//     static constexpr std::string_view name = "Wakeup";
//     static constexpr auto fields = std::make_tuple(
//         field("id", &Wakeup::id),
//         field("repeat", &Wakeup::repeat).default_value(),
//         field("last_fired", &Wakeup::last_fired).skip_if_none(),
//         field("vault_path", &Wakeup::vault_path).alias("quillmere_path"));
//   };
//
// Field presence on reading:
//   - std::optional<X> members: absent key or null give none.
//   - default_value() / default_with(fn): absent key gives the default;
//     null is refused ("invalid type: null, expected ...") unless the member
//     is optional.
//   - anything else is required: absent gives "missing field `key`".
// On writing, fields come out in declaration order; optional none is written
// as null unless skip_if_none() (or another skip rule) leaves the key out.
//
// Value sets (enums):
//
//   template <> struct qm::codec::DescribeEnum<Repeat> {
//     static constexpr std::string_view name = "Repeat";
//     static constexpr auto values = std::to_array<EnumValue<Repeat>>({
//         {Repeat::Once, "once"}, {Repeat::Daily, "daily"}});
//   };
//
// A value set of config.json also reads from a map of one key, the name,
// whose value is null ({"daily": null}); any other non-string fails as a JSON
// enum does ("expected value" in text, "expected string or map" in a tree):
//   static constexpr bool single_key_map_form = true;
//
// Record-level options, as optional static members of Describe<T>:
//   static constexpr bool deny_unknown_fields = true;  // "unknown field `x`, expected ..."
//   static constexpr bool no_array_form = true;        // only the object (mapping) form reads
//
// Value types with a text form of their own (timestamps, minute times) get a
// Codec<T> specialisation; a single field can use an adapter with .with<A>().
// Both have the same two static members:
//   static bool read(codec::ValueSource&, T&);   // false: the source holds the error
//   static void write(codec::ValueSink&, const T&);
//
// Internally tagged variants (a std::variant of records, tag anywhere among
// the keys) and untagged variants (alternatives tried in order):
//
//   template <> struct qm::codec::DescribeVariant<SpeechSidecarEvent> {  // a std::variant
//     static constexpr std::string_view name = "VocariEvent";
//     static constexpr std::string_view tag = "type";                // empty: untagged
//     static constexpr auto alternatives = std::make_tuple(
//         alternative<SpeechSidecarProgress>("progress", "Progress"), ...);
//   };

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace qm::codec {

/// Specialise for each record.
template <class T>
struct Describe;

/// Specialise for each value set.
template <class E>
struct DescribeEnum;

/// Specialise for each tagged or untagged variant type.
template <class V>
struct DescribeVariant;

/// Specialise for value types with a text form of their own (see above).
template <class T>
struct Codec;

class ValueSource;
class ValueSink;

template <class E>
struct EnumValue {
  E value;
  std::string_view text;
  /// Further texts read as the same value (never written).
  std::string_view alias = {};
};

/// When a field is left out on writing.
enum class Skip : std::uint8_t {
  Never,
  IfNone,     // optional that holds none
  IfEmpty,    // empty string, list or map (or optional holding one / none)
  IfFalse,    // boolean false
  IfDefault,  // equal to the field's default
  Always,     // never written (read-only field)
};

/// A custom value codec for one field, in place of the member type's own.
/// An adapter is a type with static members:
///   static bool read(codec::ValueSource&, M&)   (false: the source holds the error)
///   static void write(codec::ValueSink&, const M&)
/// NoAdapter means the member type's own codec.
struct NoAdapter {};

template <class R, class M, class Adapter = NoAdapter>
struct Field {
  using Record = R;
  using Member = M;
  using AdapterType = Adapter;

  std::string_view key;
  M R::*member;
  std::array<std::string_view, 4> aliases{};
  std::size_t alias_count = 0;
  bool has_default = false;
  M (*default_fn)() = nullptr;  // null with has_default: value-initialised M
  Skip skip = Skip::Never;
  bool read_skipped = false;  // the key is never read (the field keeps its default)
  bool null_default = false;  // null reads like an absent key

  /// A second key that reads into the same field (never written).
  constexpr Field alias(std::string_view a) const {
    Field f = *this;
    f.aliases[f.alias_count++] = a;
    return f;
  }
  /// Absent key gives a value-initialised member (0, false, "", [], {}).
  constexpr Field default_value() const {
    Field f = *this;
    f.has_default = true;
    return f;
  }
  /// Absent key gives fn().
  constexpr Field default_with(M (*fn)()) const {
    Field f = *this;
    f.has_default = true;
    f.default_fn = fn;
    return f;
  }
  constexpr Field skip_if_none() const { return with_skip(Skip::IfNone); }
  constexpr Field skip_if_empty() const { return with_skip(Skip::IfEmpty); }
  constexpr Field skip_if_false() const { return with_skip(Skip::IfFalse); }
  constexpr Field skip_if_default() const { return with_skip(Skip::IfDefault); }
  constexpr Field never_written() const { return with_skip(Skip::Always); }
  /// null reads as the field's default (as if the key were absent).
  constexpr Field null_as_default() const {
    Field f = *this;
    f.null_default = true;
    f.has_default = true;
    return f;
  }
  constexpr Field never_read() const {
    Field f = *this;
    f.read_skipped = true;
    f.has_default = true;
    return f;
  }
  /// Reads and writes the value through an adapter type.
  template <class A>
  constexpr Field<R, M, A> with() const {
    Field<R, M, A> f{key,        member, aliases,      alias_count, has_default,
                     default_fn, skip,   read_skipped, null_default};
    return f;
  }

 private:
  constexpr Field with_skip(Skip s) const {
    Field f = *this;
    f.skip = s;
    return f;
  }
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
  return Field<R, M>{key, member};
}

/// One alternative of a variant: its tag value (tagged variants) and the
/// name used in error texts ("struct variant VocariEvent::Segment").
template <class T>
struct Alternative {
  using Type = T;
  std::string_view tag;
  std::string_view name;
};

template <class T>
constexpr Alternative<T> alternative(std::string_view tag, std::string_view name = {}) {
  return Alternative<T>{tag, name};
}

template <class T>
concept DescribedRecord = requires {
  Describe<T>::name;
  Describe<T>::fields;
};

template <class E>
concept DescribedEnum = std::is_enum_v<E> && requires {
  DescribeEnum<E>::values;
};

/// A value set whose names may also come as a map of one key (see above).
template <class E>
concept TakesSingleKeyMap = requires {
  requires DescribeEnum<E>::single_key_map_form;
};

template <class V>
concept DescribedVariant = requires {
  DescribeVariant<V>::alternatives;
};

template <class T>
concept HasCodec = requires {
  &Codec<T>::read;
  &Codec<T>::write;
};

}  // namespace qm::codec
