/*
 * Lets nlohmann::json trees take the place of JSON text at both ends of the codec. The source
 * walks a borrowed tree: cur_ points at a node, and stack_ holds frames that pair a container with
 * a position in it. The sink builds straight into the caller's root: scalars are assigned through
 * the reference that slot() returns, and key() keeps a member name in key_. Each end call of the
 * sink pops one entry of its stack_, so begin and end calls must pair up.
 */
#pragma once
// Value trees (nlohmann::json) as a source and a sink of the codec.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "codec/value_io.hpp"

namespace qm::codec {

/// Reads a value tree; objects are read in their (byte) key order. Errors
/// carry no position.
class JsonValueSource final : public ValueSource {
 public:
  // Stores the address and copies nothing, so the tree must outlive the source and stay unchanged
  // while it is read.
  explicit JsonValueSource(const nlohmann::json& root) : cur_(&root) {}

  ValueKind peek_kind() override;
  int take_null() override;
  bool read_bool(bool& out) override;
  bool read_number(Number& out, std::string_view expected) override;
  bool read_string(std::string& out, std::string_view expected) override;
  bool read_str(std::string_view& out, std::string_view expected) override;
  bool begin_array(std::string_view expected) override;
  int next_element() override;
  bool end_array() override;
  bool begin_object(std::string_view expected) override;
  int next_key(std::string_view& key) override;
  bool end_object() override;
  // A tree has no text to run past, so skipping leaves cur_ and the stack as they are.
  bool skip_value() override { return true; }
  bool read_any(nlohmann::json& out) override;
  bool invalid_type(std::string_view expected) override;
  int begin_name_or_map(std::string_view& name) override;
  bool end_name_map() override;
  bool fail(std::string message) override;
  bool mark(ReadPoint& out) override;
  std::unique_ptr<ValueSource> fork(const ReadPoint& at) const override;

 private:
  struct Frame {
    const nlohmann::json* node;
    nlohmann::json::const_iterator it;
    std::size_t index;
  };
  const nlohmann::json* cur_;
  std::vector<Frame> stack_;
};

/// Builds a value tree. Non-finite floats become null.
class JsonValueSink final : public ValueSink {
 public:
  explicit JsonValueSink(nlohmann::json& root) : root_(root) {}

  void null() override { slot() = nullptr; }
  void boolean(bool b) override { slot() = b; }
  void integer(std::int64_t v) override { slot() = v; }
  void uinteger(std::uint64_t v) override { slot() = v; }
  void floating(double v) override;
  void string(std::string_view s) override { slot() = std::string(s); }
  void begin_array() override;
  void end_array() override { stack_.pop_back(); }
  void begin_object() override;
  // Copies the name, so the caller's view may end as soon as this returns.
  void key(std::string_view k) override { key_.assign(k); }
  void end_object() override { stack_.pop_back(); }
  void any(const nlohmann::json& v) override { slot() = v; }

 private:
  nlohmann::json& slot();
  nlohmann::json& root_;
  std::vector<nlohmann::json*> stack_;
  std::string key_;
};

}  // namespace qm::codec
