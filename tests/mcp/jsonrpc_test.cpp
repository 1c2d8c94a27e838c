// The request reader and the reply writers: text in, text out.

#include <gtest/gtest.h>

#include <string>

#include "mcp/jsonrpc.hpp"

namespace kavex::mcp {
namespace {

// Two tables of request texts go through read_request, one comparing the four fields it yields and
// one the error text it gives back. The last test calls the reply writers with fixed values and
// compares whole strings, so a changed key order or a stray space fails. nested() builds lists
// within lists for both tables to probe the depth limit. An id of nested(63) inside the request
// object makes 64 levels and is read, while nested(64) makes 65 and is refused.
std::string nested(int depth) { return std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']'); }

// A request is either an object, whose members may come in any order, or an array read by position
// as jsonrpc, id, method, params. An id or params left out reads the same as an explicit null.
// Members with other names are skipped, even when one appears twice. The version is handed on
// unchecked, so "1.0" and an empty string are both read.
TEST(RequestReader, ReadsBothFormsAndKeepsIdAndParamsWhole) {
  static const struct {
    std::string text;
    std::string jsonrpc, id, method, params;  // id and params as compact JSON
  } kCases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"get_status"})", "2.0", "1", "get_status", "null"},
      {R"({"method":"m","jsonrpc":"1.0","id":"a"})", "1.0", R"("a")", "m", "null"},
      {R"({"jsonrpc":"2.0","id":null,"method":"m","params":null})", "2.0", "null", "m", "null"},
      {R"({"jsonrpc":"2.0","id":{"z":1,"a":[2.5,true]},"method":"m"})", "2.0", R"({"a":[2.5,true],"z":1})", "m", "null"},
      // A free object is written with its keys in byte order; the last of two equal keys stands.
      {R"({"jsonrpc":"","method":"m","params":{"b":1,"a":{"y":2,"x":3},"B":0,"b":4}})", "", "null", "m",
       R"({"B":0,"a":{"x":3,"y":2},"b":4})"},
      {R"({"jsonrpc":"2.0","method":"m","extra":{"id":1,"deep":[[[]]]},"x":1,"x":2})", "2.0", "null", "m", "null"},
      {" \t\r\n{\"jsonrpc\":\"2.0\",\"method\":\"m\"} \n", "2.0", "null", "m", "null"},
      {R"(["2.0",7,"m"])", "2.0", "7", "m", "null"},
      {R"(["2.0",null,"m",[1,{"b":1,"a":2}]])", "2.0", "null", "m", R"([1,{"a":2,"b":1}])"},
      {R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"m","params":-9223372036854775808})", "2.0",
       "18446744073709551615", "m", "-9223372036854775808"},
      {R"({"jsonrpc":"2.0","method":"é\u0000\"","params":"\u001f"})", "2.0", "null", std::string("é\0\"", 4),
       R"("\u001f")"},
      {R"({"jsonrpc":"2.0","method":"m","id":)" + nested(63) + "}", "2.0", nested(63), "m", "null"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto request = read_request(c.text);
    // The fields below are read through the result, so a refused text has to end the test here.
    ASSERT_TRUE(request.has_value()) << request.error().text;
    EXPECT_EQ(request->jsonrpc, c.jsonrpc);
    // Both sides are compact text, so the id's type counts as well: the string "a" keeps its
    // quotes, and 18446744073709551615 must come back without rounding.
    EXPECT_EQ(compact(request->id), c.id);
    EXPECT_EQ(request->method, c.method);
    EXPECT_EQ(compact(request->params), c.params);
  }
}

