/*
 * Walks a parsed YAML tape as a stream of values. cur_ is the node the next read looks at, and
 * stack_ holds a frame for each open container with its remaining count and next child. Scalar
 * reads leave cur_ in place, so they can be repeated; next_element and next_key move it to a
 * child, and the end calls move it back to the container. The stepping and end calls need an open
 * frame.
 */
#include "codec/record_yaml.hpp"

#include "codec/error_text.hpp"

namespace qm::codec {

using yaml::ScalarType;
using yaml::TapeNode;

namespace detail {
const TapeNode& yaml_document_root(const TapeNode& root) {
  // A document of just ~ also takes this path, so a record read from it sees no keys instead of
  // failing on its type.
  if (root.is_scalar() && yaml::resolve(root) == ScalarType::Null) return yaml::empty_mapping();
  return root;
}
}  // namespace detail

ValueKind YamlTapeSource::peek_kind() {
  switch (cur_->kind) {
    case yaml::NodeKind::Sequence:
      return ValueKind::Array;
    case yaml::NodeKind::Mapping:
      return ValueKind::Object;
    case yaml::NodeKind::Scalar:
      break;
  }
  switch (yaml::resolve(*cur_)) {
    case ScalarType::Null:
      return ValueKind::Null;
    case ScalarType::Bool:
      return ValueKind::Bool;
    case ScalarType::Int:
    case ScalarType::Float:
      return ValueKind::Number;
    case ScalarType::String:
      return ValueKind::String;
  }
  return ValueKind::Invalid;
}

int YamlTapeSource::take_null() {
  if (!cur_->is_scalar()) return 0;
  if (cur_->is_plain_untagged()) return yaml::is_null_text(cur_->text) ? 1 : 0;
  return yaml::resolve(*cur_) == ScalarType::Null ? 1 : 0;
}

bool YamlTapeSource::read_bool(bool& out) {
  if (cur_->is_scalar() && yaml::resolve(*cur_) == ScalarType::Bool) {
    if (auto b = yaml::parse_bool(cur_->text)) {
      out = *b;
      return true;
    }
  }
  return invalid_type("a boolean");
}

bool YamlTapeSource::read_number(Number& out, std::string_view expected) {
  if (cur_->is_scalar()) {
    ScalarType t = yaml::resolve(*cur_);
    if (t == ScalarType::Int) {
      if (auto i = yaml::parse_int(cur_->text)) {
        if (auto u = i->to_u64(); u && !i->negative) {
          out.type = Number::Type::Unsigned;
          out.u = *u;
          return true;
        }
        // Reached by negative values: -5 becomes Signed with i = -5. A zero ends up Unsigned even
        // when written -0, so Signed means below zero.
        if (auto s = i->to_i64()) {
          out.type = *s >= 0 ? Number::Type::Unsigned : Number::Type::Signed;
          out.u = static_cast<std::uint64_t>(*s);
          out.i = *s;
          return true;
        }
      }
    }
    // An integer that fits neither 64-bit form, such as 18446744073709551616, falls through to
    // here and is read as a float.
    if (t == ScalarType::Int || t == ScalarType::Float) {
      if (auto f = yaml::parse_float(cur_->text)) {
        out.type = Number::Type::Float;
        out.f = *f;
        return true;
      }
    }
  }
  return invalid_type(expected);
}

bool YamlTapeSource::read_string(std::string& out, std::string_view expected) {
  if (!cur_->is_scalar()) return invalid_type(expected);
  // Null is not singled out: a plain ~ gives the text "~", so a caller that treats null
  // differently must call take_null first.
  out.assign(cur_->text);
  return true;
}

bool YamlTapeSource::read_str(std::string_view& out, std::string_view expected) {
  if (!cur_->is_scalar()) return invalid_type(expected);
  out = cur_->text;
  return true;
}

bool YamlTapeSource::begin_array(std::string_view expected) {
  if (!cur_->is_sequence()) return invalid_type(expected);
  stack_.push_back(Frame{cur_, cur_->count, cur_->first_child()});
  return true;
}

int YamlTapeSource::next_element() {
  Frame& f = stack_.back();
  if (f.left == 0) return 0;
  --f.left;
  cur_ = f.next;
  // The frame moves past the child before it is read. That lets skip_value do nothing, since an
  // unread child is already behind.
  f.next = f.next->next();
  return 1;
}

bool YamlTapeSource::end_array() {
  cur_ = stack_.back().node;
  stack_.pop_back();
  return true;
}

bool YamlTapeSource::begin_object(std::string_view expected) {
  if (!cur_->is_mapping()) return invalid_type(expected);
  if (stack_.empty()) stack_.reserve(4);
  stack_.push_back(Frame{cur_, cur_->count, cur_->first_child()});
  return true;
}

int YamlTapeSource::next_key(std::string_view& key) {
  Frame& f = stack_.back();
  if (f.left == 0) return 0;
  // One entry is two sibling nodes, key then value, so left drops by one while next moves by two.
  --f.left;
  const TapeNode* k = f.next;
  const TapeNode* v = k->next();
  f.next = v->next();
  if (!k->is_scalar()) {
    // Puts the error's description and position on the key itself.
    cur_ = k;
    invalid_type("field identifier");
    return -1;
  }
  key = k->text;
  cur_ = v;
  return 1;
}

bool YamlTapeSource::end_object() {
  cur_ = stack_.back().node;
  stack_.pop_back();
  return true;
}

bool YamlTapeSource::invalid_type(std::string_view expected) {
  return fail(invalid_type_text(yaml::describe_unexpected(*cur_), expected));
}

bool YamlTapeSource::fail(std::string message) {
  error_.message = std::move(message);
  error_.category = ErrorCategory::Data;
  error_.has_position = true;
  // The path is left alone here; callers prepend to it as they unwind.
  error_.line = cur_->mark.line;
  error_.column = cur_->mark.column;
  return false;
}

bool YamlTapeSource::mark(ReadPoint& out) {
  out.node = cur_;
  return true;
}

std::unique_ptr<ValueSource> YamlTapeSource::fork(const ReadPoint& at) const {
  // The fork starts with an empty stack and its own error, so a failed attempt there leaves this
  // source unchanged. Both read the same tape, which must outlive them.
  return std::make_unique<YamlTapeSource>(*static_cast<const TapeNode*>(at.node));
}

}  // namespace qm::codec
