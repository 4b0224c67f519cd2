/*
 * Reads an entity note from disk and splits it into front matter and body, or passes a correction
 * to the entities service. Type and slug come from the request's path and select the note in all
 * three routes. The two correcting routes share one ending, which emits the event and answers
 * success, and they reach it only when the service reports no error.
 */
#include "daemon/routes/entities.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/unicode.hpp"
#include "codec/yaml.hpp"
#include "records/entity_records.hpp"
#include "records/route_answer_records.hpp"
#include "services/entities/entities.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"

namespace qm::routes_entities {
namespace {

using route_answer_records::refused;
using route_answer_records::succeeded;

http::Response refusal(std::string text) {
  return http::json_answer(refused(std::move(text)));
}

http::Response updated(routes::RouteContext& context, std::string_view type, std::string_view slug,
                       std::string_view field) {
  context.state->events->emit(
      "entity-updated", nlohmann::json{{"entity_type", type}, {"slug", slug}, {"field", field}});
  return http::json_answer(succeeded());
}

}  // namespace

http::Response entity_route(routes::RouteContext&, const http::Request& request) {
  const std::string type(request.capture("entity_type")), slug(request.capture("slug"));
  auto note = entities::entity_note_path(type, slug);
  if (!note) return refusal(note.error().display());
  auto text = file_text::read_all(*note);
  if (!text) return refusal(fmt::format("read: {}", text.error().message()));
  // The text goes into a JSON answer, which has to be UTF-8, so other bytes are refused before the
  // note is split.
  if (!unicode::is_valid_utf8(*text)) return refusal("read: stream did not contain valid UTF-8");
  auto parts = frontmatter::split(*text);
  if (!parts) return refusal(fmt::format("parse: {}", parts.error().display()));
  // Starts as null and stays null if the front matter does not parse or cannot be turned into
  // JSON. The note is still answered as a success then, so the person can read its body.
  nlohmann::json fm;
  if (auto node = codec::yaml::parse(parts->yaml))
    fm = frontmatter::json_of(*node).value_or(nlohmann::json());
  // The record is filled by position, so these values must follow the order of its fields:
  // swapping two text fields there would still compile here and answer the wrong values.
  return http::json_answer(entity_records::EntityNoteAnswer{
      std::move(parts->body), type, std::move(fm), true, unicode::path_to_utf8_lossy(*note), slug});
}

http::Response entity_field_route(routes::RouteContext& context, const http::Request& request) {
  auto body = http::json_body<entity_records::EntityFieldBody>(request);
  if (!body) return http::Response::from(body.error());
  const auto type = request.capture("entity_type"), slug = request.capture("slug");
  if (auto done = entities::update_entity_field(type, slug, body->field, body->value); !done)
    return refusal(done.error().display());
  return updated(context, type, slug, body->field);
}

http::Response entity_notes_route(routes::RouteContext& context, const http::Request& request) {
  auto body = http::json_body<entity_records::EntityNotesBody>(request);
  if (!body) return http::Response::from(body.error());
  const auto type = request.capture("entity_type"), slug = request.capture("slug");
  if (auto done = entities::replace_entity_note_body(type, slug, body->body); !done)
    return refusal(done.error().display());
  return updated(context, type, slug, "notes");
}

}  // namespace qm::routes_entities
