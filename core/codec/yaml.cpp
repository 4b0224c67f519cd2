// The YAML reader: libyaml's events to an order-keeping Node tree, built with
// an explicit stack so that nesting depth costs heap, not C stack.

#include "codec/yaml.hpp"

#include "codec/error_text.hpp"
#include "codec/yaml_fast.hpp"

#include <yaml.h>

#include <cassert>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace qm::codec::yaml {

// Builds one Node tree from a text. parse() offers the text to a direct reader when repeated keys
// are kept, and otherwise, or when that reader gives nothing, hands it to Builder, which pulls
// libyaml events one at a time from EventSource. A collection's start event pushes a Frame and its
// end event pops it. Finished scalars, alias copies and collections all pass through complete(),
// which stores anchors and attaches the node to the top Frame, or returns it as the root when the
// stack is empty. Subtree sizes and heights travel along so that alias limits are checked before
// anything is copied.
std::string position_text(Mark mark) {
  return codec::position_text(mark.line, mark.column);
}

Node Node::scalar(std::string text, ScalarStyle style) {
  Node n;
  n.text = std::move(text);
  n.style = style;
  return n;
}

Node Node::sequence() {
  Node n;
  n.kind = NodeKind::Sequence;
  return n;
}

Node Node::mapping() {
  Node n;
  n.kind = NodeKind::Mapping;
  return n;
}

// Linear scan in document order, so the first of several repeated keys wins. Style and tag are not
// compared: a plain 12 and a quoted '12' both match "12".
const Node* Node::find(std::string_view key) const {
  for (const Entry& e : entries) {
    if (e.key.is_scalar() && e.key.text == key) return &e.value;
  }
  return nullptr;
}

Node* Node::find(std::string_view key) {
  return const_cast<Node*>(std::as_const(*this).find(key));
}

bool operator==(const Node& a, const Node& b) {
  return a.kind == b.kind && a.text == b.text && a.style == b.style && a.tag == b.tag &&
         a.mark == b.mark && a.items == b.items && a.entries == b.entries;
}

namespace {

Mark to_mark(const yaml_mark_t& m) {
  return Mark{m.line + 1, m.column + 1};
}

// Line and column of a byte offset, for reader errors (libyaml gives those
// with an offset only).
Mark mark_at_offset(std::string_view text, std::size_t offset) {
  Mark m;
  offset = std::min(offset, text.size());
  for (std::size_t i = 0; i < offset; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++m.line;
      m.column = 1;
    } else if ((c & 0xC0) != 0x80) {
      // UTF-8 continuation bytes (10xxxxxx) do not advance the column, so a two-byte "é" counts as
      // one character.
      ++m.column;
    }
  }
  return m;
}

Error libyaml_error(const yaml_parser_t& p, std::string_view text) {
  std::string msg = p.problem != nullptr ? p.problem : "unknown YAML error";
  if (p.error == YAML_READER_ERROR) {
    if (p.problem_value != -1 && p.problem != nullptr &&
        std::string_view(p.problem).find("octet") != std::string_view::npos) {
      // Only the "octet" problems carry a single byte here, shown as two hex digits: 255 gives "
      // #FF". A value of -1 means there is none to show.
      msg += fmt::format(" #{:02X}", static_cast<unsigned>(p.problem_value) & 0xFFu);
    }
    msg += position_text(mark_at_offset(text, p.problem_offset));
    return Error(std::move(msg));
  }
  msg += position_text(to_mark(p.problem_mark));
  if (p.context != nullptr) {
    msg += fmt::format(", {}{}", p.context, position_text(to_mark(p.context_mark)));
  }
  return Error(std::move(msg));
}

ScalarStyle to_style(yaml_scalar_style_t s) {
  switch (s) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE:
      return ScalarStyle::Literal;
    case YAML_FOLDED_SCALAR_STYLE:
      return ScalarStyle::Folded;
    default:
      return ScalarStyle::Plain;
  }
}

// libyaml leaves an absent tag or anchor null; it becomes the empty string, which stands for
// "none" from here on.
std::string c_text(const yaml_char_t* s) {
  return s == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(s));
}

// Owns the parser and the current event.
class EventSource {
 public:
  // libyaml keeps a pointer into the text rather than a copy, and text_ is a view as well, so the
  // caller's text must outlive this object.
  explicit EventSource(std::string_view text) : text_(text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    // Never guess UTF-16 from a byte-order mark: stored texts are UTF-8.
    yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
  }
  ~EventSource() {
    if (has_event_) yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }
  // A copy would free the same libyaml buffers twice, and the parser holds its own address as
  // input-handler data.
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;

