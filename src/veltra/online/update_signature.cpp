/*
 * Verifies an Ed25519 signature over a block of bytes with OpenSSL. The key text is first brought
 * into one PEM layout by AsPem, then parsed and checked for its type, and any step that fails ends
 * in false. A blank configured key turns the update service off.
 */
#include "veltra/online/update_signature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "common/files.h"

namespace {

// The key's base64 body, rewrapped so that PEM reading takes it in any layout.
std::string AsPem(const std::string& key) {
  // Lines starting with five dashes are skipped, and the rest is cut anew: 100 characters give
  // lines of 64 and 36.
  std::string body;
  std::size_t start = 0;
  while (start < key.size()) {
    std::size_t end = key.find('\n', start);
    if (end == std::string::npos) end = key.size();
    const std::string line = TrimBlanks(std::string_view(key).substr(start, end - start));
    if (line.rfind("-----", 0) != 0)
      for (char c : line)
        if (c > ' ') body += c;
    start = end + 1;
  }
  if (body.empty()) return {};
  std::string pem = "-----BEGIN PUBLIC KEY-----\n";
  for (std::size_t i = 0; i < body.size(); i += 64) pem += body.substr(i, 64) + "\n";
  return pem + "-----END PUBLIC KEY-----\n";
}

}  // namespace

std::string UpdatePublicKey() {
  return TrimBlanks(VELTRA_UPDATE_PUBLIC_KEY);
}

bool UpdateServiceEnabled() {
  return !UpdatePublicKey().empty();
}

bool VerifyDetachedSignature(std::string_view data, std::string_view signature,
                             const std::string& publicKey) {
  if (signature.size() != 64) return false;
  const std::string pem = AsPem(publicKey);
  if (pem.empty()) return false;
  // The BIO reads from pem without copying it, so pem must outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  // A PEM public key may belong to another algorithm, such as RSA.
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  // Ed25519 takes no separate digest and works only in this one-shot form. Errors can be negative,
  // hence the comparison with 1.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                          data.size()) == 1;
}
