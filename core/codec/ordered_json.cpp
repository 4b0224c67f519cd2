/*
 * Converts between JSON text and nlohmann::ordered_json by recursion over the codec's source and
 * sink interfaces. Reading asks peek_kind() what comes next, takes that value and descends into
 * arrays and objects; writing switches on the node type and issues the matching sink calls. Both
 * walks keep members in the order they meet them. A false from any depth ends the whole read, and
 * the source's stored error then becomes the text of the failed Result.
 */
#include "codec/ordered_json.hpp"

#include "codec/json_text.hpp"

namespace qm::codec {
namespace {

using nlohmann::ordered_json;
constexpr std::string_view kAnyValue = "any valid JSON value";

bool read_ordered(ValueSource& s, ordered_json& out) {
  switch (s.peek_kind()) {
    case ValueKind::Null:
      // peek_kind() has already announced a null, so just a negative result, a source error, needs
      // handling.
      if (s.take_null() < 0) return false;
      out = nullptr;
      return true;
    case ValueKind::Bool: {
      bool b = false;
      if (!s.read_bool(b)) return false;
      out = b;
      return true;
    }
    case ValueKind::Number: {
      Number n;
      if (!s.read_number(n, kAnyValue)) return false;
      // Keeps the type the source reported, so a large integer is not rounded through a double:
      // 9007199254740993 would come back as 9007199254740992.
      if (n.type == Number::Type::Unsigned)
        out = n.u;
      else if (n.type == Number::Type::Signed)
        out = n.i;
      else
        out = n.f;
      return true;
    }
    case ValueKind::String: {
      std::string text;
      if (!s.read_string(text, kAnyValue)) return false;
      out = std::move(text);
      return true;
    }
    case ValueKind::Array: {
      if (!s.begin_array(kAnyValue)) return false;
      out = ordered_json::array();
      for (;;) {
        int r = s.next_element();
        if (r < 0) return false;
        if (r == 0) break;
        // Appends a placeholder and reads into it in place; the reference stays good because out
        // does not grow during the nested read.
        out.push_back(nullptr);
        if (!read_ordered(s, out.back())) return false;
      }
      return s.end_array();
    }
    case ValueKind::Object: {
      if (!s.begin_object(kAnyValue)) return false;
      out = ordered_json::object();
      for (;;) {
        std::string_view key;
        int r = s.next_key(key);
        if (r < 0) return false;
        if (r == 0) break;
        // Copied before the nested read, which moves the source on and may end the view.
        std::string k(key);
        ordered_json v;
        if (!read_ordered(s, v)) return false;
        // An existing member is overwritten where it stands and a new one goes to the end: a=1,
        // b=2, a=3 gives a=3, b=2.
        out[k] = std::move(v);
      }
      return s.end_object();
    }
    case ValueKind::End:
    case ValueKind::Invalid:
      return s.invalid_type(kAnyValue);
  }
  return false;
}

void write_ordered(ValueSink& sink, const ordered_json& v) {
  switch (v.type()) {
    case ordered_json::value_t::null:
    case ordered_json::value_t::discarded:
      sink.null();
      break;
    case ordered_json::value_t::boolean:
      sink.boolean(v.get<bool>());
      break;
    case ordered_json::value_t::number_integer:
      sink.integer(v.get<std::int64_t>());
      break;
    case ordered_json::value_t::number_unsigned:
      sink.uinteger(v.get<std::uint64_t>());
      break;
    case ordered_json::value_t::number_float:
      sink.floating(v.get<double>());
      break;
    case ordered_json::value_t::string:
      sink.string(v.get_ref<const std::string&>());
      break;
    case ordered_json::value_t::array:
      sink.begin_array();
      for (const auto& e : v)
        write_ordered(sink, e);
      sink.end_array();
      break;
    case ordered_json::value_t::object:
      sink.begin_object();
      for (const auto& [k, e] : v.items()) {
        sink.key(k);
        write_ordered(sink, e);
      }
      sink.end_object();
      break;
    // JSON has no form for binary data, so it is written as null, like a discarded value.
    case ordered_json::value_t::binary:
      sink.null();
      break;
  }
}

}  // namespace

Result<ordered_json> parse_ordered_json(std::string_view text) {
  JsonTextSource s(text);
  ordered_json out;
  // finish() runs only after a successful read, so the error reported is the one that stopped the
  // read.
  if (!read_ordered(s, out) || !s.finish()) return fail(s.error().text());
  return out;
}

std::string write_ordered_json(const ordered_json& value, JsonStyle style) {
  std::string out;
  JsonTextSink sink(out, style == JsonStyle::Pretty);
  write_ordered(sink, value);
  return out;
}

}  // namespace qm::codec
