#pragma once
// The requests of one connection that were relayed to the interface and await its answer. A
// request the interface never answers is answered for it ("Request timed out") once its time is
// up, and the answer that comes later anyway is dropped: the client has had one answer for that
// id and may already use the id again. Thread-safe: the connection's handler adds, its timer takes
// the expired ones, `send_mcp_response` matches answers on a worker.

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace kavex::mcp {

// A connection may have this many requests waiting, and ids of this many bytes in all; a client
// past either is closed (1008).
inline constexpr std::size_t kMaxWaitingRequests = 4096;
inline constexpr std::size_t kMaxWaitingIdBytes = 16 * 1024 * 1024;

class RelayedRequests {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RelayedRequests(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  enum class Added { First, More, Full };
  // A request with a non-null id, about to be relayed. `bytes`: what the request weighed, an upper
  // bound of what its id costs to keep. First: nothing else waited (the timer must be re-armed).
  Added add(const nlohmann::json& id, std::size_t bytes, Clock::time_point now);
  // The interface answers `id`. False when that request had already been answered for it, so the
  // answer must be dropped; true otherwise (also for an id nobody waits for).
  bool answer(const nlohmann::json& id);
  // When the oldest waiting request runs out of time.
  std::optional<Clock::time_point> next_deadline();
  // The ids whose time is up at `now`, oldest first; they no longer wait.
  std::vector<nlohmann::json> take_expired(Clock::time_point now);

 private:
  struct Waiting {
    nlohmann::json id;
    std::size_t bytes;
    Clock::time_point deadline;
  };
  const std::chrono::milliseconds timeout_;
  std::mutex mu_;
  std::deque<Waiting> waiting_;       // Guarded by mu_. Oldest first: every request has the same time.
  std::size_t waiting_bytes_ = 0;     // Guarded by mu_.
  std::deque<Waiting> timed_out_;     // Guarded by mu_. The last ids answered for the interface.
  std::size_t timed_out_bytes_ = 0;   // Guarded by mu_.
};

}  // namespace kavex::mcp
