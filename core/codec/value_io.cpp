/*
 * Holds the parts of the codec that do not depend on a format: building error paths, range-checked
 * number reads on top of read_number, and copying between a source or sink and a JSON tree.
 * read_tree and write_tree are recursive and mirror each other, one pulling values by peek_kind,
 * the other pushing them by the tree's type. A failed read returns false through each level, and
 * each container level adds its key or index to the path on the way out.
 */
#include "codec/value_io.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codec/error_text.hpp"

namespace qm::codec {

// ---- errors ---------------------------------------------------------------

void CodecError::push_key(std::string_view key) {
  // The path grows from the inside out. For a failure in a.b[2] the calls are push_index(2),
  // push_key("b"), push_key("a"), giving "[2]", "b[2]", "a.b[2]". A dot goes in only before a key,
  // never before a bracket.
  if (path.empty()) {
    path.assign(key);
  } else if (path.front() == '[') {
    path.insert(0, key);
  } else {
    path.insert(0, 1, '.');
    path.insert(0, key);
  }
}

void CodecError::push_index(std::size_t index) {
  // With path "c" and index 2 the dot goes in first, giving ".c" and then "[2].c"; nested arrays
  // join directly, as in "[0][1]".
  if (!path.empty() && path.front() != '[') path.insert(0, 1, '.');
  path.insert(0, fmt::format("[{}]", index));
}

std::string CodecError::text() const {
  if (!has_position) return message;
  return message + position_text(line, column);
}

std::string CodecError::text_with_path() const {
  if (path.empty()) return text();
  return fmt::format("{}: {}", path, text());
}

// ---- source defaults ------------------------------------------------------

int ValueSource::begin_name_or_map(std::string_view& name) {
  // This default never returns 2, so end_name_map has nothing to consume.
  return read_str(name, "variant identifier") ? 1 : 0;
}

bool ValueSource::end_name_map() {
  return true;
}

bool ValueSource::invalid_value(std::string_view unexpected, std::string_view expected) {
  return fail(invalid_value_text(unexpected, expected));
}

bool ValueSource::read_integer(const IntSpec& spec, std::int64_t& si, std::uint64_t& ui) {
  Number n;
  if (!read_number(n, spec.name)) return false;
  switch (n.type) {
    case Number::Type::Unsigned:
      // For a u8 with max 255, 256 fails here. The value goes out in both forms; above the int64
      // range si wraps to a negative number, so unsigned members must take ui.
      if (n.u > spec.max) return invalid_value(describe_number(n), spec.name);
      ui = n.u;
      si = static_cast<std::int64_t>(n.u);
      return true;
    case Number::Type::Signed:
      // Only the lower bound is compared, which relies on Signed meaning a negative value, as
      // YamlTapeSource reports it. An unsigned member refuses any such value.
      if (!spec.is_signed || n.i < spec.min) return invalid_value(describe_number(n), spec.name);
      si = n.i;
      ui = static_cast<std::uint64_t>(n.i);
      return true;
    case Number::Type::Float:
      // A float is refused even when it is whole, so 3.0 does not become 3.
      return fail(invalid_type_text(describe_number(n), spec.name));
  }
  return false;
}

bool ValueSource::read_float(double& out) {
  Number n;
  if (!read_number(n, "f64")) return false;
  switch (n.type) {
    case Number::Type::Unsigned:
      // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
      out = static_cast<double>(n.u);
      break;
    case Number::Type::Signed:
      out = static_cast<double>(n.i);
      break;
    case Number::Type::Float:
      out = n.f;
      break;
  }
  return true;
}

namespace {

// Any value as a tree of type J: nlohmann::json (keys in byte order) or
// nlohmann::ordered_json (keys in the order of the text).
template <class J>
bool read_tree(ValueSource& s, J& out) {
  switch (s.peek_kind()) {
    case ValueKind::Null: {
      if (s.take_null() < 0) return false;
      out = nullptr;
      return true;
    }
    case ValueKind::Bool: {
      bool b = false;
      if (!s.read_bool(b)) return false;
      out = b;
      return true;
    }
    case ValueKind::Number: {
      Number n;
      if (!s.read_number(n, "any valid JSON value")) return false;
      switch (n.type) {
        case Number::Type::Unsigned:
          out = n.u;
          break;
        case Number::Type::Signed:
          out = n.i;
          break;
        case Number::Type::Float:
          out = n.f;
          break;
      }
      return true;
    }
    case ValueKind::String: {
      std::string text;
      if (!s.read_string(text, "any valid JSON value")) return false;
      out = std::move(text);
      return true;
    }
    case ValueKind::Array: {
      if (!s.begin_array("any valid JSON value")) return false;
      out = J::array();
      for (std::size_t i = 0;; ++i) {
        int r = s.next_element();
        if (r < 0) return false;
        if (r == 0) break;
        // The slot is added first and filled in place, so no finished subtree has to be moved into
        // the array. On failure the tree read so far stays in out.
        out.push_back(nullptr);
        if (!read_tree(s, out.back())) {
          s.error().push_index(i);
          return false;
        }
      }
      return s.end_array();
    }
    case ValueKind::Object: {
      if (!s.begin_object("any valid JSON value")) return false;
      out = J::object();
      for (;;) {
        std::string_view kv;
        int r = s.next_key(kv);
        if (r < 0) return false;
        if (r == 0) break;
        // The view from next_key lasts only until the next call on the source, and reading the
        // value makes such calls, so the key is copied first for both the error path and the
        // insertion.
        std::string k(kv);
        J v;
        if (!read_tree(s, v)) {
          s.error().push_key(k);
          return false;
        }
        out[k] = std::move(v);  // a repeated key keeps the last value
      }
      return s.end_object();
    }
    case ValueKind::End:
    case ValueKind::Invalid:
      // Nothing readable comes next; invalid_type records the error and returns false.
      return s.invalid_type("any valid JSON value");
  }
  return false;
}

template <class J>
void write_tree(ValueSink& w, const J& v) {
  using T = typename J::value_t;
  switch (v.type()) {
    case T::null:
      w.null();
      return;
    case T::boolean:
      w.boolean(v.template get<bool>());
      return;
    case T::number_integer:
      w.integer(v.template get<std::int64_t>());
      return;
    // Kept apart from signed integers so that values above the int64 maximum are written intact.
    case T::number_unsigned:
      w.uinteger(v.template get<std::uint64_t>());
      return;
    case T::number_float:
      w.floating(v.template get<double>());
      return;
    case T::string:
      w.string(v.template get_ref<const std::string&>());
      return;
    case T::array:
      // Must come before begin_array, because the hint applies to the next array begun.
      w.expect_elements(v.size());
      w.begin_array();
      for (const auto& e : v)
        write_tree(w, e);
      w.end_array();
      return;
    case T::object:
      w.begin_object();
      for (const auto& [k, e] : v.items()) {
        w.key(k);
        write_tree(w, e);
      }
      w.end_object();
      return;
    case T::binary:
    case T::discarded:
      // These have no JSON form; writing null still gives an enclosing key or array slot its
      // value.
      w.null();
      return;
  }
}

}  // namespace

bool ValueSource::read_any(nlohmann::json& out) {
  // With nlohmann::json the keys come out in byte order, whatever their order in the input;
  // read_document is the variant that keeps it.
  return read_tree(*this, out);
}

bool read_document(ValueSource& s, nlohmann::ordered_json& out) {
  return read_tree(s, out);
}

// ---- sink defaults --------------------------------------------------------

void ValueSink::any(const nlohmann::json& v) {
  write_tree(*this, v);
}

void write_document(ValueSink& w, const nlohmann::ordered_json& v) {
  write_tree(w, v);
}

}  // namespace qm::codec
