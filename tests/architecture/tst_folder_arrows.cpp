// The folder arrows check, run as a program on small trees of its own: each tree is a diagram and
// a few sources, and the check must say exactly what is wrong with it, or nothing.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A document as docs/architecture.md has it: text before, the section, its diagram, a section
// after it that holds an arrow of its own that is none of the diagram's.
QByteArray Document(const QByteArray& arrows) {
  return "# Architecture\n\n## Folders and their arrows\n\nAn arrow is \"includes a header "
         "of\".\n\n"
         "```mermaid\nflowchart TD\n" +
         arrows + "```\n\n## Later\n\n```mermaid\nflowchart TD\n  zzz --> yyy\n```\n";
}

// "a/x.cpp=#include \"b/y.h\"": a file and its text. Every folder of a file is a module folder.
void WriteTree(const QString& root, const QByteArray& document, const QStringList& files) {
  // A failing QVERIFY only returns from this helper, so check looks at currentTestFailed
  // afterwards.
  QVERIFY(QDir(root).mkpath(u"docs"_s));
  QFile doc(root + u"/docs/architecture.md"_s);
  QVERIFY(doc.open(QIODevice::WriteOnly));
  doc.write(document);
  doc.close();
  for (const QString& entry : files) {
    const qsizetype equals = entry.indexOf(u'=');
    const QString path = entry.left(equals);
    const QString folder = path.section(u'/', 0, 0);
    QVERIFY(QDir(root).mkpath(QFileInfo(path).path()));
    // Opening for writing creates an empty CMakeLists.txt, which is all it takes for the check to
    // count the folder as a module; tests/ and bench/ get one too, so the check must skip them by
    // name.
    QFile cmake(root + u'/' + folder + u"/CMakeLists.txt"_s);
    QVERIFY(cmake.open(QIODevice::WriteOnly));
    QFile file(root + u'/' + path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A newline is added so the file's last line is complete.
    file.write(entry.mid(equals + 1).toUtf8() + "\n");
  }
}

}  // namespace

