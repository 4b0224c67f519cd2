#pragma once
// Helpers of the API record tests: the three ways a record is read and the
// exact texts of refusals.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "codec/codec.hpp"

namespace qm::api_records_test {

/// Compact JSON in declaration order and with sorted keys.
template <class T>
std::string declared(const T& v) {
  return codec::to_json(v);
}
template <class T>
std::string sorted(const T& v) {
  return codec::to_json(v, codec::JsonStyle::Compact, codec::KeyOrder::Sorted);
}

/// Why a request body does not read as T, with the path of the failing
/// value, as the route's refusal carries it ("" when it reads).
template <class T>
std::string body_error(std::string_view body) {
  auto r = codec::read_json_text<T>(body, codec::AfterValue::Ignore);
  return r ? std::string() : r.error().text_with_path();
}

/// The error text of a reply that does not read as T from text ("" when it
/// reads).
template <class T>
std::string text_error(std::string_view text) {
  auto r = codec::from_json<T>(text);
  return r ? std::string() : r.error().display();
}

/// The error text of a value tree that does not read as T.
template <class T>
std::string value_error(std::string_view text) {
  auto tree = codec::parse_json_value(text);
  EXPECT_TRUE(tree) << text;
  if (!tree) return "unparsable";
  auto r = codec::from_value<T>(*tree);
  return r ? std::string() : r.error().display();
}

}  // namespace qm::api_records_test
