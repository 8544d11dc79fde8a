/*
 * Turns a scenario file's bytes into a Scenario, or into one message of the form
 * "file:line:column: what". LoadScenarioFile first checks that the path is a readable file of sane
 * size. ParseScenario then refuses empty or non-UTF-8 text and parses the YAML. While parsing, it
 * reads each item of the top-level steps list with ReadStep as soon as that item is parsed. Read
 * then checks the top-level map and adds any steps that were not streamed. Every check reports
 * through a thrown Refusal, which only ParseScenario catches and turns into the message.
 */
#include "scenario/loader.h"

#include <yaml-cpp/exceptions.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "output/output_path.h"
#include "scenario/fuzz_reader.h"
#include "scenario/line_pattern.h"
#include "scenario/yaml_tree.h"
#include "text/utf8.h"
#include "text/visible_qstring.h"

using namespace Qt::StringLiterals;

namespace scenario {
namespace {

// Thrown inside the loader only, to give up on the first fault with its place.
struct Refusal {
  SourcePos pos;
  QString what;
};

// Every check in the loader reports through this. The throw unwinds past all helpers to
// ParseScenario, so no helper ever returns a value it has not fully checked.
[[noreturn]] void Refuse(SourcePos pos, QString what) { throw Refusal{pos, std::move(what)}; }

using YNode = yaml::Node;

SourcePos PosOf(const YAML::Mark& mark) {
  // yaml-cpp counts from 0 and gives -1 for a place it does not know.
  return {mark.line >= 0 ? mark.line + 1 : 1, mark.column >= 0 ? mark.column + 1 : 1};
}
SourcePos PosOf(const YNode& node) { return node.pos; }

// The size is passed, so the whole string is converted, including anything after an embedded NUL.
QString Text(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// The file's own words in a message, with any control character it holds shown as an escape.
QString Shown(const std::string& s) { return Visible(std::string_view(s)); }

// Names a wrong value in a message: a scalar by its escaped text in quotes, a list or map by its
// kind, and any other node as nothing.
QString Quoted(const YNode& node) {
  if (node.IsScalar()) return u'"' + Shown(node.scalar) + u'"';
  if (node.IsSequence()) return u"a list"_s;
  if (node.IsMap()) return u"a map"_s;
  return u"nothing"_s;
}

// The first byte that cannot be text (a NUL, or not UTF-8), or -1.
qsizetype FirstNonTextByte(const QByteArray& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const std::size_t n = std::size_t(bytes.size());
  for (std::size_t i = 0; i < n;) {
    // A NUL gets an empty sequence, so it ends the walk just like a byte that DecodeUtf8 cannot
    // decode.
    const Utf8Sequence utf8 = p[i] == 0 ? Utf8Sequence{} : DecodeUtf8(p + i, n - i);
    if (utf8.length == 0) return qsizetype(i);
    i += utf8.length;
  }
  return -1;
}

SourcePos PosOfOffset(const QByteArray& bytes, qsizetype offset) {
  SourcePos pos{1, 1};
  for (qsizetype i = 0; i < offset; ++i) {
    if (bytes[i] == '\n') {
      ++pos.line;
      pos.column = 1;
    } else {
      ++pos.column;
    }
  }
  return pos;
}

// A plain (unquoted) scalar: numbers, durations and on/off are never written in quotes.
std::string PlainScalar(const YNode& node, const QString& key, const QString& expected) {
  // A quoted scalar is refused first, with its own message, so a quoted "on" is told to drop the
  // quotes rather than told that it is not on or off.
  if (node.IsScalar() && !node.plain)
    Refuse(PosOf(node),
           u"%1 must be %2, written without quotes, not %3"_s.arg(key, expected, Quoted(node)));
  if (!node.IsScalar())
    Refuse(PosOf(node), u"%1 must be %2, not %3"_s.arg(key, expected, Quoted(node)));
  return node.scalar;
}

// Takes decimal, 0x or $ for hex, and 0b for binary. Example: 0x1F_00 loses its prefix and its
// underscore, leaving 1F00, which is read in base 16 as 7936. The range check uses the text as
// written, prefix included.
std::uint64_t Unsigned(const YNode& node, const QString& key, std::uint64_t max,
                       const QString& expected) {
  const QString text = Text(PlainScalar(node, key, expected));
  QStringView digits(text);
  int base = 10;
  if (digits.startsWith(u"0x"_s, Qt::CaseInsensitive)) {
    base = 16;
    digits = digits.mid(2);
  } else if (digits.startsWith(u'$')) {
    base = 16;
    digits = digits.mid(1);
  } else if (digits.startsWith(u"0b"_s, Qt::CaseInsensitive)) {
    base = 2;
    digits = digits.mid(2);
  }
  // Digits may be grouped with '_' (0xFFFF_0000); the number is read without them. Nothing but
  // the base's digits is taken: the toolkit's reading would skip spaces and a second prefix.
  const QString bare = digits.toString().remove(u'_');
  // A remainder that is empty, such as a bare "0x", fails here before any conversion.
  bool ok = !bare.isEmpty() && std::all_of(bare.begin(), bare.end(), [base](QChar c) {
    const char16_t u = c.unicode();
    if (base == 2) return u == u'0' || u == u'1';
    if (base == 10) return u >= u'0' && u <= u'9';
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
  });
  // toULongLong also clears ok when the digits do not fit in 64 bits, so such a number gets the
  // "must be" message rather than the range message.
  const qulonglong value = ok ? bare.toULongLong(&ok, base) : 0;
  if (!ok) Refuse(PosOf(node), u"%1 must be %2, not %3"_s.arg(key, expected, Quoted(node)));
  if (value > max) Refuse(PosOf(node), u"%1 %2 is out of range: %3"_s.arg(key, text, expected));
  return value;
}

int Port(const YNode& node) {
  const int last = gpio::kPortCount - 1;
  return int(Unsigned(node, u"port"_s, last, u"a port number 0-%1"_s.arg(last)));
}
// The text is taken before the call because the rewritten message needs it as written. The upper
// bound is the largest value of the PortWord type.
gpio::PortWord Word(const YNode& node, const QString& key) {
  const QString text = node.IsScalar() ? Text(node.scalar) : QString();
  const int bits = gpio::kBoard.portBits;
  try {
    return gpio::PortWord(Unsigned(node, key, std::numeric_limits<gpio::PortWord>::max(),
                                   u"a %1-bit word"_s.arg(bits)));
  } catch (const Refusal& refusal) {
    // The out-of-range refusal is recognised by the wording Unsigned uses, so that message and
    // this test must change together. Any other refusal is rethrown unchanged.
    if (refusal.what.contains(u"out of range"_s))
      Refuse(refusal.pos, u"%1 %2 is over %3 bits"_s.arg(key, text).arg(bits));
    throw;
  }
}
int Bit(const YNode& node) {
  const int last = gpio::kBoard.portBits - 1;
  return int(Unsigned(node, u"bit"_s, last, u"a bit number 0-%1"_s.arg(last)));
}
// Only 0 or 1 is accepted; 2 and above are out of range.
int BitValue(const YNode& node) { return int(Unsigned(node, u"value"_s, 1, u"0 or 1"_s)); }

bool OnOff(const YNode& node, const QString& key) {
  const std::string text = PlainScalar(node, key, u"on or off"_s);
  // The comparison is exact: On or OFF is refused.
  if (text == "on") return true;
  if (text == "off") return false;
  Refuse(PosOf(node), u"%1 must be on or off, not %2"_s.arg(key, Quoted(node)));
}

// When parsing fails, the message depends on why. Example: 90000s is over a day, 200 needs a unit,
// and 2h gets the general form.
Duration DurationOf(const YNode& node, const QString& key) {
  const QString text = Text(PlainScalar(node, key, u"a duration such as 200ms"_s));
  const std::optional<Duration> duration = ParseDuration(text);
  if (!duration) {
    static const QRegularExpression bare(u"^[0-9]+(\\.[0-9]+)?$"_s);
    if (DurationOverOneDay(text))
      Refuse(PosOf(node), u"%1 %2 is over the limit of one day (86400s)"_s.arg(key, text));
    if (bare.match(text).hasMatch())
      Refuse(PosOf(node), u"%1 %2 needs a unit: us, ms, s or min"_s.arg(key, text));
    Refuse(PosOf(node), u"%1 must be a duration such as 200ms (units us, ms, s, min), not %2"_s.arg(
                            key, Quoted(node)));
  }
  return *duration;
}

// Any scalar is taken as written, quoted or not; only a list or a map is refused.
QString String(const YNode& node, const QString& key) {
  if (!node.IsScalar()) Refuse(PosOf(node), u"%1 must be a text, not %2"_s.arg(key, Quoted(node)));
  return Text(node.scalar);
}

// A map's entries by key, refusing keys it does not know and keys given twice.
class Fields {
 public:
  // Items alternate key, value, key, value. The loop reads them in pairs, so an item without a
  // partner after it is not read.
  Fields(const YNode& map, const QString& what, std::initializer_list<const char*> known)
      : map_(map) {
    if (!map.IsMap()) Refuse(PosOf(map), u"%1 must be a map, not %2"_s.arg(what, Quoted(map)));
    for (std::size_t i = 0; i + 1 < map.items.size(); i += 2) {
      const YNode& key = *map.items[i];
      if (!key.IsScalar()) Refuse(PosOf(key), u"a key of %1 must be a name"_s.arg(what));
      const std::string& name = key.scalar;
      bool isKnown = false;
      // Names are compared exactly, as byte strings, so a key written in a different case is
      // unknown.
      for (const char* k : known) isKnown = isKnown || name == k;
      if (!isKnown) {
        QStringList names;
        for (const char* k : known) names << QString::fromLatin1(k);
        Refuse(PosOf(key), u"unknown key \"%1\" in %2 (known: %3)"_s.arg(Shown(name), what,
                                                                         names.join(u", "_s)));
      }
      // Inserting a name that is already in the set fails, and that failure is how a key given
      // twice is caught.
      if (!seen_.insert(name).second)
        Refuse(PosOf(key), u"key \"%1\" is given twice in %2"_s.arg(Shown(name), what));
      // Values are kept as pointers into the map, and map_ is a reference, so a Fields must not
      // outlive the node it was built from.
      nodes_.push_back({name, map.items[i + 1].get(), PosOf(key)});
    }
  }

  bool Has(const char* key) const { return seen_.count(key) != 0; }
  const YNode& Get(const char* key) const {
    // A key that was not given yields this one shared default node rather than a null reference.
    static const YNode kNothing;
    for (const Entry& entry : nodes_)
      if (entry.name == key) return *entry.value;
    return kNothing;
  }
  // Where the key was written: the place to name for a value that is missing after it.
  SourcePos KeyPos(const char* key) const {
    for (const Entry& entry : nodes_)
      if (entry.name == key) return entry.keyPos;
    // When the key is absent, the place named is the map's own.
    return PosOf(map_);
  }
  const YNode& Require(const char* key, const QString& what) const {
    // A missing key has no place of its own, so the fault is reported at its map.
    if (!Has(key)) Refuse(PosOf(map_), u"%1 needs %2"_s.arg(what, QString::fromLatin1(key)));
    return Get(key);
  }
  Duration TimeoutOr(Duration fallback) const {
    return Has("timeout") ? DurationOf(Get("timeout"), u"timeout"_s) : fallback;
  }

 private:
  const YNode& map_;
  std::set<std::string> seen_;
  struct Entry {
    std::string name;
    const YNode* value;
    SourcePos keyPos;
  };
  // Kept in the order written; Get and KeyPos search it entry by entry.
  std::vector<Entry> nodes_;
};

// `word:` with an optional `mask:`, or `bit:` with `value:`.
WordMatch Match(const Fields& f, const QString& what) {
  WordMatch match;
  match.port = Port(f.Require("port", what));
  // Exactly one of word and bit must be given; both or neither is refused at the port's place.
  if (f.Has("word") == f.Has("bit"))
    Refuse(PosOf(f.Require("port", what)),
           u"%1 needs either word (with an optional mask) or bit with value"_s.arg(what));
  if (f.Has("word")) {
    if (f.Has("value")) Refuse(PosOf(f.Get("value")), u"value goes with bit, not with word"_s);
    // Without a mask, every bit counts: ~0 is all ones of PortWord.
    match.mask = f.Has("mask") ? Word(f.Get("mask"), u"mask"_s) : ~gpio::PortWord{0};
    // The word keeps only the bits the mask looks at. Example: word 0xFF with mask 0x0F becomes
    // 0x0F.
    match.word = Word(f.Get("word"), u"word"_s) & match.mask;
  } else {
    if (f.Has("mask")) Refuse(PosOf(f.Get("mask")), u"mask goes with word, not with bit"_s);
    const int bit = Bit(f.Get("bit"));
    // Example: bit 3 gives mask 0x8; value 1 then makes the word 0x8, and value 0 makes it 0.
    match.mask = gpio::PortWord{1} << bit;
    match.word = BitValue(f.Require("value", what)) ? match.mask : 0;
  }
  return match;
}

// Converts to the file system's byte encoding, which the output helpers take as their paths.
std::string Local(const QString& path) { return QFile::encodeName(path).toStdString(); }

// A screenshot's files are refused before anything runs where the step would destroy what it
// reads (the reference, the scenario itself) or could not write or read at all (a folder, a FIFO).
void RefuseCollidingPictures(const TakeScreenshotStep& step, const Fields& f,
                             const QString& scenarioFile) {
  // save-to has already been required by the caller, so this is the place of its value.
  const SourcePos saveAt = PosOf(f.Get("save-to"));
  if (const std::string why = output::NotAnOutput(Local(step.saveTo), false); !why.empty())
    Refuse(saveAt, u"save-to %1 cannot be written: %2"_s.arg(step.saveTo, Text(why)));
  if (output::SameFile(Local(step.saveTo), Local(scenarioFile)))
    Refuse(saveAt, u"save-to %1 is the scenario file itself"_s.arg(step.saveTo));
  // Without compare-with there is no reference to protect, and save-to's checks are done.
  if (step.compareWith.isEmpty()) return;
  const SourcePos compareAt = PosOf(f.Get("compare-with"));
  const std::string reference = Local(step.compareWith);
  if (output::SameFile(Local(step.saveTo), reference))
    Refuse(compareAt,
           u"compare-with %1 is the file save-to writes: the reference would be "
           "overwritten by the screenshot"_s.arg(step.compareWith));
  // The difference picture's path is derived from save-to, so it too must not land on the
  // reference.
  if (output::SameFile(Local(DifferencePathFor(step.saveTo)), reference))
    Refuse(compareAt, u"compare-with %1 is where the difference picture of %2 is written"_s.arg(
                          step.compareWith, step.saveTo));
  // A reference that does not exist yet is let through; only an existing one must be readable.
  if (QFileInfo::exists(step.compareWith)) {
    if (const std::string why = output::NotAnInput(reference); !why.empty())
      Refuse(compareAt, u"compare-with %1 cannot be read: %2"_s.arg(step.compareWith, Text(why)));
  }
}

// A relative path is taken from the scenario file's folder, not from the working directory.
// Example: scenario /t/a.yaml with pics/../x.png gives /t/x.png.
QString ResolvePath(const QString& scenarioFile, const QString& path) {
  if (QDir::isAbsolutePath(path)) return QDir::cleanPath(path);
  return QDir::cleanPath(QFileInfo(scenarioFile).absoluteDir().filePath(path));
}

// One of text (the whole line), contains (a text anywhere in it) or regex (RE2).
LineWanted Wanted(const Fields& f, const QString& what, const YNode& map) {
  // Counts the forms given. Zero forms, or two or more, are refused with the same message, placed
  // at the map.
  const int given = int(f.Has("text")) + int(f.Has("contains")) + int(f.Has("regex"));
  if (given != 1) Refuse(PosOf(map), u"%1 needs one of text, contains or regex"_s.arg(what));
  if (f.Has("text")) return {LineWanted::Whole, String(f.Get("text"), u"text"_s)};
  if (f.Has("contains")) return {LineWanted::Contains, String(f.Get("contains"), u"contains"_s)};
  LineWanted wanted{LineWanted::Regex, String(f.Get("regex"), u"regex"_s)};
  // The pattern is checked while loading, so a bad regex refuses the file instead of failing a
  // running wait.
  if (const std::string why = LinePattern::Check(wanted.text.toStdString()); !why.empty())
    Refuse(PosOf(f.Get("regex")), u"regex is not valid: %1"_s.arg(Text(why)));
  return wanted;
}

// A step is a one-key map: the key names the kind, and the value holds its settings. The key's
// place is stored in the step for later messages, and file anchors the relative paths of
// screenshots.
Step ReadStep(const YNode& node, const QString& file) {
  if (!node.IsMap() || node.MapSize() != 1)
    Refuse(PosOf(node),
           node.IsMap()
               ? u"a step has exactly one key, this one has %1"_s.arg(node.MapSize())
               : u"a step must be a map such as \"delay: 200ms\", not %1"_s.arg(Quoted(node)));
  // With the one-entry map checked above, items[0] is the key and items[1] is its value.
  const YNode& keyNode = *node.items[0];
  const YNode& value = *node.items[1];
  if (!keyNode.IsScalar()) Refuse(PosOf(keyNode), u"a step's key must be a name"_s);
  const std::string& key = keyNode.scalar;
  const QString what = Text(key);
  const SourcePos pos = PosOf(keyNode);

  if (key == "delay") return DelayStep{pos, DurationOf(value, what)};
  if (key == "wait-led") {
    // wait-led takes either the short form, on or off, or a map with state and an optional
    // timeout. The short form always uses kDefaultTimeout.
    if (value.IsMap()) {
      const Fields f(value, what, {"state", "timeout"});
      return WaitLedStep{pos, OnOff(f.Require("state", what), u"state"_s),
                         f.TimeoutOr(kDefaultTimeout)};
    }
    return WaitLedStep{pos, OnOff(value, what), kDefaultTimeout};
  }
  if (key == "expect-led") {
    if (value.IsMap()) {
      const Fields f(value, what, {"state"});
      return ExpectLedStep{pos, OnOff(f.Require("state", what), u"state"_s)};
    }
    return ExpectLedStep{pos, OnOff(value, what)};
  }
  if (key == "set-input") {
    const Fields f(value, what, {"port", "word", "bit", "value"});
    SetInputStep step;
    step.pos = pos;
    step.port = Port(f.Require("port", what));
    if (f.Has("word") == f.Has("bit"))
      Refuse(PosOf(value), u"set-input needs either word or bit with value"_s);
    if (f.Has("word")) {
      if (f.Has("value")) Refuse(PosOf(f.Get("value")), u"value goes with bit, not with word"_s);
      step.word = Word(f.Get("word"), u"word"_s);
    } else {
      const int bit = Bit(f.Get("bit"));
      // With bit, only that bit's mask is set, so when the step runs the other bits of the port
      // keep their level.
      step.mask = gpio::PortWord{1} << bit;
      step.word = BitValue(f.Require("value", what)) ? step.mask : 0;
    }
    return step;
  }
  if (key == "wait-output") {
    const Fields f(value, what, {"port", "word", "mask", "bit", "value", "timeout"});
    return WaitOutputStep{pos, Match(f, what), f.TimeoutOr(kDefaultTimeout)};
  }
  if (key == "expect-output") {
    const Fields f(value, what, {"port", "word", "mask", "bit", "value"});
    return ExpectOutputStep{pos, Match(f, what)};
  }
  if (key == "wait-log") {
    // `wait-log: "ready"` is short for `wait-log: {text: "ready"}`.
    if (value.IsScalar()) return WaitLogStep{pos, {LineWanted::Whole, String(value, what)}};
    const Fields f(value, what, {"text", "contains", "regex", "timeout"});
    return WaitLogStep{pos, Wanted(f, what, value), f.TimeoutOr(kDefaultTimeout)};
  }
  if (key == "forbid-log") {
    // A forbid-log without for has no span, so it stays in force for the rest of the run.
    if (value.IsScalar()) return ForbidLogStep{pos, {LineWanted::Whole, String(value, what)}, {}};
    const Fields f(value, what, {"text", "contains", "regex", "for"});
    ForbidLogStep step{pos, Wanted(f, what, value), {}};
    if (f.Has("for")) step.span = DurationOf(f.Get("for"), u"for"_s);
    return step;
  }
  if (key == "press") {
    const Fields f(value, what, {"port", "bit", "for", "level"});
    PressStep step;
    step.pos = pos;
    step.port = Port(f.Require("port", what));
    step.bit = Bit(f.Require("bit", what));
    step.span = DurationOf(f.Require("for", what), u"for"_s);
    // Written as 1 or 0. Without it, the step's own default level stands.
    if (f.Has("level")) step.level = Unsigned(f.Get("level"), u"level"_s, 1, u"1 or 0"_s) == 1;
    return step;
  }
  if (key == "expect-exit") {
    const Fields f(value, what, {"code", "signal", "timeout"});
    ExpectExitStep step;
    step.pos = pos;
    step.timeout = f.TimeoutOr(kDefaultTimeout);
    if (f.Has("code") == f.Has("signal"))
      Refuse(PosOf(value), u"expect-exit needs either code or signal"_s);
    if (f.Has("code")) {
      step.code = int(Unsigned(f.Get("code"), u"code"_s, 255, u"an exit code 0-255"_s));
    } else {
      step.signalled = true;
      // Unsigned lets 0 through, so 0 is refused just after; together these accept 1 to 64.
      step.code = int(Unsigned(f.Get("signal"), u"signal"_s, 64, u"a signal number 1-64"_s));
      if (step.code == 0) Refuse(PosOf(f.Get("signal")), u"signal must be 1-64"_s);
    }
    return step;
  }
  if (key == "close-input") {
    // Accepts only an empty value (close-input:) or an empty map.
    if (!value.IsNull() && !(value.IsMap() && value.MapSize() == 0))
      Refuse(PosOf(value), u"close-input takes nothing; write it as close-input: {}"_s);
    return CloseInputStep{pos};
  }
  if (key == "take-screenshot") {
    const Fields f(value, what, {"save-to", "compare-with", "tolerance"});
    TakeScreenshotStep step;
    step.pos = pos;
    // Both paths are resolved before the collision checks, which compare the files the paths name.
    step.saveTo = ResolvePath(file, String(f.Require("save-to", what), u"save-to"_s));
    if (f.Has("compare-with"))
      step.compareWith = ResolvePath(file, String(f.Get("compare-with"), u"compare-with"_s));
    // Runs before tolerance is read, so a colliding path is reported even when tolerance is also
    // wrong.
    RefuseCollidingPictures(step, f, file);
    if (f.Has("tolerance"))
      step.tolerance =
          int(Unsigned(f.Get("tolerance"), u"tolerance"_s, 255, u"an integer 0-255"_s));
    return step;
  }
  if (key == "restart-client") {
    if (!value.IsNull() && !(value.IsMap() && value.MapSize() == 0))
      Refuse(PosOf(value), u"restart-client takes nothing; write it as restart-client: {}"_s);
    return RestartClientStep{pos};
  }
  Refuse(pos,
         u"unknown step \"%1\" (known: delay, set-input, wait-output, expect-output, "
         "wait-led, expect-led, wait-log, forbid-log, press, expect-exit, close-input, "
         "take-screenshot, restart-client)"_s.arg(Shown(key)));
}

// `streamed`: the steps already read while the file was parsed (see ParseScenario).
Scenario Read(const YNode& root, const QString& file, std::vector<Step>&& streamed) {
  if (!root.IsMap())
    Refuse(PosOf(root),
           u"a scenario must be a map with name, version and steps, not %1"_s.arg(Quoted(root)));
  const Fields f(root, u"the scenario"_s, {"name", "version", "client", "time", "steps", "fuzz"});
  Scenario scenario;
  scenario.file = file;
  const YNode& version = f.Require("version", u"the scenario"_s);
  // The bound of the largest int only limits what is read; any value but 1 is refused. Example:
  // version 2 is not known.
  if (Unsigned(version, u"version"_s, std::numeric_limits<int>::max(), u"1"_s) != 1)
    Refuse(PosOf(version),
           u"version %1 is not known (this runner reads version 1)"_s.arg(Shown(version.scalar)));
  // The name labels every line and report of the scenario: a control character in it is shown as
  // an escape there, so it is kept as one.
  scenario.name =
      Visible(f.Has("name") ? String(f.Get("name"), u"name"_s) : QFileInfo(file).baseName());
  if (f.Has("client")) {
    const QString client = String(f.Get("client"), u"client"_s);
    if (client.isEmpty()) Refuse(PosOf(f.Get("client")), u"client must not be empty"_s);
    // A relative client path is resolved against the scenario file's folder, like screenshot
    // paths.
    scenario.client = ResolvePath(file, client);
  }
  if (f.Has("time")) {
    const QString time = String(f.Get("time"), u"time"_s);
    if (time != u"real"_s && time != u"virtual"_s)
      Refuse(PosOf(f.Get("time")), u"time must be real or virtual, not \"%1\""_s.arg(time));
    scenario.time = time == u"virtual"_s ? TimeMode::Virtual : TimeMode::Real;
  }
  // Fuzz steps are read by the same ReadStep, with this file anchoring their relative paths.
  if (f.Has("fuzz"))
    scenario.fuzz = std::make_shared<const FuzzSection>(ReadFuzzSection(
        f.Get("fuzz"), [&file](const YNode& step) { return ReadStep(step, file); }));
  const YNode& steps = f.Require("steps", u"the scenario"_s);
  // An empty "steps:" is reported at its key, since a null value gives no useful place of its own.
  if (!steps.IsSequence())
    Refuse(steps.IsNull() ? f.KeyPos("steps") : PosOf(steps),
           u"steps must be a list, not %1"_s.arg(Quoted(steps)));
  // The streamed steps come first, in the order they were read; the loop adds whatever steps the
  // tree still holds.
  scenario.steps = std::move(streamed);
  // A list that was not streamed (an alias of one written elsewhere) is read here.
  for (const yaml::NodePtr& step : steps.items) scenario.steps.push_back(ReadStep(*step, file));
  return scenario;
}

// Example: file a.yaml, place 3:7 and text x give "a.yaml:3:7: x".
QString Message(const QString& file, SourcePos pos, const QString& what) {
  return u"%1:%2:%3: %4"_s.arg(Visible(file)).arg(pos.line).arg(pos.column).arg(what);
}

}  // namespace

namespace {

// The microseconds a duration such as "200ms" names, however many; nullopt when it is no duration.
std::optional<double> Microseconds(const QString& text) {
  // Only lowercase units, with no sign, spaces or exponent. Example: 1.5s captures 1.5 and s, and
  // is scaled by 1e6 to 1500000.
  static const QRegularExpression form(u"^([0-9]+(?:\\.[0-9]+)?)(us|ms|s|min)$"_s);
  const QRegularExpressionMatch m = form.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const double number = m.captured(1).toDouble();
  const QString unit = m.captured(2);
  const double scale = unit == u"min"_s ? 60e6 : unit == u"s"_s ? 1e6 : unit == u"ms"_s ? 1e3 : 1.0;
  // Rounded to whole microseconds, so 0.4us becomes 0.
  return std::round(number * scale);
}

// A day is far beyond any test; the bound keeps the arithmetic exact.
constexpr double kOneDayMicros = 86400e6;

}  // namespace

std::optional<Duration> ParseDuration(const QString& text) {
  const std::optional<double> micros = Microseconds(text);
  // Exactly one day, such as 86400s, is still taken; anything longer is refused.
  if (!micros || !(*micros <= kOneDayMicros)) return std::nullopt;
  return Duration(static_cast<Duration::rep>(*micros));
}

// Shares Microseconds with ParseDuration, so the two agree: 1441min is over a day, and 1440min is
// not.
bool DurationOverOneDay(const QString& text) {
  const std::optional<double> micros = Microseconds(text);
  return micros && !(*micros <= kOneDayMicros);
}

LoadResult ParseScenario(const QByteArray& text, const QString& path) {
  try {
    // Text of only whitespace counts as empty.
    if (text.trimmed().isEmpty()) Refuse({1, 1}, u"the file is empty"_s);
    // The byte is shown as two hex digits; a NUL reads as 0x00.
    if (const qsizetype bad = FirstNonTextByte(text); bad >= 0)
      Refuse(PosOfOffset(text, bad),
             u"not a text file (byte 0x%1 is not UTF-8 text)"_s.arg(
                 QString::number(quint8(text[bad]), 16).rightJustified(2, u'0')));
    // Each step of the top level's `steps` list is read as soon as it is parsed and its YAML
    // dropped: a long scenario never holds the YAML of all its steps at once.
    std::vector<Step> steps;
    // Only the list under the top-level steps key is streamed; the key path must be exactly that
    // one name.
    const yaml::StreamWhen isStepList = [](const std::vector<std::string>& keys) {
      return keys.size() == 1 && keys[0] == "steps";
    };
    // A Refusal thrown while reading a step is not caught by the inner catch below, which takes
    // only YAML exceptions; it reaches the outer catch.
    const yaml::ItemSink readStep = [&](const YNode& step) {
      steps.push_back(ReadStep(step, path));
    };
    yaml::NodePtr root;
    // YAML exceptions from parsing get the "not valid YAML" wording; the outer catch gives any
    // later one its bare message.
    try {
      root = yaml::Parse(text.toStdString(), isStepList, readStep);
    } catch (const YAML::Exception& e) {
      Refuse(PosOf(e.mark), u"not valid YAML: %1"_s.arg(Shown(e.msg)));
    }
    // Text that is not blank can still yield a missing or null root, and neither holds a scenario.
    if (!root || root->IsNull()) Refuse({1, 1}, u"the file holds no scenario"_s);
    return {Read(*root, path, std::move(steps)), {}};
  } catch (const Refusal& refusal) {
    return {std::nullopt, Message(path, refusal.pos, refusal.what)};
  } catch (const FuzzRefusal& refusal) {
    // A refusal from the fuzz section carries a place and text just as the loader's does, and is
    // shown the same way.
    return {std::nullopt, Message(path, refusal.pos, refusal.what)};
  } catch (const YAML::Exception& e) {
    return {std::nullopt, Message(path, PosOf(e.mark), Shown(e.msg))};
  }
}

LoadResult LoadScenarioFile(const QString& path) {
  QFile file(path);
  // A folder gets its own message rather than an open or read error.
  if (QFileInfo(path).isDir())
    return {std::nullopt, Message(path, {1, 1}, u"is a folder, not a scenario file"_s)};
  if (!file.open(QIODevice::ReadOnly))
    return {std::nullopt, Message(path, {1, 1}, u"cannot be read: %1"_s.arg(file.errorString()))};
  // Scenarios are small; a file beyond this is no scenario and would only exhaust memory.
  constexpr qint64 kMaxBytes = qint64(256) << 20;
  if (file.size() > kMaxBytes)
    return {std::nullopt, Message(path, {1, 1}, u"is too large for a scenario"_s)};
  return ParseScenario(file.readAll(), path);
}

}  // namespace scenario
