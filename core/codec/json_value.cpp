/*
 * Reads values out of an nlohmann::json tree, builds such trees from pushed values, and converts
 * between trees and text. While reading, cur_ points at the current value: begin calls push a
 * frame for the container, next calls move cur_ to a child, and end calls pop the frame and set
 * cur_ back to the container. Scalar reads leave cur_ where it is. While building, slot() finds
 * the place for the next value from the stack of open containers.
 */
#include "codec/json_value.hpp"

#include <cmath>

#include "codec/codec.hpp"
#include "codec/error_text.hpp"
#include "codec/json_text.hpp"

namespace qm::codec {

using json = nlohmann::json;

ValueKind JsonValueSource::peek_kind() {
  switch (cur_->type()) {
    case json::value_t::null:
      return ValueKind::Null;
    case json::value_t::boolean:
      return ValueKind::Bool;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return ValueKind::Number;
    case json::value_t::string:
      return ValueKind::String;
    case json::value_t::array:
      return ValueKind::Array;
    case json::value_t::object:
      return ValueKind::Object;
    default:
      return ValueKind::Invalid;
  }
}

// There is no text to misparse, so unlike the text reader this never returns -1.
int JsonValueSource::take_null() {
  return cur_->is_null() ? 1 : 0;
}

bool JsonValueSource::read_bool(bool& out) {
  if (!cur_->is_boolean()) return invalid_type("a boolean");
  out = cur_->get<bool>();
  return true;
}

bool JsonValueSource::read_number(Number& out, std::string_view expected) {
  switch (cur_->type()) {
    case json::value_t::number_unsigned:
      out.type = Number::Type::Unsigned;
      out.u = cur_->get<std::uint64_t>();
      return true;
    case json::value_t::number_integer: {
      auto i = cur_->get<std::int64_t>();
      // A signed node can hold a value of zero or more; it is reported as Unsigned, as the text
      // reader does, so callers see Signed for negative numbers only.
      if (i >= 0) {
        out.type = Number::Type::Unsigned;
        out.u = static_cast<std::uint64_t>(i);
      } else {
        out.type = Number::Type::Signed;
        out.i = i;
      }
      return true;
    }
    case json::value_t::number_float:
      out.type = Number::Type::Float;
      out.f = cur_->get<double>();
      return true;
    default:
      return invalid_type(expected);
  }
}

bool JsonValueSource::read_string(std::string& out, std::string_view expected) {
  if (!cur_->is_string()) return invalid_type(expected);
  out = cur_->get_ref<const std::string&>();
  return true;
}

bool JsonValueSource::read_str(std::string_view& out, std::string_view expected) {
  if (!cur_->is_string()) return invalid_type(expected);
  // The view points into the tree's own string and holds while that node is neither changed nor
  // destroyed.
  out = cur_->get_ref<const std::string&>();
  return true;
}

bool JsonValueSource::begin_array(std::string_view expected) {
  if (!cur_->is_array()) return invalid_type(expected);
  stack_.push_back(Frame{cur_, {}, 0});
  return true;
}

// index is moved past the element as it is handed out, so it counts the elements given to the
// caller; end_array() relies on that.
int JsonValueSource::next_element() {
  Frame& f = stack_.back();
  if (f.index >= f.node->size()) return 0;
  cur_ = &(*f.node)[f.index++];
  return 1;
}

// cur_ goes back to the array before the check. Elements not handed out are an error: with 2 of 3
// taken, index 2 is below size 3 and the message gives the length 3.
bool JsonValueSource::end_array() {
  Frame f = stack_.back();
  stack_.pop_back();
  cur_ = f.node;
  if (f.index < f.node->size()) {
    return fail(invalid_length_text(f.node->size(), "fewer elements in array"));
  }
  return true;
}

bool JsonValueSource::begin_object(std::string_view expected) {
  if (!cur_->is_object()) return invalid_type(expected);
  stack_.push_back(Frame{cur_, cur_->begin(), 0});
  return true;
}

int JsonValueSource::next_key(std::string_view& key) {
  Frame& f = stack_.back();
  if (f.it == f.node->end()) return 0;
  key = f.it.key();
  // The address is taken before the iterator moves on, so cur_ keeps pointing at the value of this
  // key.
  cur_ = &f.it.value();
  ++f.it;
  return 1;
}

// Unlike end_array(), this accepts keys that were not visited.
bool JsonValueSource::end_object() {
  cur_ = stack_.back().node;
  stack_.pop_back();
  return true;
}

bool JsonValueSource::read_any(json& out) {
  // Copies the whole subtree, so out does not depend on the source tree.
  out = *cur_;
  return true;
}

bool JsonValueSource::invalid_type(std::string_view expected) {
  std::string found;
  switch (cur_->type()) {
    case json::value_t::null:
      found = "null";
      break;
    case json::value_t::boolean:
      found = describe_bool(cur_->get<bool>());
      break;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: {
      Number n;
      // Cannot lead back here, since the node is known to be a number and read_number() fails only
      // for other types.
      read_number(n, expected);
      found = describe_number(n);
      break;
    }
    case json::value_t::string:
      found = describe_string(cur_->get_ref<const std::string&>());
      break;
    case json::value_t::array:
      found = "sequence";
      break;
    case json::value_t::object:
      found = "map";
      break;
    default:
      found = "unit";
      break;
  }
  return fail(invalid_type_text(found, expected));
}

// Returns 1 for a plain string, 2 for a map with one key, and 0 on error. After 2 a frame is open
// and cur_ is on the key's value, so end_name_map() must follow.
int JsonValueSource::begin_name_or_map(std::string_view& name) {
  if (cur_->is_string()) {
    name = cur_->get_ref<const std::string&>();
    return 1;
  }
  if (!cur_->is_object()) {
    invalid_type("string or map");
    return 0;
  }
  if (cur_->size() != 1) {
    invalid_value("map", "map with a single key");
    return 0;
  }
  stack_.push_back(Frame{cur_, cur_->begin(), 0});
  // The name must be taken before the next line moves cur_ off the map.
  name = cur_->begin().key();
  cur_ = &cur_->begin().value();
  return 2;
}

bool JsonValueSource::end_name_map() {
  if (!cur_->is_null()) return invalid_type("unit");
  cur_ = stack_.back().node;
  stack_.pop_back();
  return true;
}

bool JsonValueSource::fail(std::string message) {
  error_.message = std::move(message);
  error_.category = ErrorCategory::Data;
  // A tree has no lines or columns to report.
  error_.has_position = false;
  return false;
}

bool JsonValueSource::mark(ReadPoint& out) {
  out.node = cur_;
  return true;
}

// The new source starts at the marked node with no open frames and shares the tree, which must
// outlive it. The cast is unchecked, so the point must come from mark() on a source of this class.
std::unique_ptr<ValueSource> JsonValueSource::fork(const ReadPoint& at) const {
  return std::make_unique<JsonValueSource>(*static_cast<const json*>(at.node));
}

// Makes room for the next value: the root if nothing is open, a new last element in an array, or
// the entry for key_ in an object, where a repeated key overwrites the earlier value. Only the
// innermost open container grows, so the pointers in stack_ to it and its parents stay valid.
json& JsonValueSink::slot() {
  if (stack_.empty()) return root_;
  json* top = stack_.back();
  if (top->is_array()) {
    top->push_back(nullptr);
    return top->back();
  }
  return (*top)[key_];
}

void JsonValueSink::floating(double v) {
  if (std::isfinite(v)) {
    slot() = v;
  } else {
    slot() = nullptr;
  }
}

void JsonValueSink::begin_array() {
  json& s = slot();
  s = json::array();
  // The pointer is taken after the slot has become an array, which slot() checks for to choose
  // between appending and using key_.
  stack_.push_back(&s);
}

void JsonValueSink::begin_object() {
  json& s = slot();
  s = json::object();
  stack_.push_back(&s);
}

// ---- entry points ---------------------------------------------------------

Result<json> parse_json_value(std::string_view text) {
  JsonTextSource s(text);
  json out;
  // finish() runs only if the read succeeded, so the first error is the one returned. It makes
  // text such as "1 2" fail instead of yielding 1.
  if (!s.read_any(out) || !s.finish()) return fail(s.error().text());
  return out;
}

std::string write_json_value(const json& value, JsonStyle style) {
  std::string out;
  JsonTextSink sink(out, style == JsonStyle::Pretty);
  sink.any(value);
  return out;
}

Result<nlohmann::ordered_json> parse_json_document(std::string_view text) {
  JsonTextSource s(text);
  // ordered_json keeps keys in the order they were inserted, where json sorts them.
  nlohmann::ordered_json out;
  if (!read_document(s, out) || !s.finish()) return fail(s.error().text());
  return out;
}

std::string write_json_document(const nlohmann::ordered_json& document, JsonStyle style) {
  std::string out;
  JsonTextSink sink(out, style == JsonStyle::Pretty);
  write_document(sink, document);
  return out;
}

}  // namespace qm::codec
