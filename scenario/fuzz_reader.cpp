/*
 * Reads a scenario's `fuzz:` YAML section into a FuzzSection, checking each key and value as it
 * goes and throwing FuzzRefusal with the node's position at the first fault found. Entries guards
 * each map against unknown and repeated keys and hands out its values. Number, Bits, Range and
 * OneDuration turn scalars into bounded numbers, bit masks and duration spans. ReadFuzzSection
 * reads `length` first, then `inputs` and `glitch` (each a map or a list of maps, through EachOf),
 * then the `always` steps through the loader's own step reader, and `exit-code` last.
 */
#include "scenario/fuzz_reader.h"

#include <QRegularExpression>
#include <set>
#include <string>

#include "scenario/loader.h"
#include "text/visible_qstring.h"

using namespace Qt::StringLiterals;

namespace scenario {
namespace {

using YNode = yaml::Node;

// Every refusal leaves by this throw, so no helper below returns a half-checked value; Require
// relies on [[noreturn]] having no return after its call.
[[noreturn]] void Refuse(SourcePos pos, QString what) { throw FuzzRefusal{pos, std::move(what)}; }

QString Text(const YNode& node) { return Visible(std::string_view(node.scalar)); }

// Names a node for a refusal message: a scalar in quotes, otherwise its shape; a node that is none
// of the three reads as "nothing".
QString Quoted(const YNode& node) {
  if (node.IsScalar()) return u'"' + Text(node) + u'"';
  if (node.IsSequence()) return u"a list"_s;
  if (node.IsMap()) return u"a map"_s;
  return u"nothing"_s;
}

// A map's entries by key; keys it does not know, and keys given twice, are refused.
class Entries {
 public:
  Entries(const YNode& map, const QString& what, std::initializer_list<const char*> known)
      : map_(map), what_(what) {
    if (!map.IsMap()) Refuse(map.pos, u"%1 must be a map, not %2"_s.arg(what, Quoted(map)));
    std::set<std::string> seen;
    // Items alternate key and value; stepping by two while i + 1 is below the size pairs (0,1),
    // (2,3), and with 5 items leaves item 4 unchecked.
    for (std::size_t i = 0; i + 1 < map.items.size(); i += 2) {
      const YNode& key = *map.items[i];
      bool isKnown = false;
      for (const char* k : known) isKnown = isKnown || key.scalar == k;
      // A key that is not a scalar is refused even when its scalar text matches a known name.
      if (!key.IsScalar() || !isKnown) {
        QStringList names;
        for (const char* k : known) names << QString::fromLatin1(k);
        Refuse(key.pos,
               u"unknown key %1 in %2 (known: %3)"_s.arg(Quoted(key), what, names.join(u", "_s)));
      }
      // `seen` holds each key's text; insert reports false on a repeat, so `port` given twice is
      // refused at the second key's position.
      if (!seen.insert(key.scalar).second)
        Refuse(key.pos, u"key %1 is given twice in %2"_s.arg(Quoted(key), what));
    }
  }
  // A linear scan for the key's value node, null when absent; duplicates were refused in the
  // constructor, so the first match is the only one.
  const YNode* Find(const char* key) const {
    for (std::size_t i = 0; i + 1 < map_.items.size(); i += 2)
      if (map_.items[i]->scalar == key) return map_.items[i + 1].get();
    return nullptr;
  }
  const YNode& Require(const char* key) const {
    if (const YNode* node = Find(key)) return *node;
    Refuse(map_.pos, u"%1 needs %2"_s.arg(what_, QString::fromLatin1(key)));
  }

