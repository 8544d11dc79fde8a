// Holds the folder arrows of docs/architecture.md to the includes of the tree.
//
//   folder_arrows ROOT
//
// Reads the mermaid flowchart of the section "Folders and their arrows" in
// ROOT/docs/architecture.md
// ("a --> b": a's sources include a header of b; "a -. links .-> b": a links b and needs no
// include) and every `#include "folder/..."` line of the sources of ROOT's module folders (every
// top-level folder with a CMakeLists.txt, but tests/ and bench/, which include from everywhere).
// Says each folder that includes from another with no arrow for it, each arrow with no include
// behind it, each cycle of the arrows, and each folder the diagram and the tree do not share, one
// line each, and exits 1; exits 0 with one line when they agree, 2 when it cannot read them.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDocument = "docs/architecture.md";
constexpr std::string_view kSection = "## Folders and their arrows";
const std::set<std::string> kNotModules = {"tests", "bench"};

using Arrow = std::pair<std::string, std::string>;

struct Diagram {
  std::set<Arrow> includes;  // "a --> b"
  std::set<Arrow> links;     // "a -. links .-> b"
  std::set<std::string> folders;
};

struct Unreadable {
  std::string what;
};

std::string Show(const Arrow& arrow, std::string_view shaft = "-->") {
  return arrow.first + " " + std::string(shaft) + " " + arrow.second;
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Unreadable{"cannot read " + path.string()};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first mermaid block after the section's heading and before the next heading.
Diagram ReadDiagram(const std::string& document) {
  static const std::regex solid(R"(^([A-Za-z_][\w]*)\s*-->\s*([A-Za-z_][\w]*)$)");
  static const std::regex dotted(R"(^([A-Za-z_][\w]*)\s*-\.(?:[^.>]*\.)?->\s*([A-Za-z_][\w]*)$)");
  std::istringstream lines(document);
  std::string line;
  int number = 0;
  bool inSection = false;
  while (std::getline(lines, line)) {
    ++number;
    const std::string text = Trim(line);
    if (!inSection) {
      inSection = text == kSection;
      continue;
    }
    if (text.starts_with("## ")) break;
    if (text != "```mermaid") continue;
    Diagram diagram;
    while (std::getline(lines, line)) {
      ++number;
      const std::string arrow = Trim(line);
      if (arrow == "```") return diagram;
      std::smatch match;
      if (arrow.empty() || arrow.starts_with("%%") || arrow.starts_with("flowchart ") ||
          arrow.starts_with("graph "))
        continue;
      if (std::regex_match(arrow, match, solid)) {
        diagram.includes.insert({match[1], match[2]});
      } else if (std::regex_match(arrow, match, dotted)) {
        diagram.links.insert({match[1], match[2]});
      } else {
        throw Unreadable{std::string(kDocument) + ":" + std::to_string(number) +
                         ": the diagram's line is no arrow this check reads (\"a --> b\" or "
                         "\"a -. links .-> b\"): " +
                         arrow};
      }
      diagram.folders.insert({match[1], match[2]});
    }
    throw Unreadable{std::string(kDocument) + ": the diagram's block never ends"};
  }
  throw Unreadable{std::string(kDocument) + (inSection ? ": the section \"" : ": no section \"") +
                   std::string(kSection) +
                   (inSection ? "\" holds no mermaid diagram" : "\" to read the arrows from")};
}

std::set<std::string> ModuleFolders(const fs::path& root) {
  std::set<std::string> folders;
  for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory() && !name.starts_with('.') && !kNotModules.contains(name) &&
        fs::exists(entry.path() / "CMakeLists.txt"))
      folders.insert(name);
  }
  return folders;
}

bool IsSource(const fs::path& path) {
  static const std::set<std::string> kExtensions = {".h", ".hpp", ".c", ".cc", ".cpp", ".cxx"};
  return kExtensions.contains(path.extension().string());
}

