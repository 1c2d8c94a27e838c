// The request reader is a SAX handler rather than nlohmann's DOM: the DOM silently keeps the last
// of two equal keys, cannot say which member is missing, and would build any depth it is given.

#include "mcp/jsonrpc.hpp"

#include <vector>

#include <fmt/format.h>

#include "core/json_writer.hpp"

namespace kavex::mcp {
namespace {

using nlohmann::json;

// Builds one member's value (or only walks it, for members the request does not have).
class ValueBuilder {
 public:
  // With keep false, scalar, open and close do nothing, so take() hands back a null value.
  explicit ValueBuilder(bool keep) : keep_(keep) {}

  void scalar(json value) {
    if (keep_) place(std::move(value));
  }
  void open(json empty) {
    // The pointer to the value just stored becomes the innermost container, so whatever follows
    // goes into it until the matching close().
    if (keep_) stack_.push_back(place(std::move(empty)));
  }
  void close() {
    if (keep_) stack_.pop_back();
  }
  void key(std::string name) { key_ = std::move(name); }
  json take() { return std::move(root_); }

 private:
  // Pointers to open containers stay valid: only the innermost one grows.
  json* place(json value) {
    // No container is open, so this value is the whole result: a lone scalar or the outermost
    // bracket.
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(value));
      return &top.back();
    }
    json& slot = top[key_];  // a repeated key inside a free object: the last one stands
    slot = std::move(value);
    return &slot;
  }

  bool keep_;
  json root_;
  // Innermost container last. The pointers lead into root_, so take() belongs after the last
  // close().
  std::vector<json*> stack_;
  // One name is enough at any depth: the value follows its key at once, and place() uses the name
  // before another key can arrive.
  std::string key_;
};

// Accepts a request as an object with named members or as an array of jsonrpc, id, method and
// params in that order. Depth 0 is before the outer bracket, depth 1 is among the members, and
// anything deeper belongs to a compound member and goes to its ValueBuilder. A handler that
// returns false ends the parse, and finish() then turns the outcome into a request or an error.
class RequestReader : public nlohmann::json_sax<json> {
 public:
  bool null() override { return scalar(json(), "null"); }
  bool boolean(bool v) override { return scalar(json(v), "boolean"); }
  bool number_integer(number_integer_t v) override { return scalar(json(v), "number"); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(json(v), "number"); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(json(v), "number"); }
  bool string(string_t& v) override { return scalar(json(std::move(v)), "string"); }
  bool binary(binary_t&) override { return fail("invalid type: binary, expected a JSON value"); }

