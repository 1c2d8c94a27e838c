// Decoding response bodies, holding split characters of a stream, and a page's readable text.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "documents/html_entities.hpp"
#include "documents/text_decoding.hpp"
#include "documents/web_research.hpp"

namespace kavex::documents {
namespace {

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

TEST(Utf8Decoding, EachIllFormedSubpartBecomesOneReplacement) {
  static const struct {
    std::string_view in, out;
  } kCases[] = {
      {"plain", "plain"},
      {"\xC3\xA4", "\xC3\xA4"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},           // overlong: two subparts
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},               // cut short: one
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out);
  }
}

TEST(Utf8Decoding, IncompleteTailIsHeldOnlyWhenMoreBytesCouldFinishIt) {
  static const struct {
    std::string_view in;
    std::size_t held;
  } kCases[] = {
      {"abc", 0}, {"a\xC3", 1}, {"a\xE2\x82", 2}, {"a\xF0\x9F\x98", 3}, {"a\xF0\x9F", 2},
      {"a\xC3\xA4", 0},  // whole
      {"a\xFF", 0},      // never valid
      {"a\xE0\x80", 0},  // an overlong start cannot be finished
      {"\x80\x80", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(incomplete_utf8_tail(c.in), c.held);
  }
}

TEST(BodyDecoding, CharsetFromContentType) {
  EXPECT_EQ(decode_body("caf\xE9", "text/plain; charset=latin1"), "caf\xC3\xA9");
  EXPECT_EQ(decode_body("\x80", "text/html; charset=\"ISO-8859-1\""), "\xE2\x82\xAC");  // windows-1252
  EXPECT_EQ(decode_body("\xC1", "text/plain;charset=koi8-r"), "\xD0\xB0");
  EXPECT_EQ(decode_body("caf\xE9", "text/plain"), std::string("caf") + std::string(kFffd));
  EXPECT_EQ(decode_body("ok", "text/plain; charset=no-such-set"), "ok");
}

TEST(CharacterReferences, NamedNumericAndMalformed) {
  static const struct {
    std::string_view in, out;
  } kCases[] = {
      {"&amp;&lt;&gt;&quot;", "&<>\""},
      {"&nbsp;", "\xC2\xA0"},
      {"&eacute", "\xC3\xA9"},         // a legacy name without ";"
      {"&notit;", "\xC2\xAC" "it;"},   // the longest legacy prefix
      {"&#65;&#x42;&#X43", "ABC"},
      {"&#0;", kFffd}, {"&#xD800;", kFffd}, {"&#x110000;", kFffd}, {"&#99999999999999999999;", kFffd},
      {"&#150;", "\xE2\x80\x93"},      // C1 as windows-1252
      {"&nosuch; & &# &#x;", "&nosuch; & &# &#x;"},
      {"&NotNestedGreaterGreater;", "\xE2\xAA\xA2\xCC\xB8"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(decode_character_references(c.in), c.out);
  }
}

TEST(PageText, StripsMarkupDecodesAndCollapses) {
  static const struct {
    std::string_view html, text;
  } kCases[] = {
      {"a&nbsp;&amp;&nbsp;b", "a & b"},
      {"<p>Hi</p><SCRIPT type=x>var a='<b>';\nx()</Script><Style>\np{}</STYLE>there", "Hi there"},
      {"before<script>var x = 1; after", "before var x = 1; after"},  // never closed: tags only
      {"<div><span></span><br/></div>", ""},
      {"&lt;b&gt;kept&lt;/b&gt;", "<b>kept</b>"},  // references decode after tag removal
      {"x\xE3\x80\x80\xE2\x80\xA8y\xC2\xA0" "z\xC2\x85", "x y z"},  // Unicode white space
      {"  <!-- c --> a \t\n b ", "a b"},
      {"<\xC5\xBF" "cript>x</SCRIPT>y", "y"},            // the long s (U+017F) is an "s"
      {"<script>a</script >b</script>c", "c"},            // "</script >" does not close it
      {"<style>x<script>y</style>z</script>w", "xw"},     // scripts go first, then styles
      {"<style>a</style><style>b", "b"},                  // an unclosed one after a closed one
      {"a<>b<a<b>c", "a<>b c"},                           // "<>" is no tag; "<a<b>" is one
      {"1 < 2 > 1", "1 1"},
      {"a\xE2\x80\x8B b\xE2\x80\x8A\xE2\x81\x9F c", "a\xE2\x80\x8B b c"},  // U+200B is no space
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(page_text(c.html), c.text);
  }
}

}  // namespace
}  // namespace kavex::documents
