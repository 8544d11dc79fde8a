#include "app/VORLIK1.h"

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QScreen>
#include <QShortcut>
#include <algorithm>
#include <utility>

#include "app/paint_hold.h"
#include "gpio/port_protocol.h"
#include "log/frame_throttle.h"
#include "log/log_window.h"

using namespace Qt::StringLiterals;

TForm1* Form1 = nullptr;

namespace {

// The design's outer sizes hold a frame of this size around the client area.
constexpr int kFrameWidth = 8;
constexpr int kFrameHeight = 27;

// The design's labels size themselves to their text in the design's font; a substitute font may
// need a pixel or three more, which the label gets rather than clipping its text.
QLabel* MakeLabel(QWidget* parent, const QString& text, int left, int top, int width) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(left, top, std::max(width, label->sizeHint().width()), 12);
  return label;
}

QGroupBox* MakeGroupBox(QWidget* parent, const QString& caption, int top) {
  auto* box = new QGroupBox(caption, parent);
  box->setGeometry(296, top, 585, 65);
  return box;
}

QFont WindowFont() {
  QFont font;
  // The design's font first; where it is missing, IPA P Gothic is made to its metrics.
  font.setFamilies(
      {u"ＭＳ Ｐゴシック"_s, u"IPAPGothic"_s, u"IPA P Gothic"_s, u"Noto Sans CJK JP"_s});
  font.setPixelSize(12);
  return font;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : TForm1(QString(), {}, parent) {}

TForm1::TForm1(QString clientProgram, std::vector<TPortWatcher*> watchers, QWidget* parent)
    : QWidget(parent), clientProgram_(std::move(clientProgram)), watchers_(std::move(watchers)) {
  setWindowTitle(u"Merovin HV-DLT-VORLIK エミュレータ"_s);
  QIcon icon(u":/icon.png"_s);
  for (const int size : {64, 128, 256}) icon.addFile(u":/icon-%1.png"_s.arg(size));
  setWindowIcon(icon);
  setFont(WindowFont());
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  setFixedSize(884, 327);

  LogMemo = new TLogView(this);
  LogMemo->setGeometry(0, 224, 289, 97);
  LogMemo->Add("Memo2");

  Image1 = new QLabel(this);
  Image1->setGeometry(0, 0, 289, 225);
  Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Above 1 device pixel a pixel the pictures drawn for 2x are shown (Qt reads the ratio from the
  // "@2x" in the name; at 1.5 it draws them scaled down), never the 1x pictures scaled up.
  const bool hiDpi = qGuiApp->devicePixelRatio() > 1.0;
  Image1->setPixmap(QPixmap(hiDpi ? u":/board@2x.png"_s : u":/board.png"_s));

  LED_On_Image = new QLabel(this);
  LED_On_Image->setPixmap(QPixmap(hiDpi ? u":/led@2x.png"_s : u":/led.png"_s));
  LED_On_Image->setGeometry(262, 17, 6, 5);

  // The log view is a window of its own in the design, above the picture.
  LogMemo->raise();

  FGPIO0GrpBox = MakeGroupBox(this, u"FGPIO0"_s, 0);
  FGPIO1GrpBox = MakeGroupBox(this, u"FGPIO1"_s, 64);
  FGPIO2GrpBox = MakeGroupBox(this, u"FGPIO2"_s, 128);
  FGPIO3GrpBox = MakeGroupBox(this, u"FGPIO3"_s, 192);
  FGPIO4GrpBox = MakeGroupBox(this, u"FGPIO4"_s, 256);
  Label1 = MakeLabel(FGPIO0GrpBox, u"INPUT"_s, 8, 16, 33);
  Label2 = MakeLabel(FGPIO0GrpBox, u"OUTPUT"_s, 8, 40, 45);
  Label4 = MakeLabel(FGPIO1GrpBox, u"OUTPUT"_s, 8, 40, 45);
  Label5 = MakeLabel(FGPIO1GrpBox, u"INPUT"_s, 8, 16, 33);
  Label6 = MakeLabel(FGPIO2GrpBox, u"INPUT"_s, 8, 16, 33);
  Label7 = MakeLabel(FGPIO2GrpBox, u"OUTPUT"_s, 8, 40, 45);
  Label8 = MakeLabel(FGPIO3GrpBox, u"INPUT"_s, 8, 16, 33);
  Label9 = MakeLabel(FGPIO3GrpBox, u"OUTPUT"_s, 8, 40, 45);
  Label10 = MakeLabel(FGPIO4GrpBox, u"INPUT"_s, 8, 16, 33);
  Label3 = MakeLabel(FGPIO4GrpBox, u"OUTPUT"_s, 8, 40, 45);

  PopupMenu1 = new QMenu(this);
  // A menu is a window of its own and does not inherit the window's font.
  PopupMenu1->setFont(font());
  N1 = PopupMenu1->addAction(u"ログ表示"_s);
  FGPIO1 = PopupMenu1->addAction(u"FGPIOステータス"_s);
  for (QAction* item : {N1, FGPIO1}) {
    item->setCheckable(true);
    // Qt flips a checkable item as it triggers it; here the handlers own the marks, so the flip
    // is undone before the handler runs.
    connect(item, &QAction::triggered, this, [this, item](bool checked) {
      item->setChecked(!checked);
      if (item == N1)
        N1Click(item);
      else
        FGPIO1Click(item);
    });
  }

  // The board's reset button. Shortcuts of the window, not menu items: the context menu keeps its
  // two views.
  for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_R), QKeySequence(Qt::Key_F5)})
    connect(new QShortcut(keys, this), &QShortcut::activated, this, [this] { RestartClient(); });

  outputThrottle_ = new FrameThrottle([this] { ShowPendingOutput(); }, this);
  // An echoing client answers within tens of microseconds; one that does not answer still sees
  // its click painted well inside the frame.
  clickPaintHold_ = new PaintHold(this, std::chrono::milliseconds(1));

  // The log window's key: a shortcut, so the window's look and its view's keys stay as they are.
  auto* logWindowKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
  logWindowKey->setContext(Qt::WindowShortcut);
  connect(logWindowKey, &QShortcut::activated, this, &TForm1::ShowLogWindow);

  FormCreate(this);

  // The first position centres the outer size (frame included, 290 x 250) on the whole desktop, all
  // screens together: the window manager puts the frame's corner where it is asked to, so
  // centring the client area would leave the window low and to the right by half the frame.
  // Later size changes keep the top-left corner.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desktop = screen->virtualGeometry();
    const QSize outer = OuterSize();
    move(desktop.x() + (desktop.width() - outer.width()) / 2,
         desktop.y() + (desktop.height() - outer.height()) / 2);
  }
}

