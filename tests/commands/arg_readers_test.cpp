// Readers of command arguments: every rejection compared whole, both the object and the array
// form, and records written by the native side read back unchanged.

#include "commands/arg_readers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kavex::commands {
namespace {

using database::OntologyLayout;

// Turns fixture text into a Json value for the readers. Exceptions are switched off, so malformed
// text comes back as a discarded value instead of throwing, and the check below names the fixture
// at fault. That check does not end the test: the discarded value is still returned and the reader
// still runs on it, so with a broken fixture a second, misleading failure may follow the first
// one.
Json parse(std::string_view text) {
  Json value = Json::parse(text, nullptr, false);
  EXPECT_FALSE(value.is_discarded()) << "fixture is not JSON: " << text;
  return value;
}

// The reason a reader gives for a JSON text, or "<read>" when it accepts the value.
template <auto Reader>
std::string reason_of(std::string_view text) {
  // The reader is a template argument, not a parameter, because readers return different result
  // types. Each instantiation has the plain signature string_view to string, which lets readers of
  // text, flags and whole records stand together in one table.
  auto read = Reader(parse(text));
  return read ? std::string("<read>") : read.error();
}

// The value a reader accepted; a refusal fails the test with its reason.
template <class T>
T ok(const ArgResult<T>& read) {
  // The streamed error() is evaluated only when the check fails, so it is not called on a result
  // that holds a value.
  EXPECT_TRUE(read.has_value()) << read.error();
  // After a refusal the caller still gets a default T, so the test runs on to its later checks. A
  // refused flag would give false here and could match an expected false, but the failed check
  // above has already marked the test.
  return read.value_or(T{});
}

using ReasonFn = std::string (*)(std::string_view);

// One row of a table: which reader to run, on what JSON text, and the exact string it must give.
// The two views do not own their text, so rows are built from string literals, which outlive the
// call.
struct ReasonCase {
  ReasonFn reader;
  std::string_view json;
  std::string_view reason;  // "<read>" when the value is accepted
};

// Runs the rows in order and compares whole strings, so a change of wording fails as surely as a
// change of verdict. A failing row does not stop the rows after it.
void expect_reasons(std::initializer_list<ReasonCase> cases) {
  for (const auto& c : cases) {
    // Adds the JSON text to a failure message, since the line reported is the same for all rows.
    // The trace ends with the iteration.
    SCOPED_TRACE(c.json);
    EXPECT_EQ(c.reader(c.json), c.reason);
  }
}

// A base object with one key replaced or, when `value` is empty, removed.
struct Patch {
  // May name a key that the base lacks: a non-empty value then adds it, which is how unknown keys
  // and left-out optional ones are tried.
  std::string_view key;
  // JSON text, not a bare string: `10` is the integer and `"10"` with its own quotes is a string.
  // An empty JSON string is written as two quote characters, so it is not mistaken for the empty
  // view that asks for removal.
  std::string_view value;
  // The full refusal text, or "<read>" when the patched object must still be accepted.
  std::string_view reason;
};

// Tries one change at a time on an object that the reader otherwise accepts, so the reason given
// can come only from that change. It takes parsed JSON, not text, so a base may also be a record
// written by `database::to_json`.
template <auto Reader>
void expect_patched_reasons(const Json& base, std::initializer_list<Patch> patches) {
  for (const auto& p : patches) {
    SCOPED_TRACE(::testing::Message() << p.key << " = " << p.value);
    // A fresh copy for each patch keeps changes from piling up; otherwise the first removed key
    // would spoil the rows after it.
    Json patched = base;
    // Erasing by key does nothing when the key is absent, so a misspelt key in a removal row would
    // leave the base intact and show up as "<read>" in place of the expected missing field.
    if (p.value.empty()) patched.erase(std::string(p.key));
    else patched[std::string(p.key)] = parse(p.value);
    // Accepted results are mapped to the same "<read>" marker that `reason_of` uses, so both kinds
    // of table read alike.
    auto read = Reader(patched);
    EXPECT_EQ(read ? std::string("<read>") : read.error(), p.reason);
  }
}

TEST(DescribeFound, NamesEachKindOfValue) {
  static constexpr struct { std::string_view json, found; } kCases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"1", "integer `1`"},
      {"-1", "integer `-1`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"1.5", "floating point `1.5`"},
      {"2.0", "floating point `2.0`"},
      {"-0.0", "floating point `-0.0`"},
      {"1e300", "floating point `1e300`"},
      {"1e16", "floating point `1e16`"},
      {"1e15", "floating point `1000000000000000.0`"},
      {"123456.789", "floating point `123456.789`"},
      {"0.1", "floating point `0.1`"},
      {"0.00001", "floating point `0.00001`"},
      {"1.5e-7", "floating point `1.5e-7`"},
      {"-2.5e-300", "floating point `-2.5e-300`"},
      // Beyond 64 bits an integer is parsed as a float, and named as one.
      {"18446744073709551616", "floating point `1.8446744073709552e19`"},
      {R"("a")", R"(string "a")"},
      {R"("")", R"(string "")"},
      {R"("é ✓")", R"(string "é ✓")"},
      {R"("say \"hi\"\\\n\t\u0001")", R"(string "say \"hi\"\\\n\t\u{1}")"},
      {R"("~\u007f\r\u0000")", R"(string "~\u{7f}\r\0")"},
      {"[]", "sequence"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  // The text goes through `parse` first, so these rows also depend on how the JSON library sorts
  // numbers into unsigned, signed and floating point. The check after the loop covers a value that
  // was not parsed.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(describe_found(parse(c.json)), c.found);
  }
  // A value built in code holds a non-negative integer as signed; it is named the same.
  EXPECT_EQ(describe_found(Json(std::int64_t{7})), "integer `7`");
}

// Separates two refusals. A value of the wrong kind is an "invalid type"; an integer of the right
// kind but out of range is an "invalid value". So 2147483647 is read as i32, 2147483648 is an
// invalid value, and 2.0 is an invalid type although it is whole. No reader converts between
// kinds: 1 is not a flag and "10" is not a number.
TEST(SimpleReaders, RejectWrongTypesAndRanges) {
  // Lists stop at their first bad element: in ["a", 1, null] the reason names the 1, and the null
  // behind it is not reached. The optional readers differ from the plain ones in accepting null,
  // but name the same expected type when they refuse.
  expect_reasons({
      {reason_of<read_text>, "null", "invalid type: null, expected a string"},
      {reason_of<read_text>, "5", "invalid type: integer `5`, expected a string"},
      {reason_of<read_text>, "[]", "invalid type: sequence, expected a string"},
      {reason_of<read_text>, R"("")", "<read>"},
      {reason_of<read_optional_text>, "5.5", "invalid type: floating point `5.5`, expected a string"},
      {reason_of<read_optional_text>, "false", "invalid type: boolean `false`, expected a string"},
      {reason_of<read_optional_text>, "null", "<read>"},
      {reason_of<read_number>, R"("10")", R"(invalid type: string "10", expected f64)"},
      {reason_of<read_number>, "null", "invalid type: null, expected f64"},
      {reason_of<read_number>, "true", "invalid type: boolean `true`, expected f64"},
      {reason_of<read_flag>, "1", "invalid type: integer `1`, expected a boolean"},
      {reason_of<read_flag>, "0", "invalid type: integer `0`, expected a boolean"},
      {reason_of<read_flag>, R"("true")", R"(invalid type: string "true", expected a boolean)"},
      {reason_of<read_flag>, "null", "invalid type: null, expected a boolean"},
      {reason_of<read_optional_flag>, "1", "invalid type: integer `1`, expected a boolean"},
      {reason_of<read_optional_flag>, "null", "<read>"},
      {reason_of<read_optional_i32>, "2.5", "invalid type: floating point `2.5`, expected i32"},
      {reason_of<read_optional_i32>, "2.0", "invalid type: floating point `2.0`, expected i32"},
      {reason_of<read_optional_i32>, "3000000000",
       "invalid value: integer `3000000000`, expected i32"},
      {reason_of<read_optional_i32>, "2147483648",
       "invalid value: integer `2147483648`, expected i32"},
      {reason_of<read_optional_i32>, "-2147483649",
       "invalid value: integer `-2147483649`, expected i32"},
      {reason_of<read_optional_i32>, R"("1")", R"(invalid type: string "1", expected i32)"},
      {reason_of<read_optional_i32>, "2147483647", "<read>"},
      {reason_of<read_optional_i32>, "-2147483648", "<read>"},
      {reason_of<read_text_list>, R"("a")", R"(invalid type: string "a", expected a sequence)"},
      {reason_of<read_text_list>, "null", "invalid type: null, expected a sequence"},
      {reason_of<read_text_list>, R"({"a":"b"})", "invalid type: map, expected a sequence"},
      {reason_of<read_text_list>, R"(["a", 1, null])", "invalid type: integer `1`, expected a string"},
      {reason_of<read_text_list>, R"(["a", null])", "invalid type: null, expected a string"},
      {reason_of<read_byte_list>, "[0, 255, 256]", "invalid value: integer `256`, expected u8"},
      {reason_of<read_byte_list>, "[-1]", "invalid value: integer `-1`, expected u8"},
      {reason_of<read_byte_list>, "[1.0]", "invalid type: floating point `1.0`, expected u8"},
      {reason_of<read_byte_list>, R"(["1"])", R"(invalid type: string "1", expected u8)"},
      {reason_of<read_byte_list>, "null", "invalid type: null, expected a sequence"},
      {reason_of<read_byte_list>, R"("AQI=")", R"(invalid type: string "AQI=", expected a sequence)"},
  });
}

// The other half of the test above: acceptance alone does not show that the value survived. Text
// must come back with its spaces and capitals.
TEST(SimpleReaders, HoldTheValuesSent) {
  EXPECT_EQ(ok(read_text(parse(R"("  Mixed Case ")"))), "  Mixed Case ");
  // Null and the empty string must stay apart: null reads as none, while "" reads as a value that
  // is present and empty. Mixing them up would lose the difference between an unset field and a
  // cleared one.
  EXPECT_EQ(ok(read_optional_text(parse("null"))), std::nullopt);
  EXPECT_EQ(ok(read_optional_text(parse(R"("")"))), std::optional<std::string>(""));
  EXPECT_EQ(ok(read_flag(parse("false"))), false);
  EXPECT_EQ(ok(read_flag(parse("true"))), true);
  EXPECT_EQ(ok(read_optional_flag(parse("true"))), std::optional<bool>(true));
  EXPECT_EQ(ok(read_optional_flag(parse("null"))), std::nullopt);
  // Whole JSON numbers are accepted where a float is wanted, although the reverse is refused for
  // i32.
  EXPECT_EQ(ok(read_number(parse("10"))), 10.0);
  EXPECT_EQ(ok(read_number(parse("-3"))), -3.0);
  EXPECT_EQ(ok(read_number(parse("0.25"))), 0.25);
  // The largest unsigned 64-bit integer has no exact double. The reader's conversion and the
  // literal both round to 18446744073709551616, so the comparison is exact although the number
  // sent is not kept digit for digit.
  EXPECT_EQ(ok(read_number(parse("18446744073709551615"))), 18446744073709551615.0);
  // The lowest i32 is written as a subtraction because 2147483648 does not fit an int: the plain
  // literal would take a wider type before the minus sign applied.
  EXPECT_EQ(ok(read_optional_i32(parse("-2147483648"))),
            std::optional<std::int32_t>(-2147483647 - 1));
  EXPECT_EQ(ok(read_optional_i32(parse("7"))), std::optional<std::int32_t>(7));
  EXPECT_EQ(ok(read_optional_i32(parse("null"))), std::nullopt);
  // Order, the repeated "b" and the empty string are all kept, so the list is neither sorted nor
  // reduced to a set.
  EXPECT_EQ(ok(read_text_list(parse(R"(["b", "a", "b", ""])"))),
            (std::vector<std::string>{"b", "a", "b", ""}));
  EXPECT_EQ(ok(read_text_list(parse("[]"))), std::vector<std::string>{});
  EXPECT_EQ(ok(read_byte_list(parse("[0, 1, 255]"))), (std::vector<std::uint8_t>{0, 1, 255}));
}

// ---- structured inputs ----

TEST(CreateNodeInput, ReadsWithOnlyTheRequiredKeysAndTheOthersNoneOrNull) {
  // The members not named here take the struct's own initial values, so this one object is the
  // expected result both when the keys are absent and when they are null.
  const database::CreateNodeInput expected{.title = "Note", .canvas_x = 1.5, .canvas_y = -2.0};
  // Comparing the whole result with a plain value also demands acceptance, so no separate check is
  // needed. The integer -2 in the text must equal the double -2.0 expected.
  EXPECT_EQ(read_create_node_input(parse(R"({"title":"Note","canvas_x":1.5,"canvas_y":-2})")),
            expected);
  EXPECT_EQ(read_create_node_input(parse(R"({"title":"Note","canvas_x":1.5,"canvas_y":-2,
      "file_path":null,"markdown_content":null,"node_type":null,"width":null,"height":null,
      "tags":null,"workspace_id":null,"color_theme":null})")),
            expected);
}

// Keys are matched by exact case: "Title" with the value 5 is an unknown key and neither replaces
// the title nor is refused for its type. Unknown keys may hold nested values of whatever shape, as
// "isNew" does.
TEST(CreateNodeInput, ReadsEveryFieldAndSkipsUnknownKeys) {
  const auto read = read_create_node_input(parse(R"({
      "title":"","file_path":"a.md","markdown_content":"# A","node_type":"note",
      "canvas_x":10,"canvas_y":20.5,"width":200,"height":null,"tags":["b","a"],
      "workspace_id":"w","color_theme":"blue","Title":5,"isNew":{"x":[1]},"id":null})"));
  // A fatal check, because the result is dereferenced below and must hold a value by then.
  ASSERT_TRUE(read) << read.error();
  const database::CreateNodeInput expected{.title = "",
                                           .file_path = "a.md",
                                           .markdown_content = "# A",
                                           .node_type = "note",
                                           .canvas_x = 10.0,
                                           .canvas_y = 20.5,
                                           .width = 200.0,
                                           .height = std::nullopt,
                                           .tags = std::vector<std::string>{"b", "a"},
                                           .workspace_id = "w",
                                           .color_theme = "blue"};
  EXPECT_EQ(*read, expected);

  // An empty list and no list are different values for the tags, so the reader must not fold the
  // first into the second.
  const auto empty_tags =
      read_create_node_input(parse(R"({"title":"t","canvas_x":0,"canvas_y":0,"tags":[]})"));
  ASSERT_TRUE(empty_tags) << empty_tags.error();
  EXPECT_EQ(empty_tags->tags, std::vector<std::string>{});  // an empty list, not none
}

// Two orders decide which fault is named when there are several. Values are checked in the sorted
// key order in which the Json object is walked; missing fields are looked for afterwards, in the
// struct's own order. So "{}" names title, although canvas_x sorts before it, while two bad values
// under those keys name the one at canvas_x.
TEST(CreateNodeInput, RejectsWithTheFirstFaultInKeyOrderThenTheFirstMissingField) {
  // Holds every key, with null for the optional ones, so that each patch brings in a single change
  // and no missing field can mask it.
  const Json full = parse(R"({"title":"t","file_path":null,"markdown_content":null,
      "node_type":null,"canvas_x":1,"canvas_y":2,"width":null,"height":null,"tags":null,
      "workspace_id":null,"color_theme":null})");
  expect_patched_reasons<read_create_node_input>(full, {
      {"canvas_y", "", "missing field `canvas_y`"},
      {"title", "", "missing field `title`"},
      {"canvas_x", R"("10")", R"(invalid type: string "10", expected f64)"},
      {"width", R"("200")", R"(invalid type: string "200", expected f64)"},
      {"width", "null", "<read>"},
      {"tags", R"("a,b")", R"(invalid type: string "a,b", expected a sequence)"},
      {"tags", "[1]", "invalid type: integer `1`, expected a string"},
      {"tags", R"(["a",null])", "invalid type: null, expected a string"},
      {"title", "null", "invalid type: null, expected a string"},
      {"title", R"("")", "<read>"},
      {"file_path", "7", "invalid type: integer `7`, expected a string"},
      {"color_theme", "{}", "invalid type: map, expected a string"},
  });
  // These rows hold more than one fault, or are not objects at all. A value that is neither object
  // nor array is refused by naming the struct it should have been.
  expect_reasons({
      {reason_of<read_create_node_input>, "{}", "missing field `title`"},
      // canvas_x sorts before title, so the bad value there is met first.
      {reason_of<read_create_node_input>, R"({"title":5,"canvas_x":"a","canvas_y":0})",
       R"(invalid type: string "a", expected f64)"},
      // A bad value is reported before an absent required key.
      {reason_of<read_create_node_input>, R"({"canvas_x":"a"})",
       R"(invalid type: string "a", expected f64)"},
      {reason_of<read_create_node_input>, R"({"Title":"t","canvas_x":1,"canvas_y":2})",
       "missing field `title`"},
      {reason_of<read_create_node_input>, R"("t")",
       R"(invalid type: string "t", expected struct CreateNodeInput)"},
      {reason_of<read_create_node_input>, "null", "invalid type: null, expected struct CreateNodeInput"},
      {reason_of<read_create_node_input>, "3", "invalid type: integer `3`, expected struct CreateNodeInput"},
  });
}