  bool start_object(std::size_t) override { return open(json::object(), "map", Shape::Object); }
  bool start_array(std::size_t) override { return open(json::array(), "sequence", Shape::Array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    // Inside a compound member a key is only data: a "method" within params must not select a
    // slot.
    if (member_) {
      member_->key(std::move(name));
      return true;
    }
    // A key of the request object itself.
    slot_ = Slot::Skip;
    if (name == "jsonrpc") slot_ = Slot::Jsonrpc;
    else if (name == "id") slot_ = Slot::Id;
    else if (name == "method") slot_ = Slot::Method;
    else if (name == "params") slot_ = Slot::Params;
    if (slot_ != Slot::Skip) {
      // Jsonrpc is bit 1, Id 2, Method 4 and Params 8, so an object with only jsonrpc and method
      // ends with seen_ at 5. Unknown keys are not recorded and may repeat.
      const auto bit = 1u << unsigned(slot_);
      if (seen_ & bit) return fail(fmt::format("duplicate field `{}`", name));
      seen_ |= bit;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    if (error_.empty()) {
      std::string_view what = e.what();
      if (what.starts_with('[')) {  // "[json.exception.parse_error.101] parse error at …"
        if (const auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
      }
      error_ = std::string(what);
    }
    return false;
  }

  // Call once, after the parse, as it moves the request out. An object may lack id or params, and
  // an array may lack params; these then keep the defaults of JsonRpcRequest. An array of two
  // elements leaves index_ at 2 and is refused; one that is too long was already refused in
  // begin_member().
  core::Result<JsonRpcRequest> finish(bool parsed) {
    if (!parsed || !error_.empty()) return core::fail(error_.empty() ? "invalid JSON" : error_);
    if (shape_ == Shape::Object) {
      if (!(seen_ & (1u << unsigned(Slot::Jsonrpc)))) return core::fail("missing field `jsonrpc`");
      if (!(seen_ & (1u << unsigned(Slot::Method)))) return core::fail("missing field `method`");
    } else if (index_ < 3) {
      return core::fail(fmt::format("invalid length {}, expected an array of 3 or 4 elements", index_));
    }
    return std::move(request_);
  }

 private:
  enum class Slot { Jsonrpc, Id, Method, Params, Skip };
  enum class Shape { None, Object, Array };

  bool fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
  }

  // The next value at depth 1 is a member of the request: which one.
  bool begin_member() {
    // In the object form key() has already chosen the slot. In the array form the position chooses
    // it; a fifth element finds index_ at 4 and is reported as length 5, however many more follow.
    if (shape_ == Shape::Array) {
      constexpr Slot kOrder[] = {Slot::Jsonrpc, Slot::Id, Slot::Method, Slot::Params};
      if (index_ >= 4) return fail(fmt::format("invalid length {}, expected an array of 3 or 4 elements", index_ + 1));
      slot_ = kOrder[index_++];
    }
    return true;
  }

  bool scalar(json value, std::string_view kind) {
    if (depth_ == 0) return fail(fmt::format("invalid type: {}, expected a request object or array", kind));
    // Must come before begin_member(), or nested values would count as members: in ["2.0", [7, 8],
    // "m"] the 7 and 8 go to the builder and "m" is still the third element.
    if (member_) {
      member_->scalar(std::move(value));
      return true;
    }
    if (!begin_member()) return false;
    switch (slot_) {
      case Slot::Jsonrpc:
      case Slot::Method:
        if (!value.is_string()) return fail(fmt::format("invalid type: {}, expected a string", kind));
        (slot_ == Slot::Jsonrpc ? request_.jsonrpc : request_.method) = value.get<std::string>();
        return true;
      case Slot::Id: request_.id = std::move(value); return true;
      case Slot::Params: request_.params = std::move(value); return true;
      case Slot::Skip: return true;
    }
    return true;
  }

  bool open(json empty, std::string_view kind, Shape shape) {
    // The outer bracket only fixes the form of the request; no builder is made for it.
    if (depth_ == 0) {
      shape_ = shape;
      depth_ = 1;
      return true;
    }
    // Tested before the increment, so the outer bracket counts as level 1 and depth_ never passes
    // the limit. Members that are skipped count too.
    if (depth_ >= kMaxRequestDepth) return fail(fmt::format("nesting deeper than {}", kMaxRequestDepth));
    ++depth_;
    if (!member_) {
      if (!begin_member()) return false;
      if (slot_ == Slot::Jsonrpc || slot_ == Slot::Method) {
        return fail(fmt::format("invalid type: {}, expected a string", kind));
      }
      // An unknown member gets a builder that keeps nothing, so its brackets are still matched
      // without storing its content.
      member_.emplace(slot_ == Slot::Id || slot_ == Slot::Params);
      member_depth_ = depth_;
    }
    member_->open(std::move(empty));
    return true;
  }

  bool close() {
    if (member_) {
      member_->close();
      // Compared before depth_ drops. For params {"a": [1]} the member opens at depth 2 and the
      // inner array at 3: the first close leaves the builder running, the second stores the value
      // and frees the builder for the next member.
      if (depth_ == member_depth_) {
        if (slot_ == Slot::Id) request_.id = member_->take();
        else if (slot_ == Slot::Params) request_.params = member_->take();
        member_.reset();
      }
    }
    --depth_;
    return true;
  }

  JsonRpcRequest request_;
  Shape shape_ = Shape::None;
  int depth_ = 0;
  Slot slot_ = Slot::Skip;
  unsigned seen_ = 0;     // object form: the members met, one bit per slot
  std::size_t index_ = 0;  // array form: the members met
  std::optional<ValueBuilder> member_;  // the compound member being read
  int member_depth_ = 0;
  std::string error_;
};

// Reads only the top-level "id" of an answer, building nothing else.
class AnswerIdReader : public nlohmann::json_sax<json> {
 public:
  bool null() override { return scalar(json()); }
  bool boolean(bool v) override { return scalar(json(v)); }
  bool number_integer(number_integer_t v) override { return scalar(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(json(v)); }
  bool string(string_t& v) override { return scalar(json(std::move(v))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    // Only a key at depth 1 counts. In {"result": {"id": 7}, "id": 3} the inner id is passed over
    // and 3 is found.
    if (id_) id_->key(std::move(name));
    else if (depth_ == 1) in_id_ = name == "id";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  // Reading stops at the id: an answer's id comes first, and the rest may be large.
  std::optional<json> take() { return object_ ? std::move(found_) : std::nullopt; }

 private:
  bool scalar(json value) {
    if (id_) {
      id_->scalar(std::move(value));
    } else if (depth_ == 1 && in_id_) {
      found_ = std::move(value);
      return false;
    }
    // A bare scalar at the top level is no answer object, so reading ends with nothing found.
    return depth_ > 0;
  }
  bool open(json empty) {
    if (depth_ == 0) object_ = empty.is_object();
    if (++depth_ > kMaxRequestDepth + 1) return false;  // no request id nests this deep
    if (!id_ && depth_ == 2 && in_id_) id_.emplace(true);
    if (id_) id_->open(std::move(empty));
    return true;
  }
  bool close() {
    if (id_) {
      id_->close();
      // Depth 2 is the id's own closing bracket; deeper ones only close containers within the id.
      if (depth_ == 2) {
        found_ = id_->take();
        return false;
      }
    }
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool object_ = false;
  bool in_id_ = false;
  std::optional<ValueBuilder> id_;
  std::optional<json> found_;
};

void write_id(core::JsonWriter& out, const json& id) {
  out.key("id");
  out.raw(compact(id));
}

}  // namespace

core::Result<JsonRpcRequest> read_request(std::string_view text) {
  RequestReader reader;
  // Text after the request's closing bracket also fails the parse, as sax_parse is strict by
  // default.
  const bool parsed = json::sax_parse(text, &reader);
  return reader.finish(parsed);
}

std::optional<nlohmann::json> answer_id(std::string_view text) {
  AnswerIdReader reader;
  // The result is ignored because the reader returns false on finding the id as well as on bad
  // input. No id gives nullopt, while an id of null gives a value holding null;
  // send_mcp_response() tests for both.
  json::sax_parse(text, &reader);
  return reader.take();
}

// One line, with non-ASCII text left unescaped. Invalid UTF-8 is replaced, where the default
// handler would throw.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string error_response(const json& id, std::int32_t code, std::string_view message) {
  core::JsonWriter out;
  out.begin_object().field("jsonrpc", "2.0");
  write_id(out, id);
  out.key("error").begin_object().field("code", code).field("message", message).end_object();
  out.end_object();
  return out.take();
}

// result_json goes in unchanged, so it must be one complete JSON value.
std::string result_response(const json& id, std::string_view result_json) {
  core::JsonWriter out;
  out.begin_object().field("jsonrpc", "2.0");
  write_id(out, id);
  out.key("result").raw(result_json);
  out.end_object();
  return out.take();
}

std::string connection_request_payload(std::string_view connection_id, const std::optional<std::string>& peer_addr) {
  core::JsonWriter out;
  out.begin_object().field("connection_id", connection_id).field("peer_addr", peer_addr).end_object();
  return out.take();
}

// The request is rebuilt from its parsed fields: one that came as an array leaves as an object,
// and unknown members are gone.
std::string message_payload(std::string_view connection_id, const JsonRpcRequest& request) {
  core::JsonWriter out;
  out.begin_object().field("connection_id", connection_id);
  out.key("request").begin_object().field("jsonrpc", request.jsonrpc);
  write_id(out, request.id);
  out.field("method", request.method);
  out.key("params").raw(compact(request.params));
  out.end_object().end_object();
  return out.take();
}

std::string connection_closed_payload(std::string_view connection_id) {
  core::JsonWriter out;
  out.begin_object().field("connection_id", connection_id).end_object();
  return out.take();
}

}  // namespace kavex::mcp
