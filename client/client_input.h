#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>

class QSocketNotifier;

// The client's standard input: a pipe the front-end writes without ever waiting. A line goes into
// the pipe at once when nothing is queued before it, so a click reaches the client before the
// window repaints; what the pipe does not take waits, in order, until the client reads. When the
// client closes its input, whatever is queued and everything written later is dropped.
class ClientInput : public QObject {
 public:
  explicit ClientInput(QObject* parent = nullptr);
  ~ClientInput() override;

  // Makes a new pipe, closing any earlier one. False when the system has no pipe to give.
  bool Open();
  // The end the client reads, for the child to make its standard input; -1 when there is none.
  // It does not survive an exec except as the child's standard input.
  int ReadEnd() const { return readEnd_; }
  // Once the client has started (or could not), our copy of its end goes: the client closing its
  // input must leave the pipe without a reader.
  void CloseReadEnd();
  // Drops what is queued and closes both ends: nothing written after this reaches anyone.
  void Close();
  // Ends the client's input as a closed terminal would: what is queued still goes, then the
  // client reads end of file. Nothing written after this is sent.
  void EndInput();

  // Writes what the pipe takes now and queues the rest after what is queued already.
  void Write(QByteArrayView bytes);
  // Bytes waiting for the client to read.
  qsizetype Queued() const { return queue_.size() - sent_; }
  // From Open until Close, even once the client has closed its input.
  bool InUse() const { return inUse_; }
  // Whether bytes written now can still reach a reader.
  bool IsOpen() const { return writeEnd_ >= 0; }

 private:
  // Writes from the queue until it is empty or the pipe is full.
  void Drain();
  void CloseWriteEnd();

  bool inUse_ = false;
  bool ending_ = false;  // EndInput was called: the write end closes once the queue is out
  int readEnd_ = -1;
  int writeEnd_ = -1;
  QByteArray queue_;
  qsizetype sent_ = 0;         // the front of queue_ already in the pipe
  QSocketNotifier* writable_;  // the write end has room again
};
