#include "platforms/profile/YamlTree.h"

#include <yaml.h>

#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>

namespace q64::sim::yaml {
namespace detail {

Data* Arena::New() {
  if (blocks.empty() || used == blockSize) {
    blockSize = blockSize == 0 ? 64 : (blockSize < 4096 ? blockSize * 2 : blockSize);
    blocks.emplace_back(new Data[blockSize]);
    used = 0;
  }
  return &blocks.back()[used++];
}

}  // namespace detail

namespace {

using detail::Data;
using detail::Kind;

const std::string kEmpty;

// Deeper nesting than any profile needs is refused, so that nothing that
// walks a tree can run out of stack.
constexpr size_t kMaxDepth = 200;

// A map's keys so far: a short list searched in order, a set once it grows.
struct OpenContainer {
  Data* data;
  std::string anchor;  // registered when the container is complete
  std::unordered_set<std::string> keys;
};

bool IsNullScalar(const yaml_event_t& event) {
  if (event.data.scalar.style != YAML_PLAIN_SCALAR_STYLE || event.data.scalar.tag != nullptr) {
    return false;
  }
  const char* v = reinterpret_cast<const char*>(event.data.scalar.value);
  size_t n = event.data.scalar.length;
  return n == 0 || (n == 1 && v[0] == '~') ||
         (n == 4 && (std::memcmp(v, "null", 4) == 0 || std::memcmp(v, "Null", 4) == 0 ||
                     std::memcmp(v, "NULL", 4) == 0));
}

class Builder {
 public:
  explicit Builder(detail::Arena& arena) : arena_(arena) {}

  void Run(const std::string& text) {
    yaml_parser_t parser;
    if (yaml_parser_initialize(&parser) == 0) throw std::bad_alloc();
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    try {
      Events(parser);
    } catch (...) {
      yaml_parser_delete(&parser);
      throw;
    }
    yaml_parser_delete(&parser);
  }

  Data* Root() const { return root_; }

 private:
  void Events(yaml_parser_t& parser) {
    for (bool done = false; !done;) {
      yaml_event_t event;
      if (yaml_parser_parse(&parser, &event) == 0) {
        std::string problem = parser.problem != nullptr ? parser.problem : "unreadable";
        if (parser.context != nullptr) problem = std::string(parser.context) + ", " + problem;
        throw Exception(Mark{static_cast<int>(parser.problem_mark.line)}, problem, true);
      }
      try {
        done = Handle(event);
      } catch (...) {
        yaml_event_delete(&event);
        throw;
      }
      yaml_event_delete(&event);
    }
  }

  // True at the end of the stream.
  bool Handle(const yaml_event_t& event) {
    const int line = static_cast<int>(event.start_mark.line);
    switch (event.type) {
      case YAML_STREAM_END_EVENT:
        return true;
      case YAML_DOCUMENT_START_EVENT:
        if (++documents_ > 1) {
          throw Exception(Mark{line}, "a second YAML document; a profile is one document", false);
        }
        return false;
      case YAML_SCALAR_EVENT: {
        Data* data = arena_.New();
        data->line = line;
        if (IsNullScalar(event)) {
          data->kind = Kind::Null;
        } else {
          data->kind = Kind::Scalar;
          data->scalar.assign(reinterpret_cast<const char*>(event.data.scalar.value),
                              event.data.scalar.length);
        }
        Add(data, line);
        Anchor(event.data.scalar.anchor, data);
        return false;
      }
      case YAML_ALIAS_EVENT: {
        auto found = anchors_.find(reinterpret_cast<const char*>(event.data.alias.anchor));
        if (found == anchors_.end()) {
          throw Exception(Mark{line}, "alias to an anchor not defined before it", false);
        }
        if (IsKeyNext()) throw Exception(Mark{line}, "a key must be a word", false);
        Add(found->second, line);
        return false;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        bool map = event.type == YAML_MAPPING_START_EVENT;
        Data* data = arena_.New();
        data->kind = map ? Kind::Map : Kind::Sequence;
        data->line = line;
        Add(data, line);
        if (open_.size() >= kMaxDepth) throw Exception(Mark{line}, "nested too deeply", false);
        const yaml_char_t* anchor =
            map ? event.data.mapping_start.anchor : event.data.sequence_start.anchor;
        open_.push_back(OpenContainer{
            data, anchor != nullptr ? reinterpret_cast<const char*>(anchor) : std::string(), {}});
        return false;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        OpenContainer done = std::move(open_.back());
        open_.pop_back();
        if (!done.anchor.empty()) anchors_[done.anchor] = done.data;
        return false;
      }
      default:
        return false;
    }
  }