  // The returned pointer refers to event_ and is good until the following call, which frees the
  // event's strings; callers copy what they keep.
  Result<const yaml_event_t*> next() {
    if (has_event_) {
      yaml_event_delete(&event_);
      has_event_ = false;
    }
    if (yaml_parser_parse(&parser_, &event_) == 0) return fail(libyaml_error(parser_, text_));
    has_event_ = true;
    return &event_;
  }

 private:
  std::string_view text_;
  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool has_event_ = false;
};

struct Anchored {
  Node node;
  std::size_t size = 0;    // nodes in the subtree
  std::size_t height = 0;  // collection levels (a scalar is 0)
};

// A collection still being read. Size and height start at 1 for the collection itself and grow as
// children are completed.
struct Frame {
  Node node;
  std::string anchor;
  std::size_t size = 1;
  std::size_t height = 1;
  bool key_pending = false;  // mappings: a key waits for its value
  Node key;
  // Refuse mode: scalar keys seen so far, by resolved form.
  std::unordered_set<std::string> seen_keys;
};

// The text under which a key counts as already seen: its resolved type and
// canonical text, so that 1, 0x1 and +1 are one key and '1' another.
std::string key_identity(const Node& key) {
  // The leading letter keeps types apart: 0x10 gives "i16", a quoted '16' gives "s16". The
  // dereferences below rely on resolve() naming a type only when the matching parser accepts the
  // text.
  const ScalarType t = resolve(key);
  switch (t) {
    case ScalarType::Null:
      return "n";
    case ScalarType::Bool:
      return *parse_bool(key.text) ? "b1" : "b0";
    case ScalarType::Int: {
      const Int i = *parse_int(key.text);
      // Zero is spelled out without its sign, so -0 and 0 are the same key.
      return "i" + (i.magnitude == 0 ? std::string("0") : i.to_string());
    }
    case ScalarType::Float:
      return "f" + format_float(*parse_float(key.text));
    case ScalarType::String:
      break;
  }
  return "s" + key.text;
}

class Builder {
 public:
  Builder(std::string_view text, const ParseOptions& options) : events_(text), options_(options) {}

  Result<Node> run() {
    const yaml_event_t* ev = QM_TRY(events_.next());
    assert(ev->type == YAML_STREAM_START_EVENT);
    ev = QM_TRY(events_.next());
    if (ev->type == YAML_STREAM_END_EVENT) {
      // No document at all: YAML's null, like an empty document.
      return Node::scalar("");
    }
    assert(ev->type == YAML_DOCUMENT_START_EVENT);
    std::optional<Node> root;
    for (;;) {
      ev = QM_TRY(events_.next());
      if (ev->type == YAML_DOCUMENT_END_EVENT) break;
      // Yields a value only for the node completed with no collection open, which is the root.
      auto done = QM_TRY(on_event(*ev));
      if (done) root = std::move(done);
    }
    ev = QM_TRY(events_.next());
    if (ev->type != YAML_STREAM_END_EVENT) {
      return fail("deserializing from YAML containing more than one document is not supported{}",
                  position_text(to_mark(ev->start_mark)));
    }
    assert(root.has_value());
    return std::move(*root);
  }

