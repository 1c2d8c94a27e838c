// Build-time generator of the embedded interface table.
//
//   kavex-gen-assets <source-dir> <output.cpp> <function-name>
//
// Writes a C++ file defining `kavex::config::InterfaceAssets <function-name>()` over static tables:
// every regular file under <source-dir> keyed "/" + its relative path, sorted byte-wise, each stored
// as one Brotli stream (identical files share one stream), the CSP hash of every .js file in key
// order, and an empty per-page hash list for every .html file. Exits 1 with a message on stderr
// when the folder cannot be read, has no index.html, or a step fails; the output is then untouched.

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct SourceFile {
  std::string key;
  std::string bytes;
  std::size_t stream = 0;  // index into the stream list
};

int fail(const std::string& text) {
  std::fprintf(stderr, "kavex-gen-assets: %s\n", text.c_str());
  return 1;
}

bool read_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool brotli_compress(const std::string& in, std::string& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
  if (size == 0) size = in.size() + 1024;  // 0 means "too large to bound"; an empty file needs a byte
  out.resize(size);
  // Text mode: the table holds HTML, CSS and JavaScript; it still round-trips any bytes.
  if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                            reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                            reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_TRUE) {
    return false;
  }
  out.resize(size);
  return true;
}

std::string base64(const unsigned char* data, std::size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    std::uint32_t n = std::uint32_t(data[i]) << 16;
    if (i + 1 < size) n |= std::uint32_t(data[i + 1]) << 8;
    if (i + 2 < size) n |= data[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < size ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// "'sha256-<base64>'": the CSP source form of the file's digest.
bool csp_hash(const std::string& bytes, std::string& out) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return false;
  out = "'sha256-" + base64(digest, length) + "'";
  return true;
}

// A C++ string literal; octal escapes, since a hex escape would swallow a following hex digit.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {  // '?': no trigraph can form
      out += char(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: kavex-gen-assets <source-dir> <output.cpp> <function-name>");
  const fs::path root = argv[1];
  const fs::path output = argv[2];
  const std::string function_name = argv[3];

  std::error_code ec;
  std::vector<SourceFile> files;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || ec) continue;
    std::string key;
    for (const auto& part : it->path().lexically_relative(root)) key += "/" + part.string();
    SourceFile file{std::move(key), {}, 0};
    if (!read_file(it->path(), file.bytes)) return fail("cannot read " + it->path().string());
    files.push_back(std::move(file));
  }
  if (ec) return fail("cannot list " + root.string() + ": " + ec.message());
  std::ranges::sort(files, {}, &SourceFile::key);
  if (!std::ranges::binary_search(files, std::string("/index.html"), {}, &SourceFile::key)) {
    return fail(root.string() + " has no index.html: every unknown path is answered with it");
  }

  std::vector<std::string> streams;
  std::map<std::string, std::size_t> stream_of_content;  // identical files share one stream
  for (auto& file : files) {
    auto [it, fresh] = stream_of_content.try_emplace(file.bytes, streams.size());
    if (fresh) {
      std::string compressed;
      if (!brotli_compress(file.bytes, compressed)) return fail("cannot compress " + file.key);
      streams.push_back(std::move(compressed));
    }
    file.stream = it->second;
  }

  std::ostringstream out;
  out << "// Generated by tools/gen-assets from " << root.string() << "; do not edit.\n"
      << "#include \"config/assets.hpp\"\n\nnamespace kavex::config {\nnamespace {\n\n";
  for (std::size_t i = 0; i < streams.size(); ++i) {
    out << "constexpr std::uint8_t kStream" << i << "[] = {";
    for (std::size_t j = 0; j < streams[i].size(); ++j) {
      out << (j % 32 == 0 ? "\n" : "") << unsigned(static_cast<unsigned char>(streams[i][j])) << ',';
    }
    out << "\n};\n";
  }
  out << "\nconstexpr Asset kAssets[] = {\n";
  for (const auto& file : files) {
    out << "    {" << literal(file.key) << ", kStream" << file.stream << ", " << file.bytes.size()
        << "},\n";
  }
  out << "};\n\n";

  std::vector<std::string> hashes;
  for (const auto& file : files) {
    if (!ends_with(file.key, ".js")) continue;
    std::string hash;
    if (!csp_hash(file.bytes, hash)) return fail("cannot hash " + file.key);
    hashes.push_back(std::move(hash));
  }
  if (!hashes.empty()) {
    out << "constexpr ScriptHash kHashes[] = {\n";
    for (const auto& hash : hashes) out << "    {ScriptHash::Kind::Script, " << literal(hash) << "},\n";
    out << "};\n\n";
  }
  out << "constexpr PageHashes kPages[] = {\n";
  for (const auto& file : files) {
    if (ends_with(file.key, ".html")) out << "    {" << literal(file.key) << ", {}},\n";
  }
  out << "};\n\n}  // namespace\n\nInterfaceAssets " << function_name << "() {\n"
      << "  return InterfaceAssets(kAssets, "
      << (hashes.empty() ? "std::span<const ScriptHash>{}" : "kHashes") << ", kPages);\n"
      << "}\n\n}  // namespace kavex::config\n";

  // Written beside the target and renamed, so an interrupted run leaves no half table behind.
  const fs::path partial = output.string() + ".partial";
  fs::create_directories(output.parent_path(), ec);
  {
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    file << out.str();
    file.close();
    if (!file) return fail("cannot write " + partial.string());
  }
  fs::rename(partial, output, ec);
  if (ec) return fail("cannot rename " + partial.string() + ": " + ec.message());
  return 0;
}
