#pragma once
// Bodies and queries that change notes of the vault: an entity note's field
// or notes text, a synchronised document, and a file attached to a question
// card. Read only.

#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "codec/describe.hpp"
#include "codec/record_io.hpp"

namespace qm::entity_records {

/// POST /entity/:entity_type/:slug/field.
struct EntityFieldBody {
  std::string field;
  std::string value;
  friend bool operator==(const EntityFieldBody&, const EntityFieldBody&) = default;
};

/// POST /entity/:entity_type/:slug/notes.
struct EntityNotesBody {
  std::string body;
  friend bool operator==(const EntityNotesBody&, const EntityNotesBody&) = default;
};

/// GET /entity/:entity_type/:slug, found: keys in byte order.
struct EntityNoteAnswer {
  std::string body;
  std::string entity_type;
  /// Null when the front matter is not YAML or has no JSON form.
  nlohmann::json frontmatter;
  bool ok = true;
  std::string path;
  std::string slug;
  friend bool operator==(const EntityNoteAnswer&, const EntityNoteAnswer&) = default;
};

/// POST /docs/write.
struct DocWriteBody {
  /// Relative to the vault's Notes folder.
  std::string path;
  std::string content;
  friend bool operator==(const DocWriteBody&, const DocWriteBody&) = default;
};

/// Query of POST /questions/attachment.
struct AttachmentQuery {
  std::string card;
  std::string name;
  friend bool operator==(const AttachmentQuery&, const AttachmentQuery&) = default;
};

/// `card` and `name` become file names: each must be a plain name (no
/// separator, not "." or "..", no NUL). An empty `name` is left for the
/// route to name. Error: "card must be a plain file name: {}" (or name).
Status check_attachment_query(const AttachmentQuery& query);

}  // namespace qm::entity_records

namespace qm::codec {

template <>
struct Describe<entity_records::EntityFieldBody> {
  using R = entity_records::EntityFieldBody;
  static constexpr std::string_view name = "EntityFieldBody";
  static constexpr auto fields =
      std::make_tuple(field("field", &R::field), field("value", &R::value));
};

template <>
struct Describe<entity_records::EntityNotesBody> {
  using R = entity_records::EntityNotesBody;
  static constexpr std::string_view name = "EntityNotesBody";
  static constexpr auto fields = std::make_tuple(field("body", &R::body));
};

template <>
struct Describe<entity_records::EntityNoteAnswer> {
  using R = entity_records::EntityNoteAnswer;
  static constexpr std::string_view name = "EntityNoteAnswer";
  static constexpr auto fields = std::make_tuple(
      field("body", &R::body), field("entity_type", &R::entity_type),
      field("frontmatter", &R::frontmatter), field("ok", &R::ok), field("path", &R::path),
      field("slug", &R::slug));
};

template <>
struct Describe<entity_records::DocWriteBody> {
  using R = entity_records::DocWriteBody;
  static constexpr std::string_view name = "DocWriteBody";
  static constexpr auto fields =
      std::make_tuple(field("path", &R::path), field("content", &R::content));
};

template <>
struct Describe<entity_records::AttachmentQuery> {
  using R = entity_records::AttachmentQuery;
  static constexpr std::string_view name = "AttachmentQuery";
  static constexpr auto fields =
      std::make_tuple(field("card", &R::card), field("name", &R::name).default_value());
};

}  // namespace qm::codec