  bool IsKeyNext() const {
    return !open_.empty() && open_.back().data->kind == Kind::Map &&
           open_.back().data->children.size() % 2 == 0;
  }

  void Anchor(const yaml_char_t* anchor, Data* data) {
    if (anchor != nullptr) anchors_[reinterpret_cast<const char*>(anchor)] = data;
  }

  void Add(Data* data, int line) {
    if (open_.empty()) {
      root_ = data;
      return;
    }
    OpenContainer& parent = open_.back();
    if (IsKeyNext()) {
      if (data->kind != Kind::Scalar) throw Exception(Mark{line}, "a key must be a word", false);
      if (!parent.keys.insert(data->scalar).second) {
        throw Exception(Mark{line}, "key '" + data->scalar + "' given twice in one mapping", false);
      }
    }
    parent.data->children.push_back(data);
  }

  detail::Arena& arena_;
  Data* root_ = nullptr;
  int documents_ = 0;
  std::vector<OpenContainer> open_;
  std::unordered_map<std::string, Data*> anchors_;
};

}  // namespace

const std::string& Node::Scalar() const { return IsScalar() ? data_->scalar : kEmpty; }

size_t Node::size() const {
  if (data_ == nullptr) return 0;
  if (data_->kind == Kind::Sequence) return data_->children.size();
  if (data_->kind == Kind::Map) return data_->children.size() / 2;
  return 0;
}

Node Node::operator[](const std::string& key) const {
  if (!IsMap()) return Node();
  const std::vector<Data*>& c = data_->children;
  for (size_t i = 0; i + 1 < c.size(); i += 2) {
    if (c[i]->scalar == key) return Node(arena_, c[i + 1]);
  }
  return Node();
}

Node Node::operator[](int index) const {
  if (!IsSequence() || index < 0 || static_cast<size_t>(index) >= data_->children.size()) {
    return Node();
  }
  return Node(arena_, data_->children[static_cast<size_t>(index)]);
}

void Node::Set(const std::string& key, const Node& value) {
  if (!IsMap() || !value.IsDefined()) return;
  if (value.arena_ != arena_) arena_->keep.push_back(value.arena_);
  std::vector<Data*>& c = data_->children;
  for (size_t i = 0; i + 1 < c.size(); i += 2) {
    if (c[i]->scalar == key) {
      c[i + 1] = value.data_;
      return;
    }
  }
  Data* name = arena_->New();
  name->kind = Kind::Scalar;
  name->scalar = key;
  name->line = value.data_->line;
  c.push_back(name);
  c.push_back(value.data_);
}

NodeIterator Node::begin() const { return NodeIterator(*this, 0); }
NodeIterator Node::end() const { return NodeIterator(*this, size()); }

NodeIterator& NodeIterator::operator++() {
  ++index_;
  return *this;
}

const NodeItem& NodeIterator::operator*() {
  const Data* data = node_.data_;
  if (data->kind == Kind::Map) {
    item_.first = Node(node_.arena_, data->children[2 * index_]);
    item_.second = Node(node_.arena_, data->children[2 * index_ + 1]);
    static_cast<Node&>(item_) = item_.second;
  } else {
    static_cast<Node&>(item_) = Node(node_.arena_, data->children[index_]);
  }
  return item_;
}

Node Load(const std::string& text) {
  auto arena = std::make_shared<detail::Arena>();
  Builder builder(*arena);
  builder.Run(text);
  Data* root = builder.Root();
  if (root == nullptr) {
    // No document at all: a null node, as an empty text is.
    root = arena->New();
    root->line = 0;
  }
  return Node(arena, root);
}

}  // namespace q64::sim::yaml
