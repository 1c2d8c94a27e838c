/*
 * Counts open and unapproved sockets under one lock, from the taking of a slot to its destruction,
 * and approves connection entries.
 */
#include "mcp/state.hpp"

namespace kavex::mcp {

McpState new_mcp_state() { return McpState{std::make_shared<McpBridge>()}; }

std::shared_ptr<ConnectionSlot> ConnectionSlots::take() {
  std::lock_guard lock(mu_);
  if (open_ >= kMaxConnections || unapproved_ >= kMaxUnapprovedConnections) return nullptr;
  ++open_;
  ++unapproved_;
  return std::make_shared<ConnectionSlot>(*this);
}

ConnectionSlot::~ConnectionSlot() {
  std::lock_guard lock(slots_.mu_);
  --slots_.open_;
  if (!approved_) --slots_.unapproved_;
}

void ConnectionSlot::approve() {
  std::lock_guard lock(slots_.mu_);
  // Only the first call lowers the count, and the destructor then leaves it alone, so no socket is
  // subtracted twice.
  if (approved_.exchange(true)) return;
  --slots_.unapproved_;
}

void approve(McpConnection& entry) {
  entry.approval = ApprovalState::Approved;
  if (entry.slot) entry.slot->approve();
}

}  // namespace kavex::mcp
