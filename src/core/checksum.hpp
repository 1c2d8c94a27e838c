#pragma once
// SHA-256 checksums, written as 64 lower-case hex characters, most significant half of each byte
// first. A note stores the checksum of the bytes last written to its file; a file change whose
// checksum equals it is the echo of our own write. Stateless apart from one Sha256 object; any
// thread.

#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace kavex::core {

// Hashes bytes fed in pieces, for files read in chunks.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything fed so far, in hex. REQUIRES: called once, last.
  std::string hex_digest();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

std::string content_checksum(std::string_view bytes);

}  // namespace kavex::core
