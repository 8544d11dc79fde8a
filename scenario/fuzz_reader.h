#pragma once

#include <QString>
#include <functional>

#include "scenario/fuzz_section.h"
#include "scenario/yaml_tree.h"

namespace scenario {

// Why a `fuzz:` section was refused, at its place; the loader turns it into "file:line:column:
// ...".
struct FuzzRefusal {
  SourcePos pos;
  QString what;
};

// Reads a `fuzz:` section. `readStep` reads one step of its `always:` list as the loader reads the
// file's steps (and throws what the loader throws). Throws FuzzRefusal at the first fault.
FuzzSection ReadFuzzSection(const yaml::Node& node,
                            const std::function<Step(const yaml::Node&)>& readStep);

}  // namespace scenario
