// The command line read as a list of words, without a program or a display.
#include <QtTest>

#include "app/command_line.h"

using namespace Qt::StringLiterals;

namespace {

// The program name handed to every parse; each expected message, usage line and version line below
// begins with it, so those strings must change along with it.
const QString kName = u"PRJ_VORLIK1"_s;

}  // namespace

// Each test slot has a _data twin that fills a table; QtTest runs the slot once per row, and
// QFETCH reads a row's cells by the column names given to addColumn.
class tst_CommandLine : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void runsWith_data();
  void runsWith();
  void refused_data();
  void refused();
  void helpAndVersion_data();
  void helpAndVersion();
  void toolkitOptionsPassThrough_data();
  void toolkitOptionsPassThrough();
};

// Rows of accepted argument lists and the options each must give. Fields that a designated
// initializer leaves out keep their defaults, so each row also checks that nothing else was set;
// the initializers must follow the struct's member order, whatever order the arguments come in.
void tst_CommandLine::runsWith_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<CommandLineOptions>("expected");
  QTest::newRow("nothing") << QStringList{} << CommandLineOptions{};
  QTest::newRow("client, separate value")
      << QStringList{u"--client"_s, u"bin/fw"_s} << CommandLineOptions{.client = u"bin/fw"_s};
  QTest::newRow("client, joined value")
      << QStringList{u"--client=../fw"_s} << CommandLineOptions{.client = u"../fw"_s};
  // A long option is taken with a single dash just as with two.
  QTest::newRow("client, one dash")
      << QStringList{u"-client"_s, u"fw"_s} << CommandLineOptions{.client = u"fw"_s};
  // A repeated option is not refused: its later value replaces the earlier one.
  QTest::newRow("client given twice: the last counts")
      << QStringList{u"--client"_s, u"a"_s, u"--client"_s, u"b"_s}
      << CommandLineOptions{.client = u"b"_s};
  QTest::newRow("scenario") << QStringList{u"--scenario"_s, u"s.yaml"_s}
                            << CommandLineOptions{.scenario = u"s.yaml"_s};
  QTest::newRow("record") << QStringList{u"--record"_s, u"r.yaml"_s}
                          << CommandLineOptions{.record = u"r.yaml"_s};
  QTest::newRow("trace") << QStringList{u"--trace"_s, u"t.vcd"_s}
                         << CommandLineOptions{.trace = u"t.vcd"_s};
  QTest::newRow("log file") << QStringList{u"--log-file=ログ.txt"_s}
                            << CommandLineOptions{.logFile = u"ログ.txt"_s};
  // --watch takes no value, so the --client after it is still read as an option.
  QTest::newRow("watch") << QStringList{u"--watch"_s, u"--client"_s, u"fw"_s}
                         << CommandLineOptions{.client = u"fw"_s, .watch = true};
  QTest::newRow("all that go together")
      << QStringList{u"--trace"_s, u"t.vcd"_s,      u"--client"_s,
                     u"/opt/fw"_s, u"--scenario"_s, u"s.yaml"_s}
      << CommandLineOptions{.client = u"/opt/fw"_s, .scenario = u"s.yaml"_s, .trace = u"t.vcd"_s};
  // The word after an option that needs a value is taken as that value whatever it looks like, so
  // no help is shown here.
  QTest::newRow("a value that looks like an option")
      << QStringList{u"--record"_s, u"--help"_s} << CommandLineOptions{.record = u"--help"_s};
  QTest::newRow("a value with spaces and non-ASCII")
      << QStringList{u"--record"_s, u"ログ 1.yaml"_s}
      << CommandLineOptions{.record = u"ログ 1.yaml"_s};
}

// An accepted line leaves exitCode empty and writes nothing to either stream; if the check fails,
// the error text is printed to show why the line was refused.
void tst_CommandLine::runsWith() {
  QFETCH(QStringList, arguments);
  QFETCH(CommandLineOptions, expected);
  const CommandLineResult result = ParseCommandLine(kName, arguments);
  QVERIFY2(!result.exitCode, qPrintable(result.standardError));
  QCOMPARE(result.options, expected);
  QVERIFY(result.standardOutput.isEmpty());
  QVERIFY(result.standardError.isEmpty());
}

