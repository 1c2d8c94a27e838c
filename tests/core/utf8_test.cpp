// The lossy UTF-8 decoder: one U+FFFD per maximal ill-formed subpart, valid text unchanged.

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "core/utf8.hpp"

namespace kavex::core {
namespace {

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

std::string fffd(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += kFffd;
  return out;
}

TEST(LossyUtf8, EachMaximalSubpartBecomesOneReplacement) {
  static const struct {
    std::string_view in;
    std::string out;
  } kCases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + fffd(1) + "b"},
      {"\x80\xBF", fffd(2)},                    // lone continuation bytes: one each
      {"\xC0\x80", fffd(2)},                    // overlong NUL
      {"\xE0\x80\x80", fffd(3)},                // overlong, second byte out of range
      {"\xED\xA0\x80", fffd(3)},                // a surrogate
      {"\xE2\x82" "x", fffd(1) + "x"},          // cut short: one
      {"\xE2\x82", fffd(1)},                    // cut short at the end
      {"\xF0\x9F\x98", fffd(1)},
      {"\xF4\x90\x80\x80", fffd(4)},            // past U+10FFFF
      {"\xF5\x80", fffd(2)},
      {"\xC3\xC3\xA4", fffd(1) + "\xC3\xA4"},   // a new lead byte ends the subpart
      {std::string_view("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(to_valid_utf8(c.in), c.out);
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.in)));
  }
}

// The replacement rule of ICU's U8_NEXT, which the front matter's writer used before.
std::string icu_reference(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = std::int32_t(text.size());
  std::string out;
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) out += kFffd;
    else out.append(text.substr(std::size_t(start), std::size_t(i - start)));
  }
  return out;
}

TEST(LossyUtf8, AgreesWithTheLibraryRuleOnRandomBytes) {
  std::mt19937 rng(20261216);
  // Bytes weighted towards lead and continuation bytes, where the rules could differ.
  const std::uint8_t kPool[] = {'a', 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF,
                                0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kPool - 1), len(0, 12);
  for (int round = 0; round < 20000; ++round) {
    std::string in(len(rng), '\0');
    for (auto& ch : in) ch = char(kPool[pick(rng)]);
    const std::string out = to_valid_utf8(in);
    ASSERT_EQ(out, icu_reference(in)) << ::testing::PrintToString(in);
    ASSERT_TRUE(is_valid_utf8(out));
    if (is_valid_utf8(in)) {
      ASSERT_EQ(out, in);
    }
  }
}

}  // namespace
}  // namespace kavex::core