// Each folder a module folder includes from, with the first line that does, "gpio/x.cpp:3".
std::map<Arrow, std::string> Includes(const fs::path& root, const std::set<std::string>& folders) {
  static const std::regex include(R"(^\s*#\s*include\s*"([^"/]+)/[^"]*")");
  std::map<Arrow, std::string> found;
  for (const std::string& folder : folders) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / folder))
      if (entry.is_regular_file() && IsSource(entry.path())) files.push_back(entry.path());
    // Sorted, so the line named for an include is the same on every machine.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      std::istringstream lines(ReadFile(file));
      std::string line;
      int number = 0;
      while (std::getline(lines, line)) {
        ++number;
        std::smatch match;
        if (!std::regex_search(line, match, include)) continue;
        const std::string target = match[1];
        if (target == folder || !folders.contains(target)) continue;
        found.try_emplace({folder, target}, fs::relative(file, root).string() + ":" +
                                                std::to_string(number) + ": " + Trim(line));
      }
    }
  }
  return found;
}

// One cycle of the arrows, as the folders along it with the first one again at the end.
std::optional<std::vector<std::string>> Cycle(const std::set<Arrow>& arrows) {
  std::map<std::string, std::vector<std::string>> next;
  for (const auto& [from, to] : arrows) next[from].push_back(to);
  enum State { Unseen, OnPath, Done };
  std::map<std::string, State> state;
  std::vector<std::string> path;
  std::optional<std::vector<std::string>> cycle;
  auto visit = [&](auto& self, const std::string& folder) -> void {
    state[folder] = OnPath;
    path.push_back(folder);
    for (const std::string& to : next[folder]) {
      if (cycle) return;
      if (state[to] == OnPath) {
        cycle.emplace(std::find(path.begin(), path.end(), to), path.end());
        cycle->push_back(to);
        return;
      }
      if (state[to] == Unseen) self(self, to);
    }
    path.pop_back();
    state[folder] = Done;
  };
  for (const auto& [from, to] : arrows)
    if (!cycle && state[from] == Unseen) visit(visit, from);
  return cycle;
}

std::vector<std::string> Problems(const Diagram& diagram, const std::set<std::string>& folders,
                                  const std::map<Arrow, std::string>& includes) {
  std::vector<std::string> problems;
  for (const auto& [arrow, where] : includes)
    if (!diagram.includes.contains(arrow))
      problems.push_back(arrow.first + "/ includes " + arrow.second + "/ (" + where +
                         "), but the diagram has no arrow " + Show(arrow));
  for (const Arrow& arrow : diagram.includes)
    if (folders.contains(arrow.first) && folders.contains(arrow.second) &&
        !includes.contains(arrow))
      problems.push_back("the diagram's arrow " + Show(arrow) + " has no include behind it: no " +
                         "source of " + arrow.first + "/ includes a header of " + arrow.second +
                         "/");
  std::set<Arrow> all = diagram.includes;
  all.insert(diagram.links.begin(), diagram.links.end());
  if (const auto cycle = Cycle(all)) {
    std::string text;
    for (const std::string& folder : *cycle) text += (text.empty() ? "" : " --> ") + folder;
    problems.push_back("the diagram's arrows make a cycle: " + text);
  }
  for (const std::string& folder : folders)
    if (!diagram.folders.contains(folder))
      problems.push_back("the folder " + folder + "/ is not in the diagram");
  for (const std::string& folder : diagram.folders)
    if (!folders.contains(folder))
      problems.push_back("the diagram names " + folder + ", which is no module folder of the tree");
  return problems;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: folder_arrows ROOT\n";
    return 2;
  }
  const fs::path root = argv[1];
  try {
    const Diagram diagram = ReadDiagram(ReadFile(root / kDocument));
    const std::set<std::string> folders = ModuleFolders(root);
    const std::map<Arrow, std::string> includes = Includes(root, folders);
    const std::vector<std::string> problems = Problems(diagram, folders, includes);
    for (const std::string& problem : problems) std::cout << problem << "\n";
    if (!problems.empty()) {
      std::cout << "folder_arrows: " << kDocument << "'s folder arrows and the includes disagree; "
                << "mend the diagram (or an include that is plainly wrong)\n";
      return 1;
    }
    std::cout << "folder_arrows: the diagram's " << diagram.includes.size()
              << " arrows are the includes of " << folders.size() << " folders\n";
    return 0;
  } catch (const Unreadable& unreadable) {
    std::cerr << "folder_arrows: " << unreadable.what << "\n";
    return 2;
  } catch (const fs::filesystem_error& error) {
    std::cerr << "folder_arrows: " << error.what() << "\n";
    return 2;
  }
}