 private:
  // Handles one event inside the document; gives the root once it is done.
  Result<std::optional<Node>> on_event(const yaml_event_t& ev) {
    const Mark mark = to_mark(ev.start_mark);
    switch (ev.type) {
      case YAML_SCALAR_EVENT: {
        Node n = Node::scalar(
            std::string(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length),
            to_style(ev.data.scalar.style));
        n.tag = c_text(ev.data.scalar.tag);
        n.mark = mark;
        return complete(std::move(n), c_text(ev.data.scalar.anchor), 1, 0);
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        // The collection about to open counts too: with max_depth 128, the 129th nested one is
        // refused.
        if (stack_.size() + 1 > options_.max_depth) {
          return fail("recursion limit exceeded{}", position_text(mark));
        }
        Frame f;
        const bool seq = ev.type == YAML_SEQUENCE_START_EVENT;
        f.node.kind = seq ? NodeKind::Sequence : NodeKind::Mapping;
        f.node.tag = c_text(seq ? ev.data.sequence_start.tag : ev.data.mapping_start.tag);
        f.anchor = c_text(seq ? ev.data.sequence_start.anchor : ev.data.mapping_start.anchor);
        f.node.mark = mark;
        stack_.push_back(std::move(f));
        return std::optional<Node>();
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        Frame f = std::move(stack_.back());
        // Popped before complete() runs, so that the top of the stack is then the parent.
        stack_.pop_back();
        return complete(std::move(f.node), std::move(f.anchor), f.size, f.height);
      }
      case YAML_ALIAS_EVENT: {
        const std::string name = c_text(ev.data.alias.anchor);
        auto it = anchors_.find(name);
        // An anchor is stored once its node is complete, so an alias inside its own collection, as
        // in "&a [*a]", does not find it.
        if (it == anchors_.end()) return fail("unknown anchor `{}`{}", name, position_text(mark));
        const Anchored& a = it->second;
        // Two open collections and an alias of height 3 reach depth 5; a scalar has height 0 and
        // adds none.
        if (stack_.size() + a.height > options_.max_depth) {
          return fail("recursion limit exceeded{}", position_text(mark));
        }
        // The total runs over the whole document, and stored sizes include earlier expansions: a
        // sequence of ten aliases to a 10-node list has size 101, and each alias to it adds 101.
        alias_nodes_ += a.size;
        if (alias_nodes_ > options_.max_alias_nodes) {
          return fail("repetition limit exceeded{}", position_text(mark));
        }
        Node copy = a.node;
        // Only the top of the copy takes the alias's position; its descendants keep the marks from
        // the anchored text.
        copy.mark = mark;
        return complete(std::move(copy), {}, a.size, a.height);
      }
      default:
        return fail("unexpected YAML event{}", position_text(mark));
    }
  }

  Result<std::optional<Node>> complete(Node n, std::string anchor, std::size_t size,
                                       std::size_t height) {
    // Must copy n before it is moved below. A reused anchor name replaces the earlier node for
    // later aliases.
    if (!anchor.empty()) anchors_[std::move(anchor)] = Anchored{n, size, height};
    if (stack_.empty()) return std::optional<Node>(std::move(n));
    Frame& parent = stack_.back();
    parent.size += size;
    parent.height = std::max(parent.height, height + 1);
    if (parent.node.kind == NodeKind::Sequence) {
      parent.node.items.push_back(std::move(n));
    } else if (!parent.key_pending) {
      // Runs before the key is moved, and before its value is read, so the error points at the
      // repeated key.
      if (options_.duplicates == DuplicateKeys::Refuse) QM_TRY(check_duplicate(parent, n));
      parent.key = std::move(n);
      parent.key_pending = true;
    } else {
      parent.node.entries.push_back(Entry{std::move(parent.key), std::move(n)});
      parent.key_pending = false;
    }
    return std::optional<Node>();
  }

  static Status check_duplicate(Frame& parent, const Node& key) {
    bool dup = false;
    if (key.is_scalar()) {
      dup = !parent.seen_keys.insert(key_identity(key)).second;
    } else {
      // Collection keys have no identity text, so they are compared with each finished entry. No
      // key is pending at this point, so entries holds all earlier ones.
      for (const Entry& e : parent.node.entries) {
        if (same_value(e.key, key)) dup = true;
      }
    }
    if (!dup) return {};
    const std::string shown = key.is_scalar() ? key.text : describe_unexpected(key);
    return fail("duplicate key `{}`{}", shown, position_text(key.mark));
  }

  EventSource events_;
  // Held by reference, so the options must outlive the Builder.
  const ParseOptions& options_;
  std::vector<Frame> stack_;
  std::unordered_map<std::string, Anchored> anchors_;
  std::size_t alias_nodes_ = 0;
};

}  // namespace

Result<Node> fast::parse_with_libyaml(std::string_view text, const ParseOptions& options) {
  Builder b(text, options);
  return b.run();
}

Result<Node> parse(std::string_view text, const ParseOptions& options) {
  // The direct reader is given no duplicates setting, so Refuse goes straight to libyaml.
  if (options.duplicates == DuplicateKeys::Keep) {
    if (auto n = fast::parse_simple_block(text, options.max_depth)) return std::move(*n);
  }
  return fast::parse_with_libyaml(text, options);
}

}  // namespace qm::codec::yaml
