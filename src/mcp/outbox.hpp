#pragma once
// A connection's outgoing queue: many callers queue, one writer drains it. The writer sleeps on a
// timer of the connection's strand; a sender wakes it by cancelling that timer on the strand, since
// an Asio timer may be touched from its own executor only.
//
// The queue is bounded: a client that does not read would otherwise have every answer it asked
// for held in memory (4 MiB echoes grew the process by gigabytes). One message is always taken
// when nothing waits, so a large answer to a reading client still goes out.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "mcp/state.hpp"

namespace kavex::mcp {

// Bytes that may wait behind the message being written.
inline constexpr std::size_t kMaxQueuedBytes = 16 * 1024 * 1024;

class Outbox : public std::enable_shared_from_this<Outbox> {
 public:
  // `strand`: the executor that the writer runs on. `on_overflow` runs on the strand, once, when a
  // push finds the queue full; the queue refuses everything from then on.
  Outbox(boost::asio::any_io_executor strand, std::function<void()> on_overflow,
         std::size_t max_queued_bytes = kMaxQueuedBytes)
      : wake_(std::move(strand)), on_overflow_(std::move(on_overflow)), max_queued_bytes_(max_queued_bytes) {}

  // Any thread. False once the writer has closed the queue, after `close_with`, or when the queue
  // is full.
  bool push(Outgoing message);
  // Any thread: drops what waits, queues `close` as the last message and refuses the rest.
  void close_with(Outgoing close);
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
  std::size_t queued_bytes_ = 0;  // Guarded by mu_.
  bool closed_ = false;         // Guarded by mu_.
  bool sealed_ = false;         // Guarded by mu_. A last message is queued; nothing more is taken.
  bool senders_gone_ = false;   // Guarded by mu_.
  boost::asio::steady_timer wake_;  // strand only
  const std::function<void()> on_overflow_;
  const std::size_t max_queued_bytes_;
};

}  // namespace kavex::mcp
