/*
 * Computes SHA-256 through OpenSSL's EVP interface on one context that the Sha256 object owns: the
 * constructor starts the digest, update feeds it, hex_digest closes it.
 */
#include "core/checksum.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace kavex::core {

namespace {

// EVP fails only when it cannot allocate; there is no checksum to answer then.
void require(int ok) {
  if (ok != 1) std::abort();
}

}  // namespace

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) std::abort();
  require(EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr));
}

void Sha256::update(std::string_view bytes) {
  require(EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()));
}

std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // This closes the digest, and the context takes no more bytes without a new init, hence the
  // single call.
  require(EVP_DigestFinal_ex(ctx_.get(), digest, &length));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(std::size_t{length} * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // The byte 0xAF gives 'a' from its high half, then 'f'.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

std::string content_checksum(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes);
  return sha.hex_digest();
}

}  // namespace kavex::core