// The log window follows the log view: it goes first.
TForm1::~TForm1() { delete logWindow_; }

void TForm1::ShowLogWindow() {
  if (!logWindow_) {
    logWindow_ = new TLogWindow(LogMemo->Model(), this);
    logWindow_->setFont(QApplication::font());
  }
  logWindow_->show();
  logWindow_->raise();
  logWindow_->activateWindow();
}

void TForm1::FormCreate(QObject* /*Sender*/) {
  GpioCheckBoxes =
      gpio::BuildGpioCheckBoxes(GroupBoxes(), [this](QCheckBox* box) { GpioCheckBoxClick(box); });
  LogMemo->Clear();
  SetOuterHeight(250);
  SetOuterWidth(290);

  ClientCommand = std::make_unique<TDosCommand>();
  ClientCommand->OutputLines = LogMemo;
  ClientCommand->OnNewLine = [this](TDosCommand* Sender, std::string_view NewLine,
                                    TOutputType OutputType) {
    ClientCommandNewLine(Sender, NewLine, OutputType);
  };
  ClientCommand->OnTerminated = [this](TDosCommand*, const TClientEnd& end) {
    LogMemo->Model().MarkEnded(end.signalled, end.code);
    for (TPortWatcher* watcher : watchers_) watcher->ClientEnded(end);
  };
  ClientCommand->OnStartFailed = [this](TDosCommand*, const TStartFailure& failure) {
    for (TPortWatcher* watcher : watchers_) watcher->ClientStartFailed(failure);
  };
  ClientCommand->CommandLine = ClientCommandLine(clientProgram_);
  ClientCommand->Run();
}

void TForm1::FormClose(QObject* /*Sender*/, QCloseEvent* /*Action*/) {
  if (!ClientCommand) return;
  ClientCommand->Stop();
  ClientCommand.reset();
}

void TForm1::closeEvent(QCloseEvent* event) {
  FormClose(this, event);
  QWidget::closeEvent(event);
}

void TForm1::contextMenuEvent(QContextMenuEvent* event) { PopupMenu1->popup(event->globalPos()); }

bool TForm1::event(QEvent* event) {
  if (clickPaintHold_ && clickPaintHold_->Takes(event)) return true;
  return QWidget::event(event);
}

void TForm1::N1Click(QObject* /*Sender*/) {
  N1->setChecked(!N1->isChecked());
  if (N1->isChecked()) {
    LogMemo->setVisible(true);
    SetOuterHeight(354);
  } else {
    LogMemo->setVisible(false);
    SetOuterHeight(FGPIO1->isChecked() ? 354 : 250);
  }
}

