#pragma once
// Internal to the codec: a parsed YAML document as one flat array of nodes
// (a "tape"), the form the record readers walk.
//
// Building a yaml::Node costs an allocation per key, per long scalar and per
// collection; a record reader needs none of that, only each node's kind,
// style, tag, text and position, and a way to step over a subtree. Nodes
// stand in document order: a collection is followed by its children (a
// mapping's as key, value, key, value ...), and `size` steps over it.
//
// Texts are views: into the document text for what the direct reader can
// take as written, into the tape's own buffer for what it assembles (literal
// blocks, quotes holding ''), or into the yaml::Node the tape was made from
// when libyaml read the document. A tape must not outlive what it views.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "codec/yaml.hpp"

namespace qm::codec::yaml {

struct TapeNode {
  NodeKind kind = NodeKind::Scalar;
  ScalarStyle style = ScalarStyle::Plain;
  /// Nodes in this subtree, this one included: `this + size` is the next
  /// sibling.
  std::uint32_t size = 1;
  /// Sequences: items; mappings: entries (twice as many children).
  std::uint32_t count = 0;
  Mark mark;
  std::string_view text;
  std::string_view tag;

  bool is_scalar() const { return kind == NodeKind::Scalar; }
  bool is_sequence() const { return kind == NodeKind::Sequence; }
  bool is_mapping() const { return kind == NodeKind::Mapping; }
  bool is_plain_untagged() const {
    return kind == NodeKind::Scalar && style == ScalarStyle::Plain && tag.empty();
  }
  /// The first child; step on with `next`.
  const TapeNode* first_child() const { return this + 1; }
  const TapeNode* next() const { return this + size; }

  /// Same parts, texts compared by content.
  friend bool operator==(const TapeNode&, const TapeNode&) = default;
};

class Tape {
 public:
  Tape() = default;
  Tape(Tape&&) = default;
  Tape& operator=(Tape&&) = default;

  const TapeNode& root() const { return nodes_.front(); }
  bool empty() const { return nodes_.empty(); }

  /// The document read by the direct reader of the plain block layout (see
  /// yaml_fast.hpp), or none where it gives up.
  static std::optional<Tape> read_simple_block(std::string_view text, std::size_t max_depth);
  /// A tape viewing `node`, which must outlive it.
  static Tape of_node(const Node& node);
  /// The tape's document as a Node.
  Node to_node() const;

  const std::vector<TapeNode>& nodes() const { return nodes_; }
  // For the readers that fill a tape.
  std::vector<TapeNode>& nodes() { return nodes_; }
  /// Room for assembled texts: `capacity` bytes in all, never moved, so views
  /// into it stay valid. Call once.
  char* reserve_texts(std::size_t capacity);

 private:
  std::vector<TapeNode> nodes_;
  std::unique_ptr<char[]> texts_;
  std::unique_ptr<const Node> backing_;  // what libyaml read, when it did

  friend Result<Tape> read_tape(std::string_view text);
};

/// Reads a document for a record reader: the direct reader where it can,
/// otherwise libyaml (default options) through a Node. Errors are parse()'s.
Result<Tape> read_tape(std::string_view text);

/// A mapping without entries (what an empty document reads as for records).
const TapeNode& empty_mapping();

// The core-schema rules of yaml.hpp, on a node's parts.
ScalarType resolve(const TapeNode& scalar);
std::string describe_unexpected(const TapeNode& node);

}  // namespace qm::codec::yaml