class TestFolderArrows : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // arrows is the body of the mermaid block; problems lists, in order, the lines the check must
  // print, leaving out the closing line of a disagreement.
  void check_data() {
    QTest::addColumn<QByteArray>("arrows");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("problems");

    // Three folders a, b, c, each arrow backed by exactly one include: the tree every other row
    // changes a little.
    const QByteArray chain = "  a --> b\n  b --> c\n";
    const QStringList chainFiles = {u"a/a.cpp=#include \"b/b.h\""_s, u"b/b.h=#include \"c/c.h\""_s,
                                    u"c/c.h=int c;"_s};

    QTest::newRow("arrows and includes agree")
        << chain << chainFiles << 0
        << QStringList{u"folder_arrows: the diagram's 2 arrows are the includes of 3 folders"_s};
    QTest::newRow("an include with no arrow")
        << chain
        << (QStringList(chainFiles)
            << u"a/more.cpp=#include <vector>\n#  include \"c/c.h\"  // x"_s)
        << 1
        << QStringList{
               u"a/ includes c/ (a/more.cpp:2: #  include \"c/c.h\"  // x), but the diagram has no arrow a --> c"_s};
    QTest::newRow("an arrow with no include")
        << QByteArray(chain + "  a --> c\n") << chainFiles << 1
        << QStringList{
               u"the diagram's arrow a --> c has no include behind it: no source of a/ includes a header of c/"_s};
    // Neither links arrow is held to an include, and the count of 2 covers only the solid arrows;
    // "a -.-> b", with no label, is read as a links arrow too.
    QTest::newRow("a links arrow needs no include")
        << QByteArray(chain + "  a -. links .-> c\n  a -.-> b\n") << chainFiles << 0
        << QStringList{u"folder_arrows: the diagram's 2 arrows are the includes of 3 folders"_s};
    // A links arrow does not cover a real include, so a/a.cpp's include of b/ still needs a solid
    // arrow.
    QTest::newRow("a links arrow is no include arrow")
        << QByteArray("  a -. links .-> b\n  b --> c\n") << chainFiles << 1
        << QStringList{
               u"a/ includes b/ (a/a.cpp:1: #include \"b/b.h\"), but the diagram has no arrow a --> b"_s};
    QTest::newRow("a cycle of includes")
        << QByteArray(chain + "  c --> a\n")
        << (QStringList(chainFiles) << u"c/c.cpp=#include \"a/a.h\""_s) << 1
        << QStringList{u"the diagram's arrows make a cycle: a --> b --> c --> a"_s};
    // Arrows are visited from a: a, b, c, and c's arrow back to b closes the cycle, which is
    // printed from b with solid shafts although one arrow is dotted.
    QTest::newRow("a cycle through a links arrow")
        << QByteArray(chain + "  c -. links .-> b\n") << chainFiles << 1
        << QStringList{u"the diagram's arrows make a cycle: b --> c --> b"_s};
    // The nested file is found; its own-folder include is skipped; "../x.h" and "tests/t.h" name
    // no module folder; a commented-out include does not start with "#"; notes.txt has no source
    // extension. So only a --> b and b --> c are found.
    QTest::newRow("includes of its own folder, of no module and nested sources")
        << chain
        << QStringList{u"a/deep/er/a.cpp=#include \"a/a.h\"\n#include \"b/b.h\""_s,
                       u"b/b.h=#include \"c/c.h\"\n#include \"../x.h\"\n#include \"tests/t.h\""_s,
                       u"c/c.h=// #include \"a/a.h\" is only written about"_s,
                       u"c/notes.txt=#include \"a/a.h\""_s}
        << 0
        << QStringList{u"folder_arrows: the diagram's 2 arrows are the includes of 3 folders"_s};
    QTest::newRow("a folder the diagram lacks")
        << chain << (QStringList(chainFiles) << u"d/d.cpp=int d;"_s) << 1
        << QStringList{u"the folder d/ is not in the diagram"_s};
    // Both folders get a CMakeLists.txt from WriteTree and are still left out, with their
    // includes.
    QTest::newRow("tests and bench are no modules")
        << chain
        << (QStringList(chainFiles)
            << u"tests/t.cpp=#include \"a/a.h\""_s << u"bench/b.cpp=#include \"c/c.h\""_s)
        << 0
        << QStringList{u"folder_arrows: the diagram's 2 arrows are the includes of 3 folders"_s};
    // The arrow to gone is not checked for an include, since that needs both ends to be module
    // folders; only the unknown name is said.
    QTest::newRow("a folder the tree lacks")
        << QByteArray(chain + "  c --> gone\n") << chainFiles << 1
        << QStringList{u"the diagram names gone, which is no module folder of the tree"_s};
    QTest::newRow("a line that is no arrow")
        << QByteArray(chain + "  a --> b --> c\n") << chainFiles << 2
        << QStringList{
               u"folder_arrows: docs/architecture.md:11: the diagram's line is no arrow this check reads (\"a --> b\" or \"a -. links .-> b\"): a --> b --> c"_s};
  }
  void check() {
    QFETCH(QByteArray, arrows);
    QFETCH(QStringList, files);
    QFETCH(int, exitCode);
    QFETCH(QStringList, problems);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    WriteTree(root.path(), Document(arrows), files);
    if (QTest::currentTestFailed()) return;

    QProcess check;
    // The check runs as a separate process with the tree's root as its one argument.
    check.start(QStringLiteral(FOLDER_ARROWS_PATH), {root.path()});
    QVERIFY(check.waitForFinished(-1));
    QCOMPARE(check.exitStatus(), QProcess::NormalExit);
    const QString out = QString::fromUtf8(check.readAllStandardOutput());
    const QString err = QString::fromUtf8(check.readAllStandardError());
    QCOMPARE(check.exitCode(), exitCode);
    // Exit 2 speaks on standard error, the rest on standard output; skipping empty parts drops the
    // piece after the final newline.
    QStringList said = (exitCode == 2 ? err : out).split(u'\n', Qt::SkipEmptyParts);
    // A disagreement ends with one line that says what to mend; the problems come before it.
    if (exitCode == 1) {
      QVERIFY(!said.isEmpty());
      // takeLast removes the closing line, so what is left compares with the row's problems.
      QVERIFY2(
          said.takeLast().startsWith(u"folder_arrows: docs/architecture.md's folder arrows "_s),
          qPrintable(out));
    }
    QCOMPARE(said, problems);
  }

  void noDocument() {
    // The empty directory has no docs/architecture.md; the path in the message differs per run, so
    // only the start is compared.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QProcess check;
    check.start(QStringLiteral(FOLDER_ARROWS_PATH), {root.path()});
    QVERIFY(check.waitForFinished(-1));
    QCOMPARE(check.exitCode(), 2);
    QVERIFY(check.readAllStandardError().startsWith("folder_arrows: cannot read "));
  }

  // A document with no such section, a section whose next heading comes before any mermaid block
  // (the later block is not taken), and a block that is never closed.
  void noSection_data() {
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("said");
    QTest::newRow("no section")
        << QByteArray("# Architecture\n\n```mermaid\n  a --> b\n```\n")
        << u"folder_arrows: docs/architecture.md: no section \"## Folders and their arrows\" to read the arrows from"_s;
    QTest::newRow("a section without its diagram")
        << QByteArray(
               "## Folders and their arrows\n\nnone\n\n## Later\n\n```mermaid\n  a --> b\n```\n")
        << u"folder_arrows: docs/architecture.md: the section \"## Folders and their arrows\" holds no mermaid diagram"_s;
    QTest::newRow("a diagram that never ends")
        << QByteArray("## Folders and their arrows\n\n```mermaid\n  a --> b\n")
        << u"folder_arrows: docs/architecture.md: the diagram's block never ends"_s;
  }
  void noSection() {
    QFETCH(QByteArray, document);
    QFETCH(QString, said);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The sources are sound, so the document alone is at fault.
    WriteTree(root.path(), document, {u"a/a.cpp=#include \"b/b.h\""_s, u"b/b.h=int b;"_s});
    QProcess check;
    check.start(QStringLiteral(FOLDER_ARROWS_PATH), {root.path()});
    QVERIFY(check.waitForFinished(-1));
    QCOMPARE(check.exitCode(), 2);
    // Trimmed to drop the message's final newline.
    QCOMPARE(QString::fromUtf8(check.readAllStandardError()).trimmed(), said);
  }
};

QTEST_APPLESS_MAIN(TestFolderArrows)
#include "tst_folder_arrows.moc"
