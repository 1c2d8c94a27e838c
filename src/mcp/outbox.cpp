#include "mcp/outbox.hpp"

namespace kavex::mcp {

bool Outbox::push(Outgoing message) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    queue_.push_back(std::move(message));
  }
  interrupt();
  return true;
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
}

void Outbox::interrupt() {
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
