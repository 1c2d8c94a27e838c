#pragma once
// A connection's outgoing queue: unbounded, many callers queue, one writer drains it. The writer
// sleeps on a timer of the connection's strand; a sender wakes it by cancelling that timer on the
// strand, since an Asio timer may be touched from its own executor only.

#include <deque>
#include <mutex>
#include <optional>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "mcp/state.hpp"

namespace kavex::mcp {

class Outbox : public std::enable_shared_from_this<Outbox> {
 public:
  // `strand`: the executor that the writer runs on.
  explicit Outbox(boost::asio::any_io_executor strand) : wake_(std::move(strand)) {}

  // Any thread. False once the writer has closed the queue.
  bool push(Outgoing message);
  // Any thread: the last sender is gone.
  void senders_gone();

  // Writer side, on the strand. The next message, or none when the queue is empty.
  std::optional<Outgoing> pop();
  // Writer side: true when nothing is queued and no sender is left, so nothing can come.
  bool drained();
  // Writer side: from now on `push` fails (the writer ended).
  void close();
  // Writer side: asks to be woken by the next push, the last sender leaving or `interrupt`.
  boost::asio::steady_timer& timer() { return wake_; }
  // Any thread: wakes the writer.
  void interrupt();

 private:
  std::mutex mu_;
  std::deque<Outgoing> queue_;  // Guarded by mu_.
  bool closed_ = false;         // Guarded by mu_.
  bool senders_gone_ = false;   // Guarded by mu_.
  boost::asio::steady_timer wake_;  // strand only
};

}  // namespace kavex::mcp
