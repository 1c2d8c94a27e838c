/*
 * Holds a connection's messages, queued from any thread, until its one writer on the strand takes
 * them. The queue and its flags change under mu_, and the writer's wake-up is posted after that
 * lock is released. When the sending end is destroyed or reassigned it reports itself gone, which
 * lets the writer send what still waits and then end.
 */
#include "mcp/outbox.hpp"

namespace kavex::mcp {

bool Outbox::push(Outgoing message) {
  bool overflow = false;
  {
    std::lock_guard lock(mu_);
    if (closed_ || sealed_) return false;
    const bool counted = message.kind != Outgoing::Kind::Close;  // a stop's Close always goes
    // Exactly full still fits: with 16 MiB allowed and 10 MiB waiting, 6 MiB more goes in, and one
    // byte beyond that seals the queue.
    if (counted && !queue_.empty() && queued_bytes_ + message.payload.size() > max_queued_bytes_) {
      overflow = true;
      sealed_ = true;
      queue_.clear();  // the memory goes now, not when the client gets round to reading
      queued_bytes_ = 0;
    } else {
      queued_bytes_ += message.payload.size();
      queue_.push_back(std::move(message));
    }
  }
  if (overflow) {
    if (on_overflow_) boost::asio::post(wake_.get_executor(), on_overflow_);
    return false;
  }
  interrupt();
  return true;
}

void Outbox::close_with(Outgoing close) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    // A sealed queue is not turned away above, so a Close can still follow an overflow.
    queue_.clear();
    queued_bytes_ = close.payload.size();
    queue_.push_back(std::move(close));
    sealed_ = true;
  }
  interrupt();
}

void Outbox::senders_gone() {
  {
    std::lock_guard lock(mu_);
    senders_gone_ = true;
  }
  interrupt();
}

std::optional<Outgoing> Outbox::pop() {
  std::lock_guard lock(mu_);
  if (queue_.empty()) return std::nullopt;
  Outgoing next = std::move(queue_.front());
  queue_.pop_front();
  queued_bytes_ -= next.payload.size();
  return next;
}

bool Outbox::drained() {
  std::lock_guard lock(mu_);
  return queue_.empty() && senders_gone_;
}

void Outbox::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  queue_.clear();
  queued_bytes_ = 0;
}

void Outbox::interrupt() {
  // The captured pointer keeps the timer alive until this runs. Cancelling ends only a wait
  // already begun, so the writer must see the queue empty and start waiting within one strand
  // handler.
  boost::asio::post(wake_.get_executor(), [self = shared_from_this()] { self->wake_.cancel(); });
}

OutgoingSender::OutgoingSender(std::shared_ptr<Outbox> box) : box_(std::move(box)) {}

OutgoingSender& OutgoingSender::operator=(OutgoingSender&& other) noexcept {
  if (this != &other) {
    release();
    box_ = std::move(other.box_);
  }
  return *this;
}

OutgoingSender::~OutgoingSender() { release(); }

void OutgoingSender::release() {
  if (box_) box_->senders_gone();
  box_.reset();
}

bool OutgoingSender::send(Outgoing message) const { return box_ && box_->push(std::move(message)); }

}  // namespace kavex::mcp
