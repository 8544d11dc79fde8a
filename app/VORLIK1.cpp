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
QLabel* MakeLabel(QWidget* parent, gpio::Row row) {
  const gpio::PanelGeometry& panel = gpio::kBoard.panel;
  auto* label = new QLabel(gpio::RowName(row), parent);
  const int width = std::max(gpio::RowOf(row).labelWidth, label->sizeHint().width());
  label->setGeometry(panel.labelLeft, gpio::RowOf(row).top, width, panel.labelHeight);
  return label;
}

QGroupBox* MakeGroupBox(QWidget* parent, int port) {
  auto* box = new QGroupBox(gpio::PortCaption(port), parent);
  box->setGeometry(gpio::PanelRect(port));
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

  FGPIO0GrpBox = MakeGroupBox(this, 0);
  FGPIO1GrpBox = MakeGroupBox(this, 1);
  FGPIO2GrpBox = MakeGroupBox(this, 2);
  FGPIO3GrpBox = MakeGroupBox(this, 3);
  FGPIO4GrpBox = MakeGroupBox(this, 4);
  Label1 = MakeLabel(FGPIO0GrpBox, gpio::InputRow);
  Label2 = MakeLabel(FGPIO0GrpBox, gpio::OutputRow);
  Label4 = MakeLabel(FGPIO1GrpBox, gpio::OutputRow);
  Label5 = MakeLabel(FGPIO1GrpBox, gpio::InputRow);
  Label6 = MakeLabel(FGPIO2GrpBox, gpio::InputRow);
  Label7 = MakeLabel(FGPIO2GrpBox, gpio::OutputRow);
  Label8 = MakeLabel(FGPIO3GrpBox, gpio::InputRow);
  Label9 = MakeLabel(FGPIO3GrpBox, gpio::OutputRow);
  Label10 = MakeLabel(FGPIO4GrpBox, gpio::InputRow);
  Label3 = MakeLabel(FGPIO4GrpBox, gpio::OutputRow);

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

// The log window follows the log view: it goes first. The session goes before the members its link
// uses (the child set-up).
TForm1::~TForm1() {
  delete logWindow_;
  delete session_;
}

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

  session_ = new board::BoardSession(ClientCommandLine(clientProgram_), this);
  ClientCommand = &session_->Link();
  ClientCommand->OutputLines = LogMemo;
  ClientCommand->AddChildSetup(&noTimeChannel_);
  // The window is told first, so that what it shows is settled before anyone else looks.
  session_->AddObserver(this);
  for (TPortWatcher* watcher : std::exchange(watchers_, {})) session_->AddObserver(watcher);
  session_->Start();
}

void TForm1::FormClose(QObject* /*Sender*/, QCloseEvent* /*Action*/) {
  if (!ClientCommand) return;
  session_->Close();
  ClientCommand = nullptr;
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
  if (port < 0) return;
  // The repaint waits for the client's answer from before the watchers hear of the click (one of
  // them may show the output at once, a scenario's screenshot).
  if (ClientCommand) clickPaintHold_->Begin();
  // The row is what the user just set; the session takes it (once the window has closed it only
  // keeps it, so that the row still shows the session's word).
  session_->SetInput(port, gpio::ReadRow(GpioCheckBoxes[port][gpio::InputRow]));
}

void TForm1::ClientLine(std::string_view line, LineNuls /*nuls*/) {
  ClientCommandNewLine(ClientCommand, line, otEntireLine);
}

void TForm1::InputWord(int port, gpio::PortWord word) {
  LogMemo->Model().MarkInput(gpio::FormatPortLine(port, word));
}

void TForm1::ClientRestarted() {
  LogMemo->MarkRestart();
  // The new client is sent each INPUT word that is not 0 once it starts, right after this and
  // before any line of it, without an InputWord (the levels stay): the marks say so here.
  for (int port = 0; port < gpio::kPortCount; ++port)
    if (const gpio::PortWord word = session_->InputWord(port); word != 0)
      LogMemo->Model().MarkInput(gpio::FormatPortLine(port, word));
}

void TForm1::ClientEnded(const TClientEnd& end) {
  LogMemo->Model().MarkEnded(end.signalled, end.code);
}

void TForm1::ClientCommandNewLine(TDosCommand* /*Sender*/, std::string_view /*NewLine*/,
                                  TOutputType /*OutputType*/) {}

void TForm1::SetGpioInputAsClick(int port, gpio::PortWord word) {
  if (port < 0 || port >= gpio::kPortCount) return;
  const gpio::CheckBoxRow& row = GpioCheckBoxes[port][gpio::InputRow];
  gpio::ShowWord(row, word);
  GpioCheckBoxClick(row[0]);
}

void TForm1::ShowOutputNow() { outputThrottle_->FlushNow(); }

void TForm1::RestartClient() {
  // The session stops the client, tells its observers (this window marks the log), starts it
  // again and sends each INPUT word that is not 0, as a click sends it.
  if (ClientCommand) session_->Restart();
}

gpio::PortWord TForm1::GetGpioInput(int port) const { return session_->InputWord(port); }

void TForm1::SetGpioOutput(int port, gpio::PortWord /*word*/) {
  pendingPorts_ |= 1u << port;
  // After a quiet spell the word is shown at once, not a pass of the event loop later (where the
  // log's own flush of the same line would come first).
  outputThrottle_->RequestAtOnce();
}

void TForm1::ShowPendingOutput() {
  LED_On_Image->setVisible(session_->LedLit());
  for (int port = 0; port < gpio::kPortCount; ++port)
    if (pendingPorts_ & (1u << port))
      gpio::ShowWord(GpioCheckBoxes[port][gpio::OutputRow], session_->LastOutput(port).value_or(0));
  pendingPorts_ = 0;
  clickPaintHold_->Release();
}

void TForm1::SetOuterWidth(int width) { setFixedWidth(width - kFrameWidth); }

void TForm1::SetOuterHeight(int height) { setFixedHeight(height - kFrameHeight); }

QString TForm1::ClientCommandLine(const QString& clientProgram) {
  return clientProgram.isEmpty() ? u"Brennix.exe"_s : clientProgram;
}

QSize TForm1::OuterSize() const { return size() + QSize(kFrameWidth, kFrameHeight); }

void TForm1::AddPortWatcher(TPortWatcher* watcher) { session_->AddObserver(watcher); }

void TForm1::RemovePortWatcher(TPortWatcher* watcher) { session_->RemoveObserver(watcher); }

// The design has a panel, and a member, for each port.
static_assert(gpio::kPortCount == 5, "the window's design names five port panels");

gpio::PortGroupBoxes TForm1::GroupBoxes() const {
  return {FGPIO0GrpBox, FGPIO1GrpBox, FGPIO2GrpBox, FGPIO3GrpBox, FGPIO4GrpBox};
}