// The JSON parser keeps the last value under a repeated key, so the reader never meets the earlier
// ones. Here "bad" would be refused as a canvas_x, but 4 has replaced it before reading starts.
TEST(CreateNodeInput, RepeatedKeyReadsAsTheValueWrittenLast) {
  const auto read = read_create_node_input(
      parse(R"({"title":"first","canvas_x":"bad","canvas_y":0,"canvas_x":4,"title":"last"})"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->title, "last");
  EXPECT_EQ(read->canvas_x, 4.0);
}

// An array is read by position in the struct's order: title, file_path, markdown_content,
// node_type, canvas_x, canvas_y, width, height, tags, workspace_id, color_theme. Reordering those
// fields would change the meaning of arrays already being sent.
TEST(CreateNodeInput, ReadsThePositionalForm) {
  const auto read = read_create_node_input(
      parse(R"(["t", null, "body", null, 1, 2, 3.5, null, ["x"], null, "red"])"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (database::CreateNodeInput{.title = "t",
                                              .markdown_content = "body",
                                              .canvas_x = 1,
                                              .canvas_y = 2,
                                              .width = 3.5,
                                              .tags = std::vector<std::string>{"x"},
                                              .color_theme = "red"}));
  // An optional field may be null in an array but its place may not be left off: ten elements are
  // refused although the eleventh could be none. In the last row the array is too short as well,
  // but the string in the fifth place is met first and gives the reason.
  expect_reasons({
      {reason_of<read_create_node_input>, R"(["t", null, null, null, 1, 2, null, null, null, null])",
       "invalid length 10, expected struct CreateNodeInput with 11 elements"},
      {reason_of<read_create_node_input>, "[]",
       "invalid length 0, expected struct CreateNodeInput with 11 elements"},
      {reason_of<read_create_node_input>,
       R"(["t", null, null, null, 1, 2, null, null, null, null, null, 0])",
       "invalid length 12, expected fewer elements in array"},
      {reason_of<read_create_node_input>, R"(["t", null, null, null, "1"])",
       R"(invalid type: string "1", expected f64)"},
  });
}

// The order by position is source_node_id, target_node_id, label, link_type, color, storyline_id,
// directed. In the object form, the absent optional keys and the null `directed` all read as the
// struct's initial values, while the empty label is kept as a value.
TEST(CreateEdgeInput, ReadsAndRejects) {
  const auto read = read_create_edge_input(
      parse(R"({"source_node_id":"a","target_node_id":"b","label":"","directed":null})"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (database::CreateEdgeInput{.source_node_id = "a", .target_node_id = "b",
                                              .label = ""}));
  const auto positional =
      read_create_edge_input(parse(R"(["a", "b", null, "supports", "#fff", "s", true])"));
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(*positional, (database::CreateEdgeInput{.source_node_id = "a",
                                                    .target_node_id = "b",
                                                    .link_type = "supports",
                                                    .color = "#fff",
                                                    .storyline_id = "s",
                                                    .directed = true}));
  // `directed` is optional but not loose: null is accepted, yet neither 1 nor the string "true"
  // stands for the boolean.
  expect_reasons({
      {reason_of<read_create_edge_input>, R"({"source_node_id":"a","target_node_id":"b","directed":1})",
       "invalid type: integer `1`, expected a boolean"},
      {reason_of<read_create_edge_input>,
       R"({"source_node_id":"a","target_node_id":"b","directed":"true"})",
       R"(invalid type: string "true", expected a boolean)"},
      {reason_of<read_create_edge_input>, R"({"target_node_id":"b"})",
       "missing field `source_node_id`"},
      {reason_of<read_create_edge_input>, R"({"source_node_id":"a"})",
       "missing field `target_node_id`"},
      {reason_of<read_create_edge_input>, R"(["a", "b", null, null, null, null])",
       "invalid length 6, expected struct CreateEdgeInput with 7 elements"},
      {reason_of<read_create_edge_input>, "[]",
       "invalid length 0, expected struct CreateEdgeInput with 7 elements"},
      {reason_of<read_create_edge_input>, "true",
       "invalid type: boolean `true`, expected struct CreateEdgeInput"},
  });
}

// The last of the three places is the color, which may be null but must be there. An empty name is
// accepted, since the reader judges types and presence and not content.
TEST(CreateWorkspaceInput, ReadsThePositionalFormAndRejectsItsLengths) {
  const auto read = read_create_workspace_input(parse(R"(["w-1", "Work", null])"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (database::CreateWorkspaceInput{.id = "w-1", .name = "Work"}));
  expect_reasons({
      {reason_of<read_create_workspace_input>, R"({"id":"w","name":"","color":null})", "<read>"},
      {reason_of<read_create_workspace_input>, R"({"name":"n"})", "missing field `id`"},
      {reason_of<read_create_workspace_input>, R"({"id":"w"})", "missing field `name`"},
      {reason_of<read_create_workspace_input>, R"(["w-1", "Work"])",
       "invalid length 2, expected struct CreateWorkspaceInput with 3 elements"},
      {reason_of<read_create_workspace_input>, R"(["w-1", "Work", null, "x"])",
       "invalid length 4, expected fewer elements in array"},
      // A bad element is met before the length is judged, whatever the length.
      {reason_of<read_create_workspace_input>, "[1]", "invalid type: integer `1`, expected a string"},
      {reason_of<read_create_workspace_input>, R"([1, "Work", null])",
       "invalid type: integer `1`, expected a string"},
      {reason_of<read_create_workspace_input>, R"([1, "Work", null, "x", "y"])",
       "invalid type: integer `1`, expected a string"},
      {reason_of<read_create_workspace_input>, R"(["w", "n", 5, "x"])",
       "invalid type: integer `5`, expected a string"},
  });
}

// The order by position is title, description, color, workspace_id. The "d" and the "w" sit on
// either side of a null so that a shift by one place would land a value in the wrong field and
// fail the comparison.
TEST(CreateStorylineInput, ReadsAndRejects) {
  const auto read = read_create_storyline_input(parse(R"({"title":"Arc","color":"#123"})"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (database::CreateStorylineInput{.title = "Arc", .color = "#123"}));
  const auto positional = read_create_storyline_input(parse(R"(["Arc", "d", null, "w"])"));
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(*positional, (database::CreateStorylineInput{.title = "Arc", .description = "d",
                                                         .workspace_id = "w"}));
  // In "[[]]" the outer array is taken as the positional form and the inner one as its title, so
  // the reason speaks of a sequence where a string belongs and not of the length 1.
  expect_reasons({
      {reason_of<read_create_storyline_input>, R"({"description":"d"})", "missing field `title`"},
      {reason_of<read_create_storyline_input>, R"({"title":"a","workspace_id":1})",
       "invalid type: integer `1`, expected a string"},
      {reason_of<read_create_storyline_input>, R"(["Arc", null, null])",
       "invalid length 3, expected struct CreateStorylineInput with 4 elements"},
      {reason_of<read_create_storyline_input>, "[[]]", "invalid type: sequence, expected a string"},
  });
}

// Every field of these two inputs is text, so swapped places would pass the type checks unnoticed.
// Distinct values in each place are what reveal a wrong order: creation reads display_name before
// yaml_content, the update reads them the other way round.
TEST(ThemeInputs, ReadInTheirOwnFieldOrders) {
  const auto created =
      read_create_theme_input(parse(R"(["ocean", "Ocean", "name: ocean\n", null])"));
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->name, "ocean");
  EXPECT_EQ(created->display_name, "Ocean");
  EXPECT_EQ(created->yaml_content, "name: ocean\n");
  EXPECT_EQ(created->workspace_id, std::nullopt);
  // The update's positional order is id, yaml_content, display_name.
  const auto updated = read_update_theme_input(parse(R"(["t-1", "yaml", "Shown"])"));
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(updated->id, "t-1");
  EXPECT_EQ(updated->yaml_content, "yaml");
  EXPECT_EQ(updated->display_name, "Shown");
  const auto by_keys = read_create_theme_input(
      parse(R"({"name":"n","display_name":"d","yaml_content":"y","workspace_id":"w"})"));
  ASSERT_TRUE(by_keys) << by_keys.error();
  EXPECT_EQ(by_keys->workspace_id, std::optional<std::string>("w"));
  // Each row leaves out one more field from the end or the middle, which shows that a missing
  // field is named even when the ones around it are present.
  expect_reasons({
      {reason_of<read_update_theme_input>, "{}", "missing field `id`"},
      {reason_of<read_update_theme_input>, R"({"id":"t","display_name":"d"})",
       "missing field `yaml_content`"},
      {reason_of<read_update_theme_input>, R"({"id":"t","yaml_content":"y"})",
       "missing field `display_name`"},
      {reason_of<read_update_theme_input>, R"(["t", "y"])",
       "invalid length 2, expected struct UpdateThemeInput with 3 elements"},
      {reason_of<read_update_theme_input>, "null", "invalid type: null, expected struct UpdateThemeInput"},
      {reason_of<read_create_theme_input>, "{}", "missing field `name`"},
      {reason_of<read_create_theme_input>, R"({"name":"n","yaml_content":"y"})",
       "missing field `display_name`"},
      {reason_of<read_create_theme_input>, R"({"name":"n","display_name":"d"})",
       "missing field `yaml_content`"},
      {reason_of<read_create_theme_input>, R"(["n", "d", "y"])",
       "invalid length 3, expected struct CreateThemeInput with 4 elements"},
      {reason_of<read_create_theme_input>, "[]",
       "invalid length 0, expected struct CreateThemeInput with 4 elements"},
      {reason_of<read_create_theme_input>, R"("x")",
       R"(invalid type: string "x", expected struct CreateThemeInput)"},
  });
}

// For the two flags and the layout, leaving out a key and sending null are not the same: an absent
// key takes the default, a null is refused. Only filePath must be present.
TEST(ImportOntologyInput, TakesItsDefaultsOnlyWhenAKeyIsLeftOut) {
  // The struct's own initial values serve as the expected defaults. The four checks after the
  // comparison pin them down one by one, because a changed initial value could alter both sides of
  // the comparison together and go unnoticed.
  const database::ImportOntologyInput defaults{.file_path = "o.ttl"};
  EXPECT_EQ(read_import_ontology_input(parse(R"({"filePath":"o.ttl"})")), defaults);
  EXPECT_EQ(defaults.workspace_id, std::nullopt);
  EXPECT_TRUE(defaults.create_class_nodes);
  EXPECT_FALSE(defaults.create_individual_nodes);
  EXPECT_EQ(defaults.layout, OntologyLayout::Grid);

  // Each value here differs from its default, so a field that the reader skipped would show up as
  // a mismatch.
  EXPECT_EQ(read_import_ontology_input(parse(R"({"filePath":"o.ttl","workspaceId":"w",
                "createClassNodes":false,"createIndividualNodes":true,"layout":"hierarchical"})")),
            (database::ImportOntologyInput{.file_path = "o.ttl",
                                           .workspace_id = "w",
                                           .create_class_nodes = false,
                                           .create_individual_nodes = true,
                                           .layout = OntologyLayout::Hierarchical}));
  // The layout may also come as an object whose single key is the name and whose value is null.
  EXPECT_EQ(read_import_ontology_input(parse(R"({"filePath":"o.ttl","layout":{"hierarchical":null}})"))
                ->layout,
            OntologyLayout::Hierarchical);

  // The null workspaceId is accepted because that field is optional in itself. The flags and the
  // layout merely have defaults, so null is a wrong type for them.
  expect_reasons({
      {reason_of<read_import_ontology_input>, R"({"filePath":"o","createClassNodes":null})",
       "invalid type: null, expected a boolean"},
      {reason_of<read_import_ontology_input>, R"({"filePath":"o","createIndividualNodes":null})",
       "invalid type: null, expected a boolean"},
      {reason_of<read_import_ontology_input>, R"({"filePath":"o","layout":null})",
       "invalid type: null, expected string or map"},
      {reason_of<read_import_ontology_input>, R"({"filePath":"o","layout":"Grid"})",
       "unknown variant `Grid`, expected `grid` or `hierarchical`"},
      {reason_of<read_import_ontology_input>, R"({"filePath":"o","workspaceId":null})", "<read>"},
      // Keys are camelCase here: the snake_case spelling is an unknown key.
      {reason_of<read_import_ontology_input>, R"({"file_path":"o"})", "missing field `filePath`"},
      {reason_of<read_import_ontology_input>, "{}", "missing field `filePath`"},
      {reason_of<read_import_ontology_input>, "1",
       "invalid type: integer `1`, expected struct ImportOntologyInput"},
  });
}

// Unlike the other inputs, this one accepts a short array, since its last three fields have
// defaults. The first two places are still needed: workspaceId may be null but not left off. So
// two to five elements are accepted.
TEST(ImportOntologyInput, PositionalFormMayLeaveOffItsDefaultedTail) {
  EXPECT_EQ(read_import_ontology_input(parse(R"(["o.ttl", null])")),
            (database::ImportOntologyInput{.file_path = "o.ttl"}));
  EXPECT_EQ(read_import_ontology_input(parse(R"(["o.ttl", "w", false])")),
            (database::ImportOntologyInput{.file_path = "o.ttl", .workspace_id = "w",
                                           .create_class_nodes = false}));
  EXPECT_EQ(read_import_ontology_input(parse(R"(["o.ttl", null, true, true])")),
            (database::ImportOntologyInput{.file_path = "o.ttl", .create_individual_nodes = true}));
  EXPECT_EQ(read_import_ontology_input(parse(R"(["o.ttl", null, true, false, {"hierarchical":null}])")),
            (database::ImportOntologyInput{.file_path = "o.ttl",
                                           .layout = OntologyLayout::Hierarchical}));
  // One element is too few, and the message still speaks of 5 elements, the full count, although
  // two would do. A null in a defaulted place is refused just as in the object form; to take a
  // default, the array has to end before that place.
  expect_reasons({
      {reason_of<read_import_ontology_input>, R"(["o.ttl"])",
       "invalid length 1, expected struct ImportOntologyInput with 5 elements"},
      {reason_of<read_import_ontology_input>, "[]",
       "invalid length 0, expected struct ImportOntologyInput with 5 elements"},
      {reason_of<read_import_ontology_input>, R"(["o.ttl", null, true, false, "grid", 0])",
       "invalid length 6, expected fewer elements in array"},
      {reason_of<read_import_ontology_input>, R"(["o.ttl", null, null])",
       "invalid type: null, expected a boolean"},
      {reason_of<read_import_ontology_input>, R"(["o.ttl", null, true, false, null])",
       "invalid type: null, expected string or map"},
      {reason_of<read_import_ontology_input>, "[5]", "invalid type: integer `5`, expected a string"},
  });
}

// Headers are read as a map of names to text, and an empty header value is kept. The unknown key
// "extra" is skipped, whatever it holds.
TEST(HttpRequestInput, ReadsHeadersAndTimeout) {
  const auto read = read_http_request_input(parse(R"({"url":"https://example.org","method":"GET",
      "headers":{"Accept":"text/html","X-Empty":""},"timeout_ms":60000,"extra":[1]})"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (database::HttpRequestInput{
                       .url = "https://example.org",
                       .method = "GET",
                       .headers = {{"Accept", "text/html"}, {"X-Empty", ""}},
                       .timeout_ms = 60000}));
  // The order by position is url, method, headers, body, timeout_ms. The reader checks that the
  // method is text and leaves its content unjudged, so "not a method" is accepted here.
  const auto positional =
      read_http_request_input(parse(R"(["u", "not a method", {}, "body", null])"));
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(*positional, (database::HttpRequestInput{.url = "u", .method = "not a method",
                                                     .body = "body"}));

  // Leaves out body and timeout_ms on purpose: both are optional, and the patches that name them
  // add the key instead of replacing it.
  const Json base = parse(R"({"url":"u","method":"POST","headers":{}})");
  // The timeout covers the whole unsigned 64-bit range. One above the top is refused as an invalid
  // type, not an invalid value, because the parser has already turned it into a float; -1 stays an
  // integer and is refused for its range. Among headers {"A":"x","B":null}, the first passes and
  // the second gives the reason.
  expect_patched_reasons<read_http_request_input>(base, {
      {"headers", "{}", "<read>"},
      {"headers", "null", "invalid type: null, expected a map"},
      {"headers", R"([["Accept","x"]])", "invalid type: sequence, expected a map"},
      {"headers", R"({"Accept":1})", "invalid type: integer `1`, expected a string"},
      {"headers", R"({"A":"x","B":null})", "invalid type: null, expected a string"},
      {"headers", "", "missing field `headers`"},
      {"method", "", "missing field `method`"},
      {"timeout_ms", "0", "<read>"},
      {"timeout_ms", "null", "<read>"},
      {"timeout_ms", "18446744073709551615", "<read>"},
      {"timeout_ms", "-1", "invalid value: integer `-1`, expected u64"},
      {"timeout_ms", "1.5", "invalid type: floating point `1.5`, expected u64"},
      {"timeout_ms", "60000.0", "invalid type: floating point `60000.0`, expected u64"},
      {"timeout_ms", "18446744073709551616",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"timeout_ms", R"("60000")", R"(invalid type: string "60000", expected u64)"},
      {"body", "[]", "invalid type: sequence, expected a string"},
  });
  // Zero is a timeout that was sent and must not read as none, which is what the next check
  // expects for an absent key.
  EXPECT_EQ(read_http_request_input(parse(R"({"url":"u","method":"GET","headers":{},"timeout_ms":0})"))
                ->timeout_ms,
            std::optional<std::uint64_t>(0));
  EXPECT_EQ(read_http_request_input(parse(R"({"url":"u","method":"GET","headers":{}})"))->timeout_ms,
            std::nullopt);
  expect_reasons({
      {reason_of<read_http_request_input>, R"(["u", "GET"])",
       "invalid length 2, expected struct HttpRequestInput with 5 elements"},
      {reason_of<read_http_request_input>, "[]",
       "invalid length 0, expected struct HttpRequestInput with 5 elements"},
      {reason_of<read_http_request_input>, R"("u")",
       R"(invalid type: string "u", expected struct HttpRequestInput)"},
  });
}

// ---- whole records ----

database::Node full_node() {
  // Fills every field with values that are hard to carry through text: quotes, a line break and a
  // non-ASCII letter, doubles such as 0.1 and 1e300, and integers at the ends of their ranges. The
  // lowest ones are written as a subtraction because their positive counterparts do not fit the
  // type. The tags are one string that itself holds JSON, not a list.
  return {.id = "n-1",
          .title = "Title \"quoted\" é",
          .file_path = "notes/a.md",
          .markdown_content = "# A\n\nline",
          .node_type = "concept",
          .canvas_x = -12.25,
          .canvas_y = 1e300,
          .width = 200.0,
          .height = 0.1,
          .z_index = -2147483647 - 1,
          .color_theme = "blue",
          .is_collapsed = true,
          .tags = R"(["a","b"])",
          .workspace_id = "w-1",
          .checksum = "abc",
          .created_at = -5,
          .updated_at = 9223372036854775807,
          .deleted_at = -9223372036854775807 - 1};
}

// The opposite of `full_node`: optional fields are none and required texts are empty, so a writer
// that dropped empty values would make the reader report a missing field.
database::Node bare_node() {
  return {.id = "n-2", .title = "", .node_type = "", .created_at = 1, .updated_at = 2};
}

// The label is present but empty, and tests below rely on that to tell an empty label from none.
// Changing it here would break `RejectsAndReadsItsForms`.
database::Edge full_edge() {
  return {.id = "e-1",
          .source_node_id = "a",
          .target_node_id = "b",
          .label = "",
          .link_type = "supports",
          .weight = 0.5,
          .color = "#fff",
          .storyline_id = "s",
          .created_at = 1700000000000,
          .directed = true};
}

// Goes the full circle: record, JSON text, parsed value, record again. Whole records are compared,
// so a field that is written under one name and read under another, or a double written with too
// few digits, fails here.
TEST(NodeArgument, RecordsWrittenByTheNativeSideReadBackEqual) {
  for (const auto& node : {full_node(), bare_node()}) {
    const std::string text = database::to_json(node);
    SCOPED_TRACE(text);
    EXPECT_EQ(read_node(parse(text)), node);
  }
}

TEST(EdgeArgument, RecordsWrittenByTheNativeSideReadBackEqual) {
  // Source and target are the same node: the reader accepts an edge that joins a node to itself,
  // and an empty link_type too.
  database::Edge bare{.id = "e-2", .source_node_id = "a", .target_node_id = "a", .link_type = ""};
  for (const auto& edge : {full_edge(), bare}) {
    const std::string text = database::to_json(edge);
    SCOPED_TRACE(text);
    EXPECT_EQ(read_edge(parse(text)), edge);
  }
}

// Builds two variants of one record, with the optional keys removed in the first and null in the
// second. Both must read as the same node, with the required fields untouched.
TEST(NodeArgument, OptionalKeysMayBeLeftOutOrNull) {
  const Json written = parse(database::to_json(full_node()));
  Json left_out = written;
  Json nulled = written;
  for (const char* key : {"file_path", "markdown_content", "color_theme", "tags", "workspace_id",
                          "checksum", "deleted_at"}) {
    left_out.erase(key);
    nulled[key] = nullptr;
  }
  auto expected = full_node();
  // The six text fields share one type, so one list of pointers can reset them. deleted_at is an
  // integer and is reset on its own below.
  for (auto* text : {&expected.file_path, &expected.markdown_content, &expected.color_theme,
                     &expected.tags, &expected.workspace_id, &expected.checksum}) {
    text->reset();
  }
  expected.deleted_at.reset();
  EXPECT_EQ(read_node(left_out), expected);
  EXPECT_EQ(read_node(nulled), expected);
}

// Starts from a record as the native side writes it, so the base is known to carry every required
// key. Required fields must be present and may not be null, even the numbers: width and z_index
// have no fallback when read.
TEST(NodeArgument, RejectsWrongValuesAndMissingFields) {
  const Json base = parse(database::to_json(full_node()));
  // Tags sent as a real array are refused, since the field is text; the same list inside a string
  // is read. For the i64 times, 9223372036854775808 is one past the top: it still parses as an
  // unsigned integer, so it is an invalid value, whereas 1.0 is an invalid type.
  expect_patched_reasons<read_node>(base, {
      {"title", "", "missing field `title`"},
      {"node_type", "", "missing field `node_type`"},
      {"width", "", "missing field `width`"},
      {"updated_at", "", "missing field `updated_at`"},
      {"tags", R"(["a","b"])", "invalid type: sequence, expected a string"},
      {"tags", R"("[\"a\",\"b\"]")", "<read>"},
      {"is_collapsed", "1", "invalid type: integer `1`, expected a boolean"},
      {"is_collapsed", R"("false")", R"(invalid type: string "false", expected a boolean)"},
      {"z_index", "2147483648", "invalid value: integer `2147483648`, expected i32"},
      {"z_index", "1.5", "invalid type: floating point `1.5`, expected i32"},
      {"z_index", "null", "invalid type: null, expected i32"},
      {"z_index", "-3", "<read>"},
      {"canvas_x", "10", "<read>"},
      {"canvas_x", "null", "invalid type: null, expected f64"},
      {"created_at", "9223372036854775808",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"created_at", "-9223372036854775808", "<read>"},
      {"created_at", "1.0", "invalid type: floating point `1.0`, expected i64"},
      {"deleted_at", "9223372036854775808",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"deleted_at", R"("1")", R"(invalid type: string "1", expected i64)"},
      {"id", "1", "invalid type: integer `1`, expected a string"},
      {"isSelected", "true", "<read>"},
      {"layout", R"({"deep":[1,{"x":null}]})", "<read>"},
  });
  {
    // "<read>" in the table shows acceptance and nothing more, so two of the accepted values are
    // read again here and compared, among them an integer sent for a double.
    Json patched = base;
    patched["z_index"] = parse("-3");
    patched["canvas_x"] = parse("10");
    const auto read = read_node(patched);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->z_index, -3);
    EXPECT_EQ(read->canvas_x, 10.0);
  }
  // In the second row the id is missing as well, but the wrong z_index is reported: values present
  // are judged before absent fields are looked for.
  expect_reasons({
      {reason_of<read_node>, "{}", "missing field `id`"},
      {reason_of<read_node>, R"({"z_index":1.5})", "invalid type: floating point `1.5`, expected i32"},
      {reason_of<read_node>, R"("n-1")", R"(invalid type: string "n-1", expected struct Node)"},
      {reason_of<read_node>, "null", "invalid type: null, expected struct Node"},
  });
  // With two fields missing, the reason names one of them and stops there.
  Json two_missing = base;
  two_missing.erase("title");
  two_missing.erase("updated_at");
  EXPECT_EQ(read_node(two_missing).error(), "missing field `title`");
}

// The positional form of a node has 18 places, all of which must be filled.
TEST(NodeArgument, PositionalForm) {
  const Json written = parse(database::to_json(full_node()));
  Json array = Json::array();
  // The order is spelled out because the Json object holds its keys sorted, so walking it would
  // not give the order the reader expects. at() throws for a key that was not written, which ends
  // the test instead of slipping a null into the array.
  for (const char* key : {"id", "title", "file_path", "markdown_content", "node_type", "canvas_x",
                          "canvas_y", "width", "height", "z_index", "color_theme", "is_collapsed",
                          "tags", "workspace_id", "checksum", "created_at", "updated_at",
                          "deleted_at"}) {
    array.push_back(written.at(key));
  }
  EXPECT_EQ(read_node(array), full_node());

  Json short_array = array;
  // Index 17 is the last of the 18 places, deleted_at, so the array falls short by a field that
  // could have been null.
  short_array.erase(17);
  EXPECT_EQ(read_node(short_array).error(), "invalid length 17, expected struct Node with 18 elements");
  Json long_array = array;
  long_array.push_back(nullptr);
  EXPECT_EQ(read_node(long_array).error(), "invalid length 19, expected fewer elements in array");
  Json optional_left_off = array;
  optional_left_off[17] = nullptr;  // deleted_at none is fine as null, not as a missing element
  EXPECT_TRUE(read_node(optional_left_off).has_value());
  // Lengths on both sides of 18 and 18 itself: whether the array is short, exact or long, the
  // integer in the id's place is reported before the length. The nulls behind it would be refused
  // as titles, but reading stops at the first element.
  for (std::size_t length : {1, 5, 18, 20}) {
    Json bad_first = Json::array();
    bad_first.push_back(parse("3"));
    while (bad_first.size() < length) bad_first.push_back(nullptr);
    SCOPED_TRACE(length);
    EXPECT_EQ(read_node(bad_first).error(), "invalid type: integer `3`, expected a string");
  }
}

TEST(EdgeArgument, RejectsAndReadsItsForms) {
  const Json base = parse(database::to_json(full_edge()));
  // The label is the one key removed without a refusal, as it is optional. A whole number is
  // accepted for the weight, and a negative created_at is accepted too.
  expect_patched_reasons<read_edge>(base, {
      {"directed", "", "missing field `directed`"},
      {"weight", "", "missing field `weight`"},
      {"link_type", "", "missing field `link_type`"},
      {"created_at", "", "missing field `created_at`"},
      {"label", "", "<read>"},
      {"directed", "1", "invalid type: integer `1`, expected a boolean"},
      {"weight", R"("1")", R"(invalid type: string "1", expected f64)"},
      {"weight", "1", "<read>"},
      {"created_at", "-1", "<read>"},
  });
  const auto empty_label = read_edge(base);
  ASSERT_TRUE(empty_label) << empty_label.error();
  EXPECT_EQ(empty_label->label, std::optional<std::string>(""));  // empty, not none

  // The order by position is id, source_node_id, target_node_id, label, link_type, weight, color,
  // storyline_id, created_at, directed.
  const auto positional = read_edge(parse(R"(["e", "a", "b", null, "related", 1, null, null, 7, false])"));
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(*positional, (database::Edge{.id = "e",
                                         .source_node_id = "a",
                                         .target_node_id = "b",
                                         .link_type = "related",
                                         .weight = 1.0,
                                         .created_at = 7,
                                         .directed = false}));
  // The array ending in 0 has the right length of 10 and fails on its last element alone, which
  // shows that the check of values reaches the end.
  expect_reasons({
      {reason_of<read_edge>, "{}", "missing field `id`"},
      {reason_of<read_edge>, R"(["e", "a", "b", null, "related", 1, null, null, 7])",
       "invalid length 9, expected struct Edge with 10 elements"},
      {reason_of<read_edge>, R"(["e", "a", "b", null, "related", 1, null, null, 7, false, 0])",
       "invalid length 11, expected fewer elements in array"},
      {reason_of<read_edge>, R"(["e", "a", "b", null, "related", 1, null, null, 7, 0])",
       "invalid type: integer `0`, expected a boolean"},
      {reason_of<read_edge>, "1", "invalid type: integer `1`, expected struct Edge"},
      {reason_of<read_edge>, R"("e")", R"(invalid type: string "e", expected struct Edge)"},
  });
}

// A layout is a name, or an object with that name as its single key and null as its value. Both
// spellings must give the same layout.
TEST(OntologyLayoutArgument, ReadsNamesAndSingleKeyObjects) {
  EXPECT_EQ(read_ontology_layout(parse(R"("hierarchical")")), OntologyLayout::Hierarchical);
  EXPECT_EQ(read_ontology_layout(parse(R"("grid")")), OntologyLayout::Grid);
  EXPECT_EQ(read_ontology_layout(parse(R"({"grid":null})")), OntologyLayout::Grid);
  EXPECT_EQ(read_ontology_layout(parse(R"({"hierarchical":null})")), OntologyLayout::Hierarchical);
  // The number of keys is judged first: none or two are refused, even when both names are known.
  // Then comes the name, matched by exact case, and last the value, which must be null:
  // {"grid":{}} passes the first two steps and fails at the third. An array is not taken as a
  // positional form here.
  expect_reasons({
      {reason_of<read_ontology_layout>, R"({"grid":{}})", "invalid type: map, expected unit"},
      {reason_of<read_ontology_layout>, R"({"grid":false})",
       "invalid type: boolean `false`, expected unit"},
      {reason_of<read_ontology_layout>, "{}", "invalid value: map, expected map with a single key"},
      {reason_of<read_ontology_layout>, R"({"grid":null,"hierarchical":null})",
       "invalid value: map, expected map with a single key"},
      {reason_of<read_ontology_layout>, R"("Grid")",
       "unknown variant `Grid`, expected `grid` or `hierarchical`"},
      {reason_of<read_ontology_layout>, R"("")", "unknown variant ``, expected `grid` or `hierarchical`"},
      // The name is judged before the value it holds.
      {reason_of<read_ontology_layout>, R"({"Grid":1})",
       "unknown variant `Grid`, expected `grid` or `hierarchical`"},
      {reason_of<read_ontology_layout>, "null", "invalid type: null, expected string or map"},
      {reason_of<read_ontology_layout>, "1", "invalid type: integer `1`, expected string or map"},
      {reason_of<read_ontology_layout>, R"(["grid"])", "invalid type: sequence, expected string or map"},
  });
}

}  // namespace
}  // namespace kavex::commands