// showsUsage says whether the second line of the error text is the usage line. Rows that fail
// while the words are being read (an unknown option, a missing value, a stray word) expect it;
// rows refused for what their values are (empty, or two that exclude each other) do not.
void tst_CommandLine::refused_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QString>("firstLine");
  QTest::addColumn<bool>("showsUsage");
  QTest::newRow("unknown long option")
      << QStringList{u"--bogus"_s} << u"PRJ_VORLIK1: Unknown option 'bogus'."_s << true;
  QTest::newRow("unknown short option")
      << QStringList{u"-x"_s} << u"PRJ_VORLIK1: Unknown option 'x'."_s << true;
  // One unknown option refuses the whole line, even when it comes after good options.
  QTest::newRow("unknown option after a good one")
      << QStringList{u"--client"_s, u"fw"_s, u"--colour"_s}
      << u"PRJ_VORLIK1: Unknown option 'colour'."_s << true;
  // A missing value quotes the option with its dashes, unlike an unknown option.
  QTest::newRow("missing value") << QStringList{u"--client"_s}
                                 << u"PRJ_VORLIK1: Missing value after '--client'."_s << true;
  QTest::newRow("missing value at the end")
      << QStringList{u"--trace"_s, u"t.vcd"_s, u"--scenario"_s}
      << u"PRJ_VORLIK1: Missing value after '--scenario'."_s << true;
  QTest::newRow("a stray argument") << QStringList{u"Brennix.exe"_s}
                                    << u"PRJ_VORLIK1: unexpected argument 'Brennix.exe'"_s << true;
  // After "--" every word is an argument, so even --help is refused instead of shown.
  QTest::newRow("after the end of options")
      << QStringList{u"--"_s, u"--help"_s} << u"PRJ_VORLIK1: unexpected argument '--help'"_s
      << true;
  // "--client=" reads as an empty value and is then refused by the check on values, so no usage
  // line follows.
  QTest::newRow("empty value") << QStringList{u"--client="_s}
                               << u"PRJ_VORLIK1: --client needs a non-empty value"_s << false;
  QTest::newRow("scenario and record")
      << QStringList{u"--scenario"_s, u"s.yaml"_s, u"--record"_s, u"r.yaml"_s}
      << u"PRJ_VORLIK1: --scenario and --record cannot be used together: a session is either "
         "played from a scenario or recorded as one"_s
      << false;
  // The message is the same whichever of the two options comes first.
  QTest::newRow("record and scenario")
      << QStringList{u"--record=r.yaml"_s, u"--scenario=s.yaml"_s}
      << u"PRJ_VORLIK1: --scenario and --record cannot be used together: a session is either "
         "played from a scenario or recorded as one"_s
      << false;
}

// A refusal gives exit code 2, nothing on standard output, and error text that ends in a newline.
// Splitting on '\n' leaves an empty last element for that newline, and value(1) gives an empty
// string when there is no second line: "X\n" splits into {"X", ""}, so the usage comparison is
// false and showsUsage must be false.
void tst_CommandLine::refused() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, firstLine);
  QFETCH(bool, showsUsage);
  const CommandLineResult result = ParseCommandLine(kName, arguments);
  QCOMPARE(result.exitCode, std::optional<int>(2));
  QVERIFY(result.standardOutput.isEmpty());
  const QStringList lines = result.standardError.split(u'\n');
  QCOMPARE(lines.first(), firstLine);
  QVERIFY(result.standardError.endsWith(u'\n'));
  QCOMPARE(lines.value(1) == u"Usage: PRJ_VORLIK1 [options]"_s, showsUsage);
}

// help is true for rows that must print the usage text and false for rows that must print the
// version line.
void tst_CommandLine::helpAndVersion_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<bool>("help");
  QTest::newRow("--help") << QStringList{u"--help"_s} << true;
  QTest::newRow("-h") << QStringList{u"-h"_s} << true;
  // --help wins even after options that were read and took their values.
  QTest::newRow("--help wins over options")
      << QStringList{u"--client"_s, u"x"_s, u"--help"_s} << true;
  QTest::newRow("--version") << QStringList{u"--version"_s} << false;
  QTest::newRow("-v") << QStringList{u"-v"_s} << false;
}

