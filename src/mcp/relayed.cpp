#include "mcp/relayed.hpp"

#include <algorithm>

namespace kavex::mcp {

namespace {

// Ids kept to recognise late answers: a few, so the memory stays small whatever the ids weigh.
constexpr std::size_t kKeptTimedOut = 256;
constexpr std::size_t kKeptTimedOutBytes = 1024 * 1024;

}  // namespace

RelayedRequests::Added RelayedRequests::add(const nlohmann::json& id, std::size_t bytes, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (waiting_.size() >= kMaxWaitingRequests || waiting_bytes_ + bytes > kMaxWaitingIdBytes) return Added::Full;
  const bool first = waiting_.empty();
  waiting_.push_back(Waiting{id, bytes, now + timeout_});
  waiting_bytes_ += bytes;
  return first ? Added::First : Added::More;
}

bool RelayedRequests::answer(const nlohmann::json& id) {
  std::lock_guard lock(mu_);
  // Numbers compare by value and objects whatever their key order, as the interface may write an
  // id back differently from how the client wrote it.
  if (auto it = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.id == id; });
      it != waiting_.end()) {
    waiting_bytes_ -= it->bytes;
    waiting_.erase(it);
    return true;
  }
  if (auto it = std::find_if(timed_out_.begin(), timed_out_.end(), [&](const Waiting& w) { return w.id == id; });
      it != timed_out_.end()) {
    timed_out_bytes_ -= it->bytes;
    timed_out_.erase(it);
    return false;
  }
  return true;
}

std::optional<RelayedRequests::Clock::time_point> RelayedRequests::next_deadline() {
  std::lock_guard lock(mu_);
  if (waiting_.empty()) return std::nullopt;
  return waiting_.front().deadline;
}

std::vector<nlohmann::json> RelayedRequests::take_expired(Clock::time_point now) {
  std::lock_guard lock(mu_);
  std::vector<nlohmann::json> expired;
  while (!waiting_.empty() && waiting_.front().deadline <= now) {
    Waiting w = std::move(waiting_.front());
    waiting_.pop_front();
    waiting_bytes_ -= w.bytes;
    expired.push_back(w.id);
    if (w.bytes <= kKeptTimedOutBytes) {
      timed_out_bytes_ += w.bytes;
      timed_out_.push_back(std::move(w));
    }
    while (timed_out_.size() > kKeptTimedOut || timed_out_bytes_ > kKeptTimedOutBytes) {
      timed_out_bytes_ -= timed_out_.front().bytes;
      timed_out_.pop_front();
    }
  }
  return expired;
}

}  // namespace kavex::mcp