 private:
  const YNode& map_;
  QString what_;
};

// Accepts only an unquoted scalar of 1 to 10 decimal digits, so signs, spaces and quotes are
// refused; ten digits always fit a qulonglong. For example "4294967296" passes the pattern,
// converts to 4294967296 and is then refused as above a max of 255.
unsigned Number(const YNode& node, const QString& key, unsigned max, const QString& expected) {
  static const QRegularExpression digits(u"^[0-9]{1,10}$"_s);
  const QString text = QString::fromStdString(node.scalar);
  if (!node.IsScalar() || !node.plain || !digits.match(text).hasMatch())
    Refuse(node.pos, u"%1 must be %2, not %3"_s.arg(key, expected, Quoted(node)));
  const qulonglong value = text.toULongLong();
  if (value > max) Refuse(node.pos, u"%1 %2 is out of range: %3"_s.arg(key, text, expected));
  return unsigned(value);
}

int Port(const YNode& node) {
  // The highest port accepted is kPortCount - 1.
  return int(Number(node, u"port"_s, gpio::kPortCount - 1, u"a port number 0-4"_s));
}

// `bits: [0, 1, 2]`, or one bit as `bits: 5`.
gpio::PortWord Bits(const YNode& node) {
  const QString expected = u"a bit number 0-31"_s;
  // A single scalar gives a one-bit mask: `bits: 5` gives 1 << 5 = 32; a list ORs its bits, so [0,
  // 1, 2] gives 7 and a repeated bit changes nothing.
  if (node.IsScalar()) return gpio::PortWord{1} << Number(node, u"bits"_s, 31, expected);
  if (!node.IsSequence())
    Refuse(node.pos, u"bits must be a list of bit numbers 0-31, not %1"_s.arg(Quoted(node)));
  if (node.items.empty()) Refuse(node.pos, u"bits must name at least one bit"_s);
  gpio::PortWord mask = 0;
  for (const yaml::NodePtr& bit : node.items)
    mask |= gpio::PortWord{1} << Number(*bit, u"bits"_s, 31, expected);
  return mask;
}

// The refusal quotes the whole node `at`, not the piece that failed to parse, so for a range the
// message shows the full text.
Duration OneDuration(const YNode& at, const QString& key, const QString& text) {
  const std::optional<Duration> d = ParseDuration(text);
  if (!d)
    Refuse(at.pos,
           u"%1 must be a duration such as 200ms or a range such as 5ms..500ms, not %2"_s.arg(
               key, Quoted(at)));
  return *d;
}

// "5ms..500ms", or one duration for a span that never varies. Neither end may be 0.
DurationRange Range(const YNode& node, const QString& key) {
  // A lone duration splits into one piece, so front and back are the same and lo equals hi;
  // "5ms..500ms" gives two pieces, and "1ms..2ms..3ms" gives three and is refused.
  if (!node.IsScalar() || !node.plain)
    Refuse(node.pos,
           u"%1 must be a duration such as 200ms or a range such as 5ms..500ms, "
           "written without quotes, not %2"_s.arg(key, Quoted(node)));
  const QString text = QString::fromStdString(node.scalar);
  const QStringList ends = text.split(u".."_s);
  if (ends.size() > 2)
    Refuse(node.pos, u"%1 %2 is not a range such as 5ms..500ms"_s.arg(key, Quoted(node)));
  const DurationRange range{OneDuration(node, key, ends.front()),
                            OneDuration(node, key, ends.back())};
  if (range.lo > range.hi)
    Refuse(node.pos, u"%1 %2 is an empty range: its start is after its end"_s.arg(key, text));
  // Only lo is checked for zero: the check above already ensures hi is at least lo.
  if (range.lo == Duration::zero())
    Refuse(node.pos, u"%1 %2 reaches 0: it must be longer than 0"_s.arg(key, text));
  return range;
}

// A map, or a list of maps, each read by `read`.
template <typename Read>
void EachOf(const YNode& node, const QString& key, Read read) {
  // A single map is read as the one item; each list item is passed to `read`, whose Entries
  // refuses it if it is not a map.
  if (node.IsMap()) return read(node);
  if (!node.IsSequence())
    Refuse(node.pos, u"%1 must be a map or a list of maps, not %2"_s.arg(key, Quoted(node)));
  if (node.items.empty()) Refuse(node.pos, u"%1 must not be an empty list"_s.arg(key));
  for (const yaml::NodePtr& item : node.items) read(*item);
}

bool IsExpectStep(const Step& step) {
  return std::holds_alternative<ExpectOutputStep>(step) ||
         std::holds_alternative<ExpectLedStep>(step);
}

}  // namespace

FuzzSection ReadFuzzSection(const YNode& node,
                            const std::function<Step(const yaml::Node&)>& readStep) {
  // The constructor refuses unknown and repeated keys before any value is read, so such a fault is
  // reported ahead of a missing `length`.
  const Entries f(node, u"fuzz"_s, {"length", "inputs", "glitch", "always", "exit-code"});
  FuzzSection section;
  section.pos = node.pos;
  const YNode& length = f.Require("length");
  // A non-scalar length is passed as empty text, so OneDuration refuses it and names it as a list
  // or a map.
  section.length = OneDuration(
      length, u"length"_s, length.IsScalar() ? QString::fromStdString(length.scalar) : QString());
  if (section.length == Duration::zero()) Refuse(length.pos, u"length must be longer than 0"_s);
  if (const YNode* inputs = f.Find("inputs")) {
    EachOf(*inputs, u"inputs"_s, [&section](const YNode& item) {
      const Entries e(item, u"an input of fuzz"_s, {"port", "bits", "gap"});
      section.inputs.push_back({item.pos, Port(e.Require("port")), Bits(e.Require("bits")),
                                Range(e.Require("gap"), u"gap"_s)});
    });
  }
  if (const YNode* glitch = f.Find("glitch")) {
    EachOf(*glitch, u"glitch"_s, [&section](const YNode& item) {
      const Entries e(item, u"a glitch of fuzz"_s, {"port", "bits", "width", "every"});
      section.glitches.push_back({item.pos, Port(e.Require("port")), Bits(e.Require("bits")),
                                  Range(e.Require("width"), u"width"_s),
                                  Range(e.Require("every"), u"every"_s)});
    });
  }
  // Reached with both lists empty only when neither key was given, since EachOf already refuses an
  // empty list.
  if (section.inputs.empty() && section.glitches.empty())
    Refuse(node.pos, u"fuzz needs inputs or glitch: something to drive"_s);
  if (const YNode* always = f.Find("always")) {
    if (!always->IsSequence())
      Refuse(always->pos, u"always must be a list of expect steps, not %1"_s.arg(Quoted(*always)));
    // An empty `always` list is accepted; a step the loader's reader cannot read throws the
    // loader's own error, which passes through unchanged.
    for (const yaml::NodePtr& item : always->items) {
      Step step = readStep(*item);
      if (!IsExpectStep(step))
        Refuse(item->pos, u"always takes expect steps (expect-output, expect-led) only"_s);
      section.always.push_back(std::move(step));
    }
  }
  if (const YNode* code = f.Find("exit-code"))
    section.exitCode = int(Number(*code, u"exit-code"_s, 255, u"an exit code 0-255"_s));
  return section;
}

}  // namespace scenario