// Both cases end with exit code 0 and nothing on standard error; the version line is exactly the
// name, a space, VORLIK_VERSION and a newline.
void tst_CommandLine::helpAndVersion() {
  QFETCH(QStringList, arguments);
  QFETCH(bool, help);
  const CommandLineResult result = ParseCommandLine(kName, arguments);
  QCOMPARE(result.exitCode, std::optional<int>(0));
  QVERIFY(result.standardError.isEmpty());
  if (!help) {
    QCOMPARE(result.standardOutput, u"PRJ_VORLIK1 "_s + QStringLiteral(VORLIK_VERSION) + u'\n');
    return;
  }
  const QString& text = result.standardOutput;
  QVERIFY2(text.startsWith(u"Usage: PRJ_VORLIK1 [options]\n"_s), qPrintable(text));
  // Each option must appear with its value placeholder; only its presence is checked, not the
  // order or the words around it.
  for (const QString& option :
       {u"--help"_s, u"--version"_s, u"--client <PATH>"_s, u"--scenario <FILE>"_s,
        u"--record <FILE>"_s, u"--trace <FILE.vcd>"_s, u"--log-file <FILE>"_s})
    QVERIFY2(text.contains(option), qPrintable(option));
  QVERIFY(text.contains(u"Brennix.exe"_s));
}

// SplitToolkitOptions takes the options that belong to Qt out of the list, along with their
// values, and leaves the rest as ours; each list keeps the order in which the words came.
void tst_CommandLine::toolkitOptionsPassThrough_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QStringList>("ours");
  QTest::addColumn<QStringList>("toolkit");
  QTest::newRow("none") << QStringList{u"--client"_s, u"fw"_s}
                        << QStringList{u"--client"_s, u"fw"_s} << QStringList{};
  QTest::newRow("platform and display")
      << QStringList{u"-platform"_s, u"offscreen"_s, u"--client"_s,
                     u"fw"_s,        u"--display"_s, u":3"_s}
      << QStringList{u"--client"_s, u"fw"_s}
      << QStringList{u"-platform"_s, u"offscreen"_s, u"--display"_s, u":3"_s};
  QTest::newRow("flags") << QStringList{u"-reverse"_s, u"--version"_s}
                         << QStringList{u"--version"_s} << QStringList{u"-reverse"_s};
  // A toolkit option's value is taken whatever it looks like, as Qt takes it.
  QTest::newRow("style with a dash value")
      << QStringList{u"-style"_s, u"-x"_s} << QStringList{} << QStringList{u"-style"_s, u"-x"_s};
  // A toolkit option that ends the list without its value is not taken, and it stays in ours.
  QTest::newRow("toolkit option without value stays ours")
      << QStringList{u"--help"_s, u"-platform"_s} << QStringList{u"--help"_s, u"-platform"_s}
      << QStringList{};
  // After "--" nothing is taken for the toolkit, and the "--" itself stays in ours.
  QTest::newRow("after --") << QStringList{u"--"_s, u"-platform"_s, u"xcb"_s}
                            << QStringList{u"--"_s, u"-platform"_s, u"xcb"_s} << QStringList{};
  // -reverse is taken even where it stands as the value of --record, which leaves --record at the
  // end of ours without a value.
  QTest::newRow("a toolkit flag is the toolkit's, even after our option")
      << QStringList{u"--client"_s, u"fw"_s, u"--record"_s, u"-reverse"_s}
      << QStringList{u"--client"_s, u"fw"_s, u"--record"_s} << QStringList{u"-reverse"_s};
}

// Only the split is checked here, without ParseCommandLine.
void tst_CommandLine::toolkitOptionsPassThrough() {
  QFETCH(QStringList, arguments);
  QFETCH(QStringList, ours);
  QFETCH(QStringList, toolkit);
  const SplitArguments split = SplitToolkitOptions(arguments);
  QCOMPARE(split.ours, ours);
  QCOMPARE(split.toolkit, toolkit);
}

// No application object is made: parsing needs neither an event loop nor a display.
QTEST_APPLESS_MAIN(tst_CommandLine)
#include "tst_command_line.moc"
