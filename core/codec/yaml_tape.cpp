/*
 * Converts between the flat tape and the yaml::Node tree, and picks which reader produces a tape.
 * Reading tries the direct block reader first; when it gives up, libyaml builds a Node, which is
 * flattened here and then kept by the tape, because the tape's texts are views into it. Flattening
 * and rebuilding are mirror recursions that rely on the same child order and on each node's size
 * and count.
 */
#include "codec/yaml_tape.hpp"

#include "codec/yaml_fast.hpp"

namespace qm::codec::yaml {

namespace {

// Appends `n` and its subtree in document order.
void append_node(const Node& n, std::vector<TapeNode>& out) {
  // Kept as an index because the recursive calls grow `out` and may reallocate it, which leaves
  // `t` dangling. After the children are appended, only out[at] may be used.
  const std::size_t at = out.size();
  TapeNode& t = out.emplace_back();
  t.kind = n.kind;
  t.style = n.style;
  t.mark = n.mark;
  t.text = n.text;
  t.tag = n.tag;
  if (n.is_sequence()) {
    for (const Node& item : n.items)
      append_node(item, out);
    out[at].count = static_cast<std::uint32_t>(n.items.size());
  } else if (n.is_mapping()) {
    for (const Entry& e : n.entries) {
      append_node(e.key, out);
      append_node(e.value, out);
    }
    out[at].count = static_cast<std::uint32_t>(n.entries.size());
  }
  // Everything appended since `at` belongs to this subtree. A mapping with one scalar pair gets
  // count 1 but size 3: itself, the key and the value.
  out[at].size = static_cast<std::uint32_t>(out.size() - at);
}

// Fills `n` in place: Nodes are large to move.
void fill_node(const TapeNode& t, Node& n) {
  n.kind = t.kind;
  n.style = t.style;
  n.mark = t.mark;
  n.text.assign(t.text);
  if (!t.tag.empty()) n.tag.assign(t.tag);
  const TapeNode* c = t.first_child();
  if (t.is_sequence()) {
    n.items.resize(t.count);
    for (Node& item : n.items) {
      fill_node(*c, item);
      c = c->next();
    }
  } else if (t.is_mapping()) {
    n.entries.resize(t.count);
    for (Entry& e : n.entries) {
      fill_node(*c, e.key);
      c = c->next();
      fill_node(*c, e.value);
      c = c->next();
    }
  }
}

}  // namespace

const TapeNode& empty_mapping() {
  static const TapeNode kEmpty = [] {
    TapeNode n;
    n.kind = NodeKind::Mapping;
    return n;
  }();
  return kEmpty;
}

char* Tape::reserve_texts(std::size_t capacity) {
  texts_ = std::make_unique_for_overwrite<char[]>(capacity == 0 ? 1 : capacity);
  return texts_.get();
}

Tape Tape::of_node(const Node& node) {
  Tape t;
  append_node(node, t.nodes_);
  return t;
}

Node Tape::to_node() const {
  Node n;
  // The tape must hold at least one node, since root() takes the front of the vector.
  fill_node(root(), n);
  return n;
}

Result<Tape> read_tape(std::string_view text) {
  const ParseOptions options;
  if (auto t = Tape::read_simple_block(text, options.max_depth)) return std::move(*t);
  auto node = fast::parse_with_libyaml(text, options);
  if (!node) return std::unexpected(std::move(node.error()));
  // The Node moves to the heap before the tape is built, so its strings keep their addresses when
  // the Tape itself is moved. Flattening first and moving the Node afterwards could leave views of
  // short strings pointing at the old object.
  auto owned = std::make_unique<const Node>(std::move(*node));
  Tape t = Tape::of_node(*owned);
  t.backing_ = std::move(owned);
  return t;
}

}  // namespace qm::codec::yaml
