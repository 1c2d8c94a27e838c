/*
 * Parses JSON text into a tree while counting open arrays and objects. The library's parser
 * reports each token to BoundedBuilder, which passes it on to the library's own tree builder. An
 * opening bracket goes through enter() first, and a false answer from there ends the parse.
 */
#include "core/json_reader.hpp"

namespace kavex::core {

namespace {

using Json = nlohmann::json;

// The library's own tree builder, with a level count in front of it.
class BoundedBuilder {
 public:
  // The false turns exceptions off in the tree builder, so a syntax error comes back as a false
  // result.
  BoundedBuilder(Json& root, std::size_t max_depth) : tree_(root, false), max_depth_(max_depth) {}

  bool null() { return tree_.null(); }
  bool boolean(bool value) { return tree_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return tree_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return tree_.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const std::string& text) { return tree_.number_float(value, text); }
  bool string(Json::string_t& value) { return tree_.string(value); }
  bool binary(Json::binary_t& value) { return tree_.binary(value); }
  bool key(Json::string_t& value) { return tree_.key(value); }
  bool start_object(std::size_t size) { return enter() && tree_.start_object(size); }
  // Leaving a level lowers the count, so siblings do not add up: [[],[]] reaches depth 2, not 3.
  bool end_object() { --depth_; return tree_.end_object(); }
  bool start_array(std::size_t size) { return enter() && tree_.start_array(size); }
  bool end_array() { --depth_; return tree_.end_array(); }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
    return tree_.parse_error(position, token, error);
  }

  bool too_deep() const { return too_deep_; }

 private:
  bool enter() {
    // With a bound of 2, the third bracket of "[[[" makes the count 3 and is refused before the
    // tree sees it.
    if (++depth_ <= max_depth_) return true;
    too_deep_ = true;
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Json> tree_;
  const std::size_t max_depth_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

Result<nlohmann::json, JsonFault> parse_json_bounded(std::string_view text, std::size_t max_depth) {
  Json value;
  BoundedBuilder builder(value, max_depth);
  // The last two arguments: strict, so text after the value is an error, and comments are not
  // skipped.
  const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true, false);
  // Asked first, because a refused level also makes the parse report failure and would pass for
  // Invalid.
  if (builder.too_deep()) return std::unexpected(JsonFault::TooDeep);
  if (!parsed) return std::unexpected(JsonFault::Invalid);
  return value;
}

}  // namespace kavex::core
