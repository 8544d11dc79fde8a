#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scenario/scenario.h"

// The YAML document as the loader reads it, built from yaml-cpp's event parser: small nodes that
// remember their place. The items of one sequence can be handed over one by one as they are
// parsed instead of kept, so a scenario of 100,000 steps never has all their nodes at once.
namespace scenario::yaml {

struct Node {
  enum Kind { Null, Scalar, Sequence, Map };
  Kind kind = Null;
  SourcePos pos;
  bool plain = false;  // a scalar written without quotes or tag: a number, a duration, on/off
  std::string scalar;
  // A sequence's items, or a map's keys and values in turn (key, value, key, value, ...).
  std::vector<std::shared_ptr<const Node>> items;

  bool IsNull() const { return kind == Null; }
  bool IsScalar() const { return kind == Scalar; }
  bool IsSequence() const { return kind == Sequence; }
  bool IsMap() const { return kind == Map; }
  std::size_t MapSize() const { return items.size() / 2; }
};
using NodePtr = std::shared_ptr<const Node>;

// Reads the first document of `text`; nullptr when it has none. `stream` decides, for each
// sequence as it starts (given its parent chain as map keys, "" for a sequence item), whether its
// items go to `item` one by one (true) instead of into the tree. Throws YAML::Exception on
// malformed YAML; whatever `item` throws passes through.
using StreamWhen = std::function<bool(const std::vector<std::string>& path)>;
using ItemSink = std::function<void(const Node& item)>;
NodePtr Parse(const std::string& text, const StreamWhen& stream, const ItemSink& item);

}  // namespace scenario::yaml
