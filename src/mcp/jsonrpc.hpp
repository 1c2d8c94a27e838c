#pragma once
// The bridge's wire format: one JSON-RPC 2.0 request per text message, and the replies the bridge
// writes itself. Text in, text out; no sockets here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace kavex::mcp {

// Deeper JSON is refused before it is built: a 100,000-deep "id" would otherwise be echoed by a
// recursive writer that runs out of stack.
inline constexpr int kMaxRequestDepth = 64;

struct JsonRpcRequest {
  std::string jsonrpc;  // any text; not examined
  nlohmann::json id;    // null when absent; copied into the reply unchanged
  std::string method;   // compared byte for byte
  nlohmann::json params;  // null when absent; a free value, its objects keyed in byte order
};

// Reads one request: an object with "jsonrpc" and "method" (and optional "id", "params"; other
// keys skipped), or the array [jsonrpc, id, method, params?]. Only blanks may follow the value.
// The error text follows "Parse error: " in the -32700 reply.
core::Result<JsonRpcRequest> read_request(std::string_view text);

// The top-level "id" of an answer the interface sends, when the text is a JSON object that has one.
std::optional<nlohmann::json> answer_id(std::string_view text);

// {"jsonrpc":"2.0","id":…,"error":{"code":…,"message":…}}: never "data".
std::string error_response(const nlohmann::json& id, std::int32_t code, std::string_view message);
// {"jsonrpc":"2.0","id":…,"result":…} with `result_json` inserted as it is.
std::string result_response(const nlohmann::json& id, std::string_view result_json);

// The payloads of the three interface events, keys in declared order.
std::string connection_request_payload(std::string_view connection_id, const std::optional<std::string>& peer_addr);
std::string message_payload(std::string_view connection_id, const JsonRpcRequest& request);
std::string connection_closed_payload(std::string_view connection_id);

// A free JSON value as compact text: objects with their keys in ascending byte order.
std::string compact(const nlohmann::json& value);

}  // namespace kavex::mcp