void TForm1::FGPIO1Click(QObject* /*Sender*/) {
  FGPIO1->setChecked(!FGPIO1->isChecked());
  const bool shown = FGPIO1->isChecked();
  for (QGroupBox* box : GroupBoxes()) box->setVisible(shown);
  SetOuterWidth(shown ? 892 : 290);
  SetOuterHeight(shown || N1->isChecked() ? 354 : 250);
}

void TForm1::GpioCheckBoxClick(QCheckBox* Sender) {
  const int port = gpio::PortOfBox(Sender, GroupBoxes());
  if (port < 0 || !ClientCommand) return;
  const gpio::PortWord word = GetGpioInput(port);
  const std::string sent = gpio::FormatPortLine(port, word);
  ClientCommand->SendLine(sent, true);
  LogMemo->Model().MarkInput(sent);
  clickPaintHold_->Begin();
  for (TPortWatcher* watcher : watchers_) watcher->InputWord(port, word);
}

void TForm1::ClientCommandNewLine(TDosCommand* Sender, std::string_view NewLine,
                                  TOutputType OutputType) {
  const gpio::PortLine line = gpio::ParsePortLine(NewLine, OutputType);
  if (line.kind == gpio::PortLine::Word) SetGpioOutput(line.port, line.word);
  if (watchers_.empty() || OutputType != otEntireLine) return;
  for (TPortWatcher* watcher : watchers_) {
    if (line.kind == gpio::PortLine::Word) watcher->OutputWord(line.port, line.word);
    watcher->ClientLine(NewLine, Sender->NewLineNuls());
  }
}

void TForm1::SetGpioInputAsClick(int port, gpio::PortWord word) {
  if (port < 0 || port >= gpio::kPortCount) return;
  const gpio::CheckBoxRow& row = GpioCheckBoxes[port][gpio::InputRow];
  gpio::ShowWord(row, word);
  GpioCheckBoxClick(row[0]);
}

void TForm1::ShowOutputNow() { outputThrottle_->FlushNow(); }

void TForm1::RestartClient() {
  if (!ClientCommand) return;
  ClientCommand->Stop();
  LogMemo->MarkRestart();
  for (TPortWatcher* watcher : watchers_) watcher->ClientRestarted();
  ClientCommand->Run();
  // The pins keep their levels through a reset: the firmware is told them as after clicks.
  for (int port = 0; port < gpio::kPortCount; ++port)
    if (const gpio::PortWord word = GetGpioInput(port); word != 0) {
      const std::string sent = gpio::FormatPortLine(port, word);
      ClientCommand->SendLine(sent, true);
      LogMemo->Model().MarkInput(sent);
    }
}

gpio::PortWord TForm1::GetGpioInput(int port) const {
  return gpio::ReadRow(GpioCheckBoxes[port][gpio::InputRow]);
}

void TForm1::SetGpioOutput(int port, gpio::PortWord word) {
  pendingWord_[port] = word;
  pendingPorts_ |= 1u << port;
  ledLit_ = gpio::LedLit(word);
  // After a quiet spell the word is shown at once, not a pass of the event loop later (where the
  // log's own flush of the same line would come first).
  outputThrottle_->RequestAtOnce();
}

void TForm1::ShowPendingOutput() {
  LED_On_Image->setVisible(ledLit_);
  for (int port = 0; port < gpio::kPortCount; ++port)
    if (pendingPorts_ & (1u << port))
      gpio::ShowWord(GpioCheckBoxes[port][gpio::OutputRow], pendingWord_[port]);
  pendingPorts_ = 0;
  clickPaintHold_->Release();
}

void TForm1::SetOuterWidth(int width) { setFixedWidth(width - kFrameWidth); }

void TForm1::SetOuterHeight(int height) { setFixedHeight(height - kFrameHeight); }

QString TForm1::ClientCommandLine(const QString& clientProgram) {
  return clientProgram.isEmpty() ? u"Brennix.exe"_s : clientProgram;
}

QSize TForm1::OuterSize() const { return size() + QSize(kFrameWidth, kFrameHeight); }

void TForm1::AddPortWatcher(TPortWatcher* watcher) { watchers_.push_back(watcher); }

void TForm1::RemovePortWatcher(TPortWatcher* watcher) { std::erase(watchers_, watcher); }

gpio::PortGroupBoxes TForm1::GroupBoxes() const {
  return {FGPIO0GrpBox, FGPIO1GrpBox, FGPIO2GrpBox, FGPIO3GrpBox, FGPIO4GrpBox};
}
