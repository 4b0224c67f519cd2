#pragma once
// Records from and to YAML: the descriptors read a parsed yaml::Node and
// write through a yaml::Emitter.
//
// YAML reading rules that differ from JSON: a string field takes any scalar
// as written (a plain 12 is the text "12"); booleans are true/True/TRUE and
// false/False/FALSE; "~", "null", "Null", "NULL" and an empty plain value are
// null; a record is a mapping only; an empty document is an empty mapping.
// Errors carry the key path and the node's position.
//
// Records are read from a yaml::Tape, never a yaml::Node: the direct reader's
// tape views the text and allocates nothing per key or scalar.

#include <memory>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "codec/yaml.hpp"
#include "codec/yaml_tape.hpp"

namespace qm::codec {

class YamlTapeSource final : public ValueSource {
 public:
  explicit YamlTapeSource(const yaml::TapeNode& root) : cur_(&root) {}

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
  bool skip_value() override { return true; }
  bool invalid_type(std::string_view expected) override;
  bool fail(std::string message) override;
  bool mark(ReadPoint& out) override;
  std::unique_ptr<ValueSource> fork(const ReadPoint& at) const override;
  bool record_arrays() const override { return false; }

 private:
  struct Frame {
    const yaml::TapeNode* node;
    std::uint32_t left;          // children still to read (entries for mappings)
    const yaml::TapeNode* next;  // the next child
  };
  const yaml::TapeNode* cur_;
  std::vector<Frame> stack_;
};

class YamlSink final : public ValueSink {
 public:
  explicit YamlSink(yaml::Emitter& e) : e_(e) {}
  void null() override { e_.null(); }
  void boolean(bool b) override { e_.boolean(b); }
  void integer(std::int64_t v) override { e_.integer(v); }
  void uinteger(std::uint64_t v) override { e_.unsigned_integer(v); }
  void floating(double v) override { e_.floating(v); }
  void string(std::string_view s) override { e_.text(s); }
  void name(std::string_view s) override { e_.plain(s); }
  void begin_array() override { e_.begin_sequence(); }
  void end_array() override { e_.end_sequence(); }
  void begin_object() override { e_.begin_mapping(); }
  void key(std::string_view k) override { e_.key(k); }
  void end_object() override { e_.end_mapping(); }

 private:
  yaml::Emitter& e_;
};

namespace detail {
/// An empty document (null) reads as an empty mapping.
const yaml::TapeNode& yaml_document_root(const yaml::TapeNode& root);

template <class T>
Result<T> read_yaml_record(const yaml::Tape& doc) {
  YamlTapeSource s(yaml_document_root(doc.root()));
  T out{};
  if (!read_value(s, out)) return fail(s.error().text_with_path());
  return out;
}
}  // namespace detail

/// YAML text (one document, a mapping) to a record.
template <class T>
Result<T> from_yaml(std::string_view text) {
  auto doc = yaml::read_tape(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return detail::read_yaml_record<T>(*doc);
}

/// A record as a YAML block mapping in declaration order.
template <class T>
std::string to_yaml(const T& record) {
  yaml::Emitter e;
  YamlSink sink(e);
  write_value(sink, record);
  return std::move(e).finish();
}

}  // namespace qm::codec
