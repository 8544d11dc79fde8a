#pragma once

// The window with the scripted client as its Brennix.exe: opening it on a script, and reading and
// clicking what the user sees.
#include <QCheckBox>
#include <QStringList>
#include <QTest>
#include <functional>
#include <memory>
#include <string_view>

#include "app/VORLIK1.h"
#include "client_script.h"

namespace reliability {

using namespace Qt::StringLiterals;

// Sets the client's script and creates the window, which starts the client.
inline std::unique_ptr<TForm1> OpenWindow(const ClientScript& script) {
  qputenv("VORLIK_SCRIPT", QByteArray::fromStdString(script.Text()));
  return std::make_unique<TForm1>();
}

// Calls `record` for every line `link` delivers, after what handled its lines so far. The window's
// link is its own; a test reaches it as TForm1's friend and hands it here.
inline void Tap(TDosCommand& link, std::function<void(std::string_view, TOutputType)> record) {
  link.AddLineListener([record = std::move(record)](TDosCommand*, std::string_view line,
                                                    TOutputType type) { record(line, type); });
}

inline QStringList LogLines(const TForm1& form) {
  QStringList lines;
  for (qsizetype i = 0; i < form.LogMemo->LineCount(); ++i) lines.append(form.LogMemo->LineText(i));
  return lines;
}

inline bool LogHasLine(const TForm1& form, const QString& line) {
  for (qsizetype i = 0; i < form.LogMemo->LineCount(); ++i)
    if (form.LogMemo->LineText(i) == line) return true;
  return false;
}

// A box by the name it offers to accessibility tools, e.g. "FGPIO2 OUTPUT bit 3".
inline QCheckBox* PortBox(const TForm1& form, int port, bool input, int bit) {
  const QString name =
      u"FGPIO%1 %2 bit %3"_s.arg(port).arg(input ? u"INPUT"_s : u"OUTPUT"_s).arg(bit);
  for (QCheckBox* box : form.findChildren<QCheckBox*>())
    if (box->accessibleName() == name) return box;
  return nullptr;
}

inline QList<QCheckBox*> InputBoxes(const TForm1& form) {
  QList<QCheckBox*> inputs;
  for (QCheckBox* box : form.findChildren<QCheckBox*>())
    if (box->isEnabled()) inputs.append(box);
  return inputs;
}

inline void Click(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, 8)); }

}  // namespace reliability
