/*
 * Builds the loader's node tree from yaml-cpp's event stream. Parse runs the parser over the text
 * with a Builder, which keeps a stack of the sequences and maps still open and attaches each
 * finished node to the innermost one, or makes it the root when none is open. A sequence that the
 * stream callback picks as it opens never keeps its items: each finished item goes to the item
 * sink and is then dropped, so the tree holds only the sequence's empty shell. Anchored nodes are
 * remembered, so an alias shares the earlier node. After the first document, FirstMark only
 * locates a further document, which Parse refuses.
 */
#include "scenario/yaml_tree.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <map>
#include <optional>
#include <sstream>

namespace scenario::yaml {
namespace {

SourcePos PosOf(const YAML::Mark& mark) {
  // yaml-cpp counts from 0.
  return {mark.line >= 0 ? mark.line + 1 : 1, mark.column >= 0 ? mark.column + 1 : 1};
}

class Builder : public YAML::EventHandler {
 public:
  Builder(const StreamWhen& stream, const ItemSink& item) : stream_(stream), item_(item) {}

  NodePtr root;

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  // The node keeps Node's default kind, Null, with an empty scalar.
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto node = std::make_shared<Node>();
    node->pos = PosOf(mark);
    Done(std::move(node), anchor);
  }
  // An alias reuses the very node stored under its anchor, so one shared node can sit in several
  // places; anchor 0 keeps Done from storing it again.
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    const auto it = anchors_.find(anchor);
    if (it == anchors_.end()) throw YAML::ParserException(mark, "unknown alias");
    Done(it->second, 0);
  }
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    auto node = std::make_shared<Node>();
    node->kind = Node::Scalar;
    node->pos = PosOf(mark);
    // yaml-cpp gives "?" as the tag of a scalar written without quotes or tag, so only those count
    // as plain.
    node->plain = tag == "?";
    node->scalar = value;
    Done(std::move(node), anchor);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(Node::Sequence, mark, anchor);
  }
  void OnSequenceEnd() override { Close(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(Node::Map, mark, anchor);
  }
  void OnMapEnd() override { Close(); }

 private:
  struct Open_ {
    std::shared_ptr<Node> node;
    YAML::anchor_t anchor = 0;
    bool streamed = false;
  };

  // The keys that lead to the node being opened now: a map's last key, "" inside a sequence.
  std::vector<std::string> Path() const {
    // A map with an odd number of items has a key waiting for its value, and that key (if scalar)
    // is the step; e.g. opening the sequence under "do:" inside an item of "steps:" gives
    // {"steps", "", "do"}.
    std::vector<std::string> path;
    for (const Open_& open : stack_) {
      const Node& n = *open.node;
      if (n.kind == Node::Map)
        path.push_back(n.items.size() % 2 == 1 && n.items.back()->IsScalar()
                           ? n.items.back()->scalar
                           : std::string());
      else
        path.emplace_back();
    }
    return path;
  }

  void Open(Node::Kind kind, const YAML::Mark& mark, YAML::anchor_t anchor) {
    auto node = std::make_shared<Node>();
    node->kind = kind;
    node->pos = PosOf(mark);
    // Path is taken before the new node is pushed, so it names only its parents; maps are never
    // streamed, and an empty stream_ streams nothing.
    const bool streamed = kind == Node::Sequence && stream_ && stream_(Path());
    stack_.push_back({std::move(node), anchor, streamed});
  }

  void Close() {
    // The node is popped first, so Done attaches it to its parent rather than to itself.
    Open_ open = std::move(stack_.back());
    stack_.pop_back();
    Done(std::move(open.node), open.anchor);
  }

  void Done(NodePtr node, YAML::anchor_t anchor) {
    // Stored before attaching or streaming, so a streamed item that carries an anchor stays alive
    // here for a later alias.
    if (anchor != 0) anchors_[anchor] = node;
    if (stack_.empty()) {
      // Only the first top-level node becomes the root.
      if (!root) root = std::move(node);
      return;
    }
    Open_& parent = stack_.back();
    if (parent.streamed) {
      // The sink sees the item by reference; unless anchored, it is freed when this call returns,
      // and the streamed sequence's items stay empty.
      item_(*node);
      return;
    }
    parent.node->items.push_back(std::move(node));
  }

  // Held by reference: the functions passed in must outlive the Builder, as Parse's arguments do.
  const StreamWhen& stream_;
  const ItemSink& item_;
  std::vector<Open_> stack_;
  std::map<YAML::anchor_t, NodePtr> anchors_;
};

// Takes a document only to know where it starts.
class FirstMark : public YAML::EventHandler {
 public:
  std::optional<YAML::Mark> mark;

  void OnDocumentStart(const YAML::Mark& at) override { Take(at); }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& at, YAML::anchor_t) override { Take(at); }
  void OnAlias(const YAML::Mark& at, YAML::anchor_t) override { Take(at); }
  void OnScalar(const YAML::Mark& at, const std::string&, YAML::anchor_t,
                const std::string&) override {
    Take(at);
  }
  void OnSequenceStart(const YAML::Mark& at, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {
    Take(at);
  }
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark& at, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {
    Take(at);
  }
  void OnMapEnd() override {}

 private:
  void Take(const YAML::Mark& at) {
    // Only the first event's mark is kept, so the error points where the second document begins.
    if (!mark) mark = at;
  }
};

}  // namespace

NodePtr Parse(const std::string& text, const StreamWhen& stream, const ItemSink& item) {
  std::istringstream in(text);
  YAML::Parser parser(in);
  Builder builder(stream, item);
  // False when the text holds no document at all, e.g. empty text.
  if (!parser.HandleNextDocument(builder)) return nullptr;
  // A file is read whole or refused whole: a second document (after "---") is never ignored.
  FirstMark next;
  if (parser.HandleNextDocument(next))
    throw YAML::ParserException(
        next.mark.value_or(YAML::Mark()),
        "a scenario file holds one YAML document; a second one starts here");
  return builder.root;
}

}  // namespace scenario::yaml
