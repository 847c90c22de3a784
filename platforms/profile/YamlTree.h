// The YAML a profile is written in, as a tree of nodes with their lines.
// Built in one pass over a parser's events, which is also where the rules
// that a node tree would hide are kept: a key given twice in one mapping, a
// key that is not a plain value, a second document, an alias to an anchor
// not yet complete. Aliases share their anchor's node, as YAML means them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace q64::sim::yaml {

struct Mark {
  int line = -1;  // 0-based; -1 when unknown
};

// Text that is not YAML, or breaks one of the rules above.
class Exception : public std::runtime_error {
 public:
  Exception(yaml::Mark at, const std::string& problem, bool notYaml)
      : std::runtime_error(problem), mark(at), msg(problem), syntax(notYaml) {}
  yaml::Mark mark;
  std::string msg;
  bool syntax;  // the text is not YAML (else it breaks one of the rules)
};

namespace detail {

enum class Kind : uint8_t { Null, Scalar, Sequence, Map };

struct Data {
  Kind kind = Kind::Null;
  int line = -1;
  std::string scalar;
  std::vector<Data*> children;  // a map's keys and values, alternating
};

// Owns every node of one text, and the documents its nodes were merged
// from (Node::Set).
struct Arena {
  std::vector<std::unique_ptr<Data[]>> blocks;
  size_t used = 0;  // in the last block
  size_t blockSize = 0;
  std::vector<std::shared_ptr<Arena>> keep;
  Data* New();
};

}  // namespace detail

class NodeIterator;

// A node of a parsed text, or an undefined one (a key not there). Nodes are
// handles: copies refer to the same node and keep its text's tree alive.
class Node {
 public:
  Node() = default;

  bool IsDefined() const { return data_ != nullptr; }
  bool IsNull() const { return data_ != nullptr && data_->kind == detail::Kind::Null; }
  bool IsScalar() const { return data_ != nullptr && data_->kind == detail::Kind::Scalar; }
  bool IsSequence() const { return data_ != nullptr && data_->kind == detail::Kind::Sequence; }
  bool IsMap() const { return data_ != nullptr && data_->kind == detail::Kind::Map; }

  // The text of a scalar; empty for any other node.
  const std::string& Scalar() const;
  yaml::Mark Mark() const { return yaml::Mark{data_ ? data_->line : -1}; }
  // Items of a sequence, pairs of a map, 0 otherwise.
  size_t size() const;
  // The same for this node and every alias of it (null when undefined).
  const void* Identity() const { return data_; }

  // The value of a map's key, undefined when absent or not a map.
  Node operator[](const std::string& key) const;
  Node operator[](const char* key) const { return (*this)[std::string(key)]; }
  // The item of a sequence, undefined past its end or when not a sequence.
  Node operator[](int index) const;
  // Puts value under key in this map, replacing the value of an existing
  // key; value may come from another text, which this tree then keeps.
  void Set(const std::string& key, const Node& value);

  NodeIterator begin() const;
  NodeIterator end() const;

 private:
  friend class NodeIterator;
  friend Node Load(const std::string& text);
  Node(std::shared_ptr<detail::Arena> arena, detail::Data* data)
      : arena_(std::move(arena)), data_(data) {}

  std::shared_ptr<detail::Arena> arena_;
  detail::Data* data_ = nullptr;
};

// What iterating a node gives: for a sequence the item itself, for a map
// also first (the key) and second (the value).
struct NodeItem : Node {
  Node first;
  Node second;
};

class NodeIterator {
 public:
  NodeIterator(const Node& node, size_t index) : node_(node), index_(index) {}
  bool operator!=(const NodeIterator& other) const { return index_ != other.index_; }
  NodeIterator& operator++();
  const NodeItem& operator*();

 private:
  const Node& node_;
  size_t index_;
  NodeItem item_;
};

// Parses text, one document (an empty text is a null node). Throws Exception.
Node Load(const std::string& text);

}  // namespace q64::sim::yaml