// A known member given twice is an error, unlike an unknown one. Columns in parse errors count
// from 1: in the row with a trailing x the object fills columns 1 to 30 and a space takes 31, so
// the error is at 32. The depth limit also holds inside a member the reader would otherwise skip.
TEST(RequestReader, RefusesWhatIsNotOneRequest) {
  static const struct {
    std::string text;
    std::string error;  // the whole text, or its beginning when it ends with "…"
  } kCases[] = {
      {R"({"jsonrpc":"2.0","id":5})", "missing field `method`"},
      {R"({"id":5,"method":"m"})", "missing field `jsonrpc`"},
      {R"({"jsonrpc":"2.0","id":1,"id":2,"method":"m"})", "duplicate field `id`"},
      {R"({"jsonrpc":"2.0","method":"a","method":"a"})", "duplicate field `method`"},
      {R"({"jsonrpc":"2.0","method":"m","params":1,"params":1})", "duplicate field `params`"},
      {R"({"jsonrpc":"2.0","jsonrpc":"2.0","method":"m"})", "duplicate field `jsonrpc`"},
      {R"({"jsonrpc":"2.0","method":5})", "invalid type: number, expected a string"},
      {R"({"jsonrpc":"2.0","method":null})", "invalid type: null, expected a string"},
      {R"({"jsonrpc":["2.0"],"method":"m"})", "invalid type: sequence, expected a string"},
      {R"({"jsonrpc":"2.0","method":{}})", "invalid type: map, expected a string"},
      // A batch: its first member is not a string.
      {R"([{"jsonrpc":"2.0","id":1,"method":"m"}])", "invalid type: map, expected a string"},
      {R"(["2.0",1])", "invalid length 2, expected an array of 3 or 4 elements"},
      {R"(["2.0",1,"m",null,5])", "invalid length 5, expected an array of 3 or 4 elements"},
      {R"([])", "invalid length 0, expected an array of 3 or 4 elements"},
      {R"("get_status")", "invalid type: string, expected a request object or array"},
      {"42", "invalid type: number, expected a request object or array"},
      {"null", "invalid type: null, expected a request object or array"},
      {R"({"jsonrpc":"2.0","method":"m"} x)", "parse error at line 1, column 32: …"},
      {R"({"jsonrpc":"2.0","method":"m"}{})", "parse error at line 1, column 31: …"},
      {"hello", "parse error at line 1, column 1: …"},
      {"", "parse error at line 1, column 1: …"},
      {R"({"jsonrpc":"2.0","method":"m",})", "parse error at line 1, column 31: …"},
      {R"({"jsonrpc":"2.0","method":"m","params":[1,]})", "parse error at line 1, column 43: …"},
      {R"({"jsonrpc":"2.0","method":"m","id":)" + nested(64) + "}", "nesting deeper than 64"},
      {R"({"jsonrpc":"2.0","method":"m","params":)" + nested(100'000) + "}", "nesting deeper than 64"},
      {R"({"jsonrpc":"2.0","method":"m","x":)" + nested(64) + "}", "nesting deeper than 64"},
      {R"(["2.0",)" + nested(100'000) + R"(,"m"])", "nesting deeper than 64"},
      {nested(100'000), "invalid type: sequence, expected a string"},  // refused at its first member
  };
  for (const auto& c : kCases) {
    // Some texts hold 200,000 brackets, so the trace shows just the first 80 bytes.
    SCOPED_TRACE(c.text.substr(0, 80));
    auto request = read_request(c.text);
    ASSERT_FALSE(request.has_value());
    // What follows the column is the parser's own wording, so those rows fix the beginning alone.
    if (c.error.ends_with("…")) {
      // The ellipsis takes several bytes in UTF-8, so its length is measured rather than taken as
      // 1.
      const std::string head = c.error.substr(0, c.error.size() - std::string("…").size());
      EXPECT_TRUE(request.error().text.starts_with(head)) << request.error().text;
    } else {
      EXPECT_EQ(request.error().text, c.error);
    }
  }
}

// The writers fix the order of the outer members, while values that came from a client are written
// with their keys sorted.
TEST(ReplyWriters, WriteCompactJsonInTheProtocolsKeyOrder) {
  EXPECT_EQ(error_response(nullptr, -32700, "Parse error: x\"y"),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: x\"y"}})");
  // The second argument is JSON text already and goes in as it stands; quoting it would turn the
  // result into a string.
  EXPECT_EQ(result_response(nlohmann::json("a"), R"({"status":"pending_approval"})"),
            R"({"jsonrpc":"2.0","id":"a","result":{"status":"pending_approval"}})");
  // A missing peer address is written as null, not left out.
  EXPECT_EQ(connection_request_payload("c1", std::nullopt), R"({"connection_id":"c1","peer_addr":null})");
  EXPECT_EQ(connection_request_payload("c1", "127.0.0.1:5"), R"({"connection_id":"c1","peer_addr":"127.0.0.1:5"})");
  EXPECT_EQ(connection_closed_payload("c1"), R"({"connection_id":"c1"})");
  // The members arrive in reverse, yet the payload lists jsonrpc, id, method, params, and within
  // params a comes before z.
  auto request = read_request(R"({"params":{"z":[],"a":1},"method":"tools/call","id":{"k":2},"jsonrpc":"2.0"})");
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(message_payload("c1", *request),
            R"({"connection_id":"c1","request":{"jsonrpc":"2.0","id":{"k":2},"method":"tools/call","params":{"a":1,"z":[]}}})");
}

}  // namespace
}  // namespace kavex::mcp
