#pragma once
// The published JSON Schema (draft 2020-12) of a tool's parameters record,
// generated from the record's codec description and its field descriptions.
//
//   template <> struct qm::param_schema::FieldDocs<SearchOcrParams> {
//     static constexpr auto fields = std::to_array<FieldDoc>({
//         {"query", "Text to search for ..."}, {"limit", "Max results (default 50)"}});
//   };
//
// Shape: "$schema", "title", "type": "object", "properties" (one per field:
// its kind's members, "nullable": true for an optional field, "default" where
// the field declares one, "description"), "required" (declaration order).
// Members of every object come out in byte order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "codec/describe.hpp"

namespace qm::param_schema {

/// The kind a field is published as when its member type alone cannot say.
enum class KindOverride : std::uint8_t { None, Size };

struct FieldDoc {
  std::string_view key;
  std::string_view description;
  KindOverride kind = KindOverride::None;
};

/// Specialise per parameters record: `fields` (one FieldDoc per field, any
/// order) and optionally `description` (record level).
template <class P>
struct FieldDocs;

/// The record whose schema describes one element of a list field: the
/// element itself, or for an element that reads in several forms, the record
/// form (specialise for those).
template <class E>
struct SchemaRecord {
  using type = E;
};

inline constexpr std::string_view kMetaSchema = "https://json-schema.org/draft/2020-12/schema";

/// The schema of a tool that takes no parameters record.
const nlohmann::json& no_params_schema();

namespace detail {

template <class T>
struct strip_optional {
  using type = T;
  static constexpr bool optional = false;
};
template <class T>
struct strip_optional<std::optional<T>> {
  using type = T;
  static constexpr bool optional = true;
};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {
  using element = T;
};

template <class P>
nlohmann::json object_schema(nlohmann::json& defs);

/// The members of a property schema for a value type; nested records go
/// into `defs`.
template <class T>
nlohmann::json kind_members(KindOverride kind, nlohmann::json& defs) {
  nlohmann::json p = nlohmann::json::object();
  if constexpr (std::is_same_v<T, std::string>) {
    p["type"] = "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    p["type"] = "boolean";
  } else if constexpr (std::is_same_v<T, double>) {
    p["type"] = "number";
    p["format"] = "double";
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    p["type"] = "integer";
    p["format"] = "uint32";
    p["minimum"] = 0;
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    p["type"] = "integer";
    p["format"] = kind == KindOverride::Size ? "uint" : "uint64";
    p["minimum"] = 0;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    p["type"] = "integer";
    p["format"] = "int64";
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    p["type"] = "array";
    p["items"] = {{"type", "string"}};
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    // any JSON value: no type
  } else if constexpr (is_vector<T>::value) {
    // A list of nested records (an element may read in more forms than its
    // record's; the schema shows the record).
    using Schema = SchemaRecord<typename is_vector<T>::element>;
    using Record = typename Schema::type;
    std::string name;
    if constexpr (requires { Schema::name; })
      name = Schema::name;
    else
      name = codec::Describe<Record>::name;
    if (!defs.contains(name)) defs[name] = object_schema<Record>(defs);
    p["type"] = "array";
    p["items"] = {{"$ref", "#/$defs/" + name}};
  } else {
    static_assert(sizeof(T) == 0, "parameters field of a kind the schema does not publish");
  }
  return p;
}

const FieldDoc* find_doc(const FieldDoc* docs, std::size_t count, std::string_view key);

/// "type", "properties" and "required" of a record.
template <class P>
nlohmann::json object_schema(nlohmann::json& defs) {
  constexpr auto& docs = FieldDocs<P>::fields;
  nlohmann::json schema = {{"type", "object"}};
  nlohmann::json properties = nlohmann::json::object();
  nlohmann::json required = nlohmann::json::array();
  std::apply(
      [&](const auto&... f) {
        (
            [&](const auto& field) {
              using Member = typename std::remove_cvref_t<decltype(field)>::Member;
              using Stripped = strip_optional<Member>;
              const FieldDoc* doc = find_doc(docs.data(), docs.size(), field.key);
              nlohmann::json p =
                  kind_members<typename Stripped::type>(doc ? doc->kind : KindOverride::None, defs);
              constexpr bool any_json = std::is_same_v<typename Stripped::type, nlohmann::json>;
              if (Stripped::optional && !any_json) p["nullable"] = true;
              if (field.has_default) {
                if constexpr (is_vector<typename Stripped::type>::value && !Stripped::optional)
                  p["default"] = nlohmann::json::array();
                else
                  p["default"] = nullptr;
              }
              if (doc && !doc->description.empty()) p["description"] = doc->description;
              if (!Stripped::optional && !field.has_default) required.push_back(field.key);
              properties[std::string(field.key)] = std::move(p);
            }(f),
            ...);
      },
      codec::Describe<P>::fields);
  if (!properties.empty()) schema["properties"] = std::move(properties);
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

template <class P>
nlohmann::json build() {
  nlohmann::json defs = nlohmann::json::object();
  nlohmann::json schema = object_schema<P>(defs);
  schema["$schema"] = kMetaSchema;
  schema["title"] = codec::Describe<P>::name;
  if constexpr (requires { FieldDocs<P>::description; })
    schema["description"] = FieldDocs<P>::description;
  if (!defs.empty()) schema["$defs"] = std::move(defs);
  return schema;
}

}  // namespace detail

/// The record's schema, generated on first use and kept for the process.
template <class P>
const nlohmann::json& schema_of() {
  static const nlohmann::json schema = detail::build<P>();
  return schema;
}

}  // namespace qm::param_schema
