#pragma once
// Finds the first numeric escape in Turtle text (\uXXXX or \UXXXXXXXX, in a string or an IRI)
// whose value is a surrogate, which is no Unicode character. The RDF reader turns such an escape
// into bytes that are not UTF-8 and says nothing of where it stood; this names it as written,
// with its line. (A value above U+10FFFF the reader refuses itself, with a line.) Text is fed in
// pieces, in order, as it is streamed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavex::ontology {

class BadEscapeFinder {
 public:
  struct Found {
    std::int64_t line = 0;  // 1-based; a line ends at "\n", "\r\n" or "\r"
    std::string escape;     // as written: the backslash, the letter and the hex digits
    std::string decoded;    // the bytes the RDF reader makes of it: a surrogate as if it were UTF-8
  };

  // Scans `piece`, which continues the text fed so far. Does nothing once an escape is found.
  void feed(std::string_view piece);
  const std::optional<Found>& found() const { return found_; }

 private:
  // Where the scan is: outside any token, in a comment, an IRI, a string, or just after a
  // backslash in one of the latter two (`escaped_from` tells which).
  enum class Where { Text, Comment, Iri, String, AfterBackslash, Hex };

  void step(char c);
  void in_text(char c);
  void in_string(char c);

  Where where_ = Where::Text;
  Where escaped_from_ = Where::Text;
  char quote_ = 0;           // the string's quote character
  bool long_string_ = false;  // opened with three quotes
  int quotes_run_ = 0;        // quotes seen in a row: an opening being read, or a long closing
  bool after_cr_ = false;     // the last character was "\r": a "\n" now ends no second line
  bool text_backslash_ = false;  // a "\" outside strings and IRIs escapes the next character
  std::int64_t line_ = 1;
  std::string hex_;           // the escape being read, as written
  std::size_t hex_digits_ = 0;  // 4 or 8
  std::optional<Found> found_;
};

}  // namespace kavex::ontology
