// The window traced under a flood of 10,000,000 words onto a disk far slower than the flood, after
// a 64 KiB port line and a 64 KiB log line: the trace's memory stays bounded, the window is never
// held up by the disk, and the file stays one the tools read, the stretches it could not keep
// marked unknown.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "../reliability/reliability_support.h"
#include "app/VORLIK1.h"
#include "client_script.h"
#include "trace/port_trace.h"
#include "trace/trace_watcher.h"
#include "trace_readback.h"

using namespace Qt::StringLiterals;
using namespace tracetest;
using reliability::PeakRssKiB;
using reliability::ResetPeakRss;
using reliability::RssKiB;

namespace {

constexpr qint64 kMiB = 1024;  // in KiB

// A disk that takes 64 KiB every 20 ms (3 MB/s) while `slow` is set, then as fast as the file.
class SlowSink final : public trace::TraceSink {
 public:
  SlowSink(std::unique_ptr<trace::TraceSink> file, std::atomic<bool>& slow)
      : file_(std::move(file)), slow_(slow) {}
  int Write(std::string_view data) override {
    if (slow_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return file_->Write(data);
  }

 private:
  std::unique_ptr<trace::TraceSink> file_;
  std::atomic<bool>& slow_;
};

class EndWatcher : public TPortWatcher {
 public:
  void ClientEnded(const TClientEnd& /*end*/) override { ended = true; }
  void ClientStartFailed(const TStartFailure& /*failure*/) override { ended = failed = true; }
  bool ended = false;
  bool failed = false;
};

}  // namespace

class tst_TraceFlood : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void floodOntoASlowDisk();
};

void tst_TraceFlood::floodOntoASlowDisk() {
  QTemporaryDir dir;
  const QString path = dir.filePath(u"flood.vcd"_s);
  std::atomic<bool> slow = true;
  int code = 0;
  trace::TraceOptions options;
  options.program = "tst_trace_flood";
  options.path = path.toStdString();
  std::string error;
  auto trace = trace::PortTrace::OnSink(
      std::make_unique<SlowSink>(trace::OpenFileSink(options.path, &code), slow), options, &error);
  QVERIFY2(trace, error.c_str());

  // Every word flips all 32 bits of port 1 and the LED: some 110 bytes of trace each, 1 GB for
  // the flood were it all kept in memory.
  constexpr std::uint64_t kPairs = 5'000'000;
  const ClientScript script = ClientScript()
                                  .Write("0:$0000000F")
                                  .NoLineEnd(65536)
                                  .Write("\n")
                                  .NoLineEnd(65536)
                                  .Write("\n")
                                  .Flood("1:$00000000\n1:$FFFFFFFF\n", kPairs)
                                  .Write("3:$00000003\n")
                                  .Exit(0);
  qputenv("VORLIK_SCRIPT", QByteArray::fromStdString(script.Text()));
  QVERIFY(ResetPeakRss());
  const qint64 before = RssKiB();
  auto form = std::make_unique<TForm1>();
  trace->SetOrigin(form->ClientStartTime());
  TTraceWatcher watcher(*trace);
  EndWatcher end;
  form->AddPortWatcher(&watcher);
  form->AddPortWatcher(&end);
  form->show();
  QTRY_VERIFY_WITH_TIMEOUT(end.ended, 280000);
  QVERIFY(!end.failed);
  const qint64 peak = PeakRssKiB();
  form->close();
  form.reset();
  slow = false;
  const std::uint64_t dropped = trace->DroppedWords();
  QVERIFY(trace->Close());
  const qint64 fileKiB = QFileInfo(path).size() / 1024;
  qInfo(
      "trace flood: RSS %lld KiB before, peak %lld KiB; %llu of %llu words not kept; file %lld KiB",
      before, peak, static_cast<unsigned long long>(dropped),
      static_cast<unsigned long long>(2 * kPairs + 2), fileKiB);
  // The window's own log takes up to 32 MiB of text; the trace's two buffers 16 MiB each.
  VERIFY_MEMORY(peak - before < 192 * kMiB,
                qPrintable(u"the peak grew by %1 KiB"_s.arg(peak - before)));
  QVERIFY(dropped > 0);

  Decoded decoded;
  ReadWithGtkwave(path, decoded);
  QVERIFY2(decoded.error.isEmpty(), qPrintable(decoded.error));
  QVERIFY(decoded.unknownStretches >= 1);
}

QTEST_MAIN(tst_TraceFlood)
#include "tst_trace_flood.moc"
