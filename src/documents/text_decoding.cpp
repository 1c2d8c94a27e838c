/*
 * Turns response bytes into UTF-8 text. decode_body looks up the Content-Type's charset label:
 * UTF-8 bodies are returned as they are when valid and otherwise repaired by decode_utf8_lossy,
 * while other charsets go through an ICU converter to UTF-16 and from there to UTF-8. When ICU
 * cannot open the converter or reports a failure, the bytes are decoded as lossy UTF-8, so the
 * caller gets text rather than an error. The lossy decoder and incomplete_utf8_tail both rely on
 * scan, and so agree on where a sequence breaks off.
 */
#include "documents/text_decoding.hpp"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/utf8.hpp"

namespace kavex::documents {

namespace {

// U+FFFD in UTF-8. It is three bytes long, so repaired text can outgrow its input.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length a lead byte announces, and the range of its first continuation byte (the rest are
// 80..BF): this excludes overlong forms, surrogates and code points past U+10FFFF.
struct Lead {
  int length;
  unsigned char low, high;
};

// Length 0 marks a byte that cannot start a multi-byte sequence: 80..BF, C0, C1 and F5..FF. The
// narrowed ranges follow from the code points: E0 80..9F would encode values below U+0800, and ED
// A0 would begin the surrogates at U+D800.
Lead lead_of(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return {3, 0x80, 0xBF};
  if (c == 0xED) return {3, 0x80, 0x9F};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
  if (c == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// How many bytes from `i` are a well-formed prefix of one sequence (>= 1 for a lead byte), and
// whether that prefix is the whole sequence.
std::pair<std::size_t, bool> scan(std::string_view s, std::size_t i) {
  // Needs i < s.size(). The cast matters where char is signed: a byte such as E2 would be negative
  // there and pass the ASCII test below.
  const auto c = (unsigned char)s[i];
  if (c < 0x80) return {1, true};
  const Lead lead = lead_of(c);
  if (lead.length == 0) return {0, false};
  std::size_t n = 1;
  // Stops at the end of the input or at the first byte that does not fit, which is not counted.
  // For E2 82 41 the result is {2, false}: 82 fits, 41 does not and is left to be read as the
  // letter A.
  while (n < std::size_t(lead.length) && i + n < s.size()) {
    const auto b = (unsigned char)s[i + n];
    const bool ok = n == 1 ? (b >= lead.low && b <= lead.high) : (b >= 0x80 && b <= 0xBF);
    if (!ok) break;
    ++n;
  }
  return {n, n == std::size_t(lead.length)};
}

// WHATWG labels to the converter that decodes them.
struct Label {
  std::string_view label;
  const char* converter;
};
// Labels must be lower case, because charset_of lower-cases the value they are compared with. The
// second column is a name for ucnv_open, except "UTF-8", which decode_body recognises by its text
// and handles without ICU.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", "UTF-8"}, {"unicode11utf8", "UTF-8"}, {"unicode20utf8", "UTF-8"}, {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"}, {"x-unicode20utf8", "UTF-8"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"}, {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"}, {"latin1", "windows-1252"}, {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"866", "ibm-866"}, {"cp866", "ibm-866"}, {"csibm866", "ibm-866"}, {"ibm866", "ibm-866"},
    {"csisolatin2", "ISO-8859-2"}, {"iso-8859-2", "ISO-8859-2"}, {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"}, {"iso88592", "ISO-8859-2"}, {"iso_8859-2", "ISO-8859-2"}, {"l2", "ISO-8859-2"},
    {"latin2", "ISO-8859-2"},
    {"iso-8859-3", "ISO-8859-3"}, {"latin3", "ISO-8859-3"}, {"l3", "ISO-8859-3"},
    {"iso-8859-4", "ISO-8859-4"}, {"latin4", "ISO-8859-4"}, {"l4", "ISO-8859-4"},
    {"cyrillic", "ISO-8859-5"}, {"iso-8859-5", "ISO-8859-5"}, {"iso8859-5", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"}, {"iso-8859-6", "ISO-8859-6"}, {"iso8859-6", "ISO-8859-6"},
    {"greek", "ISO-8859-7"}, {"iso-8859-7", "ISO-8859-7"}, {"iso8859-7", "ISO-8859-7"},
    {"hebrew", "ISO-8859-8"}, {"iso-8859-8", "ISO-8859-8"}, {"iso8859-8", "ISO-8859-8"},
    {"iso-8859-10", "ISO-8859-10"}, {"latin6", "ISO-8859-10"}, {"iso-8859-13", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"}, {"iso-8859-15", "ISO-8859-15"}, {"iso8859-15", "ISO-8859-15"},
    {"l9", "ISO-8859-15"}, {"latin9", "ISO-8859-15"}, {"iso-8859-16", "ISO-8859-16"},
    {"koi8-r", "KOI8-R"}, {"koi8", "KOI8-R"}, {"koi", "KOI8-R"}, {"cskoi8r", "KOI8-R"}, {"koi8-u", "KOI8-U"},
    {"mac", "macintosh"}, {"macintosh", "macintosh"}, {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"tis-620", "windows-874"},
    {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"cp1251", "windows-1251"},
    {"windows-1251", "windows-1251"}, {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"windows-1254", "windows-1254"}, {"iso-8859-9", "windows-1254"},
    {"latin5", "windows-1254"}, {"l5", "windows-1254"}, {"cp1255", "windows-1255"},
    {"windows-1255", "windows-1255"}, {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"cp1258", "windows-1258"},
    {"windows-1258", "windows-1258"},
    {"chinese", "GBK"}, {"gb2312", "GBK"}, {"gb_2312", "GBK"}, {"gbk", "GBK"}, {"x-gbk", "GBK"},
    {"csgb2312", "GBK"}, {"gb18030", "gb18030"},
    {"big5", "Big5-HKSCS"}, {"big5-hkscs", "Big5-HKSCS"}, {"cn-big5", "Big5-HKSCS"}, {"x-x-big5", "Big5-HKSCS"},
    {"euc-jp", "EUC-JP"}, {"x-euc-jp", "EUC-JP"}, {"iso-2022-jp", "ISO-2022-JP"},
    {"shift_jis", "windows-31j"}, {"sjis", "windows-31j"}, {"ms_kanji", "windows-31j"},
    {"windows-31j", "windows-31j"}, {"x-sjis", "windows-31j"},
    {"euc-kr", "windows-949"}, {"korean", "windows-949"}, {"ks_c_5601-1987", "windows-949"},
    {"windows-949", "windows-949"},
    {"utf-16be", "UTF-16BE"}, {"utf-16", "UTF-16LE"}, {"utf-16le", "UTF-16LE"}, {"unicode", "UTF-16LE"},
    {"ucs-2", "UTF-16LE"}, {"csunicode", "UTF-16LE"},
};

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values other than EOF, hence the cast for bytes from 80 up.
  for (char& c : out) c = char(std::tolower((unsigned char)c));
  return out;
}

// The charset parameter's value, lower-cased, quotes and surrounding white space removed.
std::string charset_of(std::string_view content_type) {
  // Owns the characters that `rest` and `param` point into, so the result is copied out before
  // returning.
  std::string lowered = lower_ascii(content_type);
  std::string_view rest = lowered;
  while (true) {
    const auto semicolon = rest.find(';');
    if (semicolon == std::string_view::npos) return "";
    // The first pass drops the media type, and each later pass drops one parameter. `Text/HTML;
    // Charset="UTF-8"` leaves ` charset="utf-8"`, which ends as utf-8.
    rest.remove_prefix(semicolon + 1);
    std::string_view param = rest.substr(0, rest.find(';'));
    while (!param.empty() && (param.front() == ' ' || param.front() == '\t')) param.remove_prefix(1);
    // The equals sign must follow the name directly. The first parameter that matches decides,
    // even if its value is an unknown label.
    if (!param.starts_with("charset=")) continue;
    param.remove_prefix(8);
    while (!param.empty() && (param.back() == ' ' || param.back() == '\t')) param.remove_suffix(1);
    // The size test keeps a lone quote from counting as both the opening and the closing one,
    // which would make size() - 2 wrap around.
    if (param.size() >= 2 && param.front() == '"' && param.back() == '"') param = param.substr(1, param.size() - 2);
    return std::string(param);
  }
}

}  // namespace

std::string decode_utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    // The common case: a run of ASCII.
    std::size_t j = i;
    while (j < s.size() && (unsigned char)s[j] < 0x80) ++j;
    out.append(s.data() + i, j - i);
    i = j;
    // scan reads s[i] at once, so it must not be called when the ASCII run reached the end.
    if (i >= s.size()) break;
    auto [n, whole] = scan(s, i);
    if (whole) {
      out.append(s.data() + i, n);
      i += n;
    } else {
      out += kReplacement;
      // scan gives 0 for a byte that cannot lead, and without the minimum of 1 the loop would
      // never advance. C0 80 thus becomes two replacements, while the cut-off E2 82 becomes one.
      i += std::max<std::size_t>(n, 1);
    }
  }
  return out;
}

std::size_t incomplete_utf8_tail(std::string_view s) {
  // A sequence has at most four bytes, so an unfinished one has at most three. Continuation bytes
  // are stepped over until a lead or ASCII byte settles the answer.
  for (std::size_t back = 1; back <= std::min<std::size_t>(3, s.size()); ++back) {
    const std::size_t i = s.size() - back;
    const auto c = (unsigned char)s[i];
    if (c < 0x80) return 0;
    if (c >= 0xC0) {
      auto [n, whole] = scan(s, i);
      // The tail can still be completed only if scan accepted every byte up to the end. E2 82
      // gives n = 2 at back = 2, so 2 is returned; F0 80 gives n = 1 at back = 2, so 0, as no
      // later byte could repair it.
      return (!whole && n == back) ? back : 0;
    }
  }
  return 0;
}

std::string decode_body(std::string bytes, std::string_view content_type) {
  const std::string charset = charset_of(content_type);
  const char* converter = "UTF-8";
  for (const auto& l : kLabels) {
    if (l.label == charset) converter = l.converter;
  }
  if (std::string_view(converter) == "UTF-8") {
    if (core::is_valid_utf8(bytes)) return bytes;  // the common case, without a copy
    return decode_utf8_lossy(bytes);
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open(converter, &status), ucnv_close);
  if (U_FAILURE(status) || !conv) return decode_utf8_lossy(bytes);
  // A first guess at the size: 1,000 bytes get room for 2,016 units.
  std::vector<UChar> units(bytes.size() * 2 + 16);
  status = U_ZERO_ERROR;
  int32_t length = ucnv_toUChars(conv.get(), units.data(), int32_t(units.size()), bytes.data(), int32_t(bytes.size()),
                                 &status);
  // On overflow ICU still returns the full length needed, so one retry is enough. The status has
  // to be cleared first, since ICU functions do nothing when handed a failure code.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    units.resize(std::size_t(length) + 1);
    status = U_ZERO_ERROR;
    ucnv_resetToUnicode(conv.get());
    length = ucnv_toUChars(conv.get(), units.data(), int32_t(units.size()), bytes.data(), int32_t(bytes.size()), &status);
  }
  // Malformed bytes do not normally lead here, because ICU's default is to substitute them rather
  // than fail.
  if (U_FAILURE(status)) return decode_utf8_lossy(bytes);
  std::string out;
  icu::UnicodeString(units.data(), length).toUTF8String(out);
  return out;
}

}  // namespace kavex::documents
