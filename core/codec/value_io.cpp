#include "codec/value_io.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codec/error_text.hpp"

namespace qm::codec {

// ---- errors ---------------------------------------------------------------

void CodecError::push_key(std::string_view key) {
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

bool ValueSource::invalid_value(std::string_view unexpected, std::string_view expected) {
  return fail(invalid_value_text(unexpected, expected));
}

bool ValueSource::read_integer(const IntSpec& spec, std::int64_t& si, std::uint64_t& ui) {
  Number n;
  if (!read_number(n, spec.name)) return false;
  switch (n.type) {
    case Number::Type::Unsigned:
      if (n.u > spec.max) return invalid_value(describe_number(n), spec.name);
      ui = n.u;
      si = static_cast<std::int64_t>(n.u);
      return true;
    case Number::Type::Signed:
      if (!spec.is_signed || n.i < spec.min) return invalid_value(describe_number(n), spec.name);
      si = n.i;
      ui = static_cast<std::uint64_t>(n.i);
      return true;
    case Number::Type::Float:
      return fail(invalid_type_text(describe_number(n), spec.name));
  }
  return false;
}

bool ValueSource::read_float(double& out) {
  Number n;
  if (!read_number(n, "f64")) return false;
  switch (n.type) {
    case Number::Type::Unsigned:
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

bool ValueSource::read_any(nlohmann::json& out) {
  switch (peek_kind()) {
    case ValueKind::Null: {
      if (take_null() < 0) return false;
      out = nullptr;
      return true;
    }
    case ValueKind::Bool: {
      bool b = false;
      if (!read_bool(b)) return false;
      out = b;
      return true;
    }
    case ValueKind::Number: {
      Number n;
      if (!read_number(n, "any valid JSON value")) return false;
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
      std::string s;
      if (!read_string(s, "any valid JSON value")) return false;
      out = std::move(s);
      return true;
    }
    case ValueKind::Array: {
      if (!begin_array("any valid JSON value")) return false;
      out = nlohmann::json::array();
      for (std::size_t i = 0;; ++i) {
        int r = next_element();
        if (r < 0) return false;
        if (r == 0) break;
        out.push_back(nullptr);
        if (!read_any(out.back())) {
          error_.push_index(i);
          return false;
        }
      }
      return end_array();
    }
    case ValueKind::Object: {
      if (!begin_object("any valid JSON value")) return false;
      out = nlohmann::json::object();
      for (;;) {
        std::string_view kv;
        int r = next_key(kv);
        if (r < 0) return false;
        if (r == 0) break;
        std::string k(kv);
        nlohmann::json v;
        if (!read_any(v)) {
          error_.push_key(k);
          return false;
        }
        out[k] = std::move(v);  // a repeated key keeps the last value
      }
      return end_object();
    }
    case ValueKind::End:
    case ValueKind::Invalid:
      return invalid_type("any valid JSON value");
  }
  return false;
}

// ---- sink defaults --------------------------------------------------------

void ValueSink::any(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
      null();
      return;
    case T::boolean:
      boolean(v.get<bool>());
      return;
    case T::number_integer:
      integer(v.get<std::int64_t>());
      return;
    case T::number_unsigned:
      uinteger(v.get<std::uint64_t>());
      return;
    case T::number_float:
      floating(v.get<double>());
      return;
    case T::string:
      string(v.get_ref<const std::string&>());
      return;
    case T::array:
      begin_array();
      for (const auto& e : v)
        any(e);
      end_array();
      return;
    case T::object:
      begin_object();
      for (const auto& [k, e] : v.items()) {
        key(k);
        any(e);
      }
      end_object();
      return;
    case T::binary:
    case T::discarded:
      null();
      return;
  }
}

}  // namespace qm::codec
