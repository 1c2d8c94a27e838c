#include "mcp/state.hpp"

namespace kavex::mcp {

McpState new_mcp_state() { return McpState{std::make_shared<McpBridge>()}; }

}  // namespace kavex::mcp
