// The program entry: the application object, its title, the main window and the message loop.
#include <QApplication>
#include <QIcon>
#include <memory>

#include "app/VORLIK1.h"

using namespace Qt::StringLiterals;

namespace {

// The log shows whatever bytes the client writes; some of them form scripts the fonts here cannot
// shape, and Qt says so on the terminal each time. That is not the program's to report.
QtMessageHandler qtHandler = nullptr;
void DropShapingNotes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (!message.startsWith(u"OpenType support missing for"_s)) qtHandler(type, context, message);
}

}  // namespace

int main(int argc, char* argv[]) {
  qtHandler = qInstallMessageHandler(DropShapingNotes);
  QApplication application(argc, argv);
  const QString title = u"Merovin付録基板 VORLIKエミュレータ"_s;
  const auto form = std::make_unique<TForm1>();
  // The program's icon is the window's (a shared picture, decoded once).
  QApplication::setWindowIcon(form->windowIcon());
  Form1 = form.get();
  // The desktop shows the application title for the program (the icon text of its window).
  form->setWindowIconText(title);
  form->show();
  // Qt appends the application's display name to every window title it sets from now on; the
  // main window's title is set by now and stays exactly its caption.
  QApplication::setApplicationDisplayName(title);
  const int code = QApplication::exec();
  Form1 = nullptr;
  return code;
}
