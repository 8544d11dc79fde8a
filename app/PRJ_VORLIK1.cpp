// The program entry: the application object, its title, the main window and the message loop.
#include <QApplication>
#include <QIcon>
#include <memory>

#include "app/VORLIK1.h"

using namespace Qt::StringLiterals;

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  const QString title = u"Merovin付録基板 VORLIKエミュレータ"_s;
  QApplication::setWindowIcon(QIcon(u":/icon.png"_s));
  const auto form = std::make_unique<TForm1>();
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
