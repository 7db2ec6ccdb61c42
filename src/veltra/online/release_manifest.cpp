/*
 * Binds a release file to a program, version, name, size and SHA-256 through a short signed text.
 * SignRelease writes the manifest lines and appends an Ed25519 signature over exactly those bytes.
 * CheckRelease cuts the text at the same place, verifies the signature against the listed public
 * keys, and only then reads the fields and compares them with the data and the caller's
 * expectations. Failures come back as false, an empty result or a reason in words.
 */
#include "veltra/online/release_manifest.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "common/files.h"
#include "veltra/online/rpc_codec.h"

namespace {

constexpr std::string_view kSignatureField = "signature=";

using TKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using TBio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// The key's base64 body, rewrapped so that PEM reading takes it in any layout.
std::string AsPem(const std::string& key) {
  const std::string body = PemBody(key);
  if (body.empty()) return {};
  std::string pem = "-----BEGIN PUBLIC KEY-----\n";
  // Lines of 64 characters, the usual PEM width: a body of 100 becomes lines of 64 and 36.
  for (std::size_t i = 0; i < body.size(); i += 64) pem += body.substr(i, 64) + "\n";
  return pem + "-----END PUBLIC KEY-----\n";
}

// These exact bytes are signed. The names must match those ParseManifest knows, which takes them
// in any order.
std::string ManifestText(const TReleaseManifest& m) {
  return "program=" + m.program + "\nversion=" + std::to_string(m.version) + "\nfile=" + m.file +
         "\nsize=" + std::to_string(m.size) + "\nsha256=" + m.sha256 + "\n";
}

std::string PemOf(EVP_PKEY* key, bool isPrivate) {
  TBio bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio) return {};
  const int ok =
      isPrivate ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                : PEM_write_bio_PUBKEY(bio.get(), key);
  if (ok != 1) return {};
  char* data = nullptr;
  // data points into the BIO's own buffer, so the text is copied before bio frees it.
  const long n = BIO_get_mem_data(bio.get(), &data);
  return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

// name=value lines; nothing when a line has no "=", a name comes twice or one is unknown.
std::optional<TReleaseManifest> ParseManifest(std::string_view text) {
  TReleaseManifest m;
  // Drops any preset program name, so that only the parsed text can supply it.
  m.program.clear();
  // Bit k is set once names[k] has been read.
  int seen = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // The first "=" splits the line, so a value may contain more of them. The final newline adds
    // no empty line, but a blank line in between has no "=" and refuses the whole text.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string name(line.substr(0, eq));
    const std::string value(line.substr(eq + 1));
    const char* const names[] = {"program", "version", "file", "size", "sha256"};
    int index = -1;
    for (int k = 0; k < 5; ++k)
      if (name == names[k]) index = k;
    // A second "version" line has index 1 and finds bit value 2 already set.
    if (index < 0 || (seen & (1 << index))) return std::nullopt;
    seen |= 1 << index;
    switch (index) {
      case 0:
        m.program = value;
        break;
      case 1:
        m.version = TextToIntDef(value, -1);
        break;
      case 2:
        m.file = value;
        break;
      case 3:
        // An unreadable number becomes -1, which no data size can equal.
        m.size = TextToIntDef(value, -1);
        break;
      default:
        m.sha256 = value;
        break;
    }
  }
  // 31 is 1 + 2 + 4 + 8 + 16: all five fields were present.
  if (seen != 31) return std::nullopt;
  return m;
}

}  // namespace

// Drops the "-----" lines and joins the rest without blanks or carriage returns. A bare base64 key
// without those lines passes through, so both forms can be configured.
std::string PemBody(const std::string& pem) {
  std::string body;
  std::size_t start = 0;
  while (start < pem.size()) {
    std::size_t end = pem.find('\n', start);
    if (end == std::string::npos) end = pem.size();
    const std::string line = TrimBlanks(std::string_view(pem).substr(start, end - start));
    if (line.rfind("-----", 0) != 0)
      for (char c : line)
        if (c > ' ') body += c;
    start = end + 1;
  }
  return body;
}

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  static const char* const kHex = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, in lower case: byte 0xAF gives "af". CheckRelease compares the digest as
    // text, so the case counts.
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

TReleaseManifest DescribeRelease(std::string_view data, const std::string& fileName,
                                 int64_t version) {
  TReleaseManifest m;
  m.version = version;
  m.file = fileName;
  m.size = static_cast<int64_t>(data.size());
  m.sha256 = Sha256Hex(data);
  return m;
}

bool VerifyDetachedSignature(std::string_view data, std::string_view signature,
                             const std::string& publicKey) {
  // An Ed25519 signature is always 64 bytes long.
  if (signature.size() != 64) return false;
  const std::string pem = AsPem(publicKey);
  if (pem.empty()) return false;
  TBio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return false;
  TKey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  // PEM reading accepts other key types as well, such as RSA; these are refused here.
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 does its own hashing and takes the message in one call, so the digest argument must be
  // null.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  // OpenSSL returns 1 for a match and zero or a negative value otherwise, so the test must be for
  // 1, not for non-zero.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                          data.size()) == 1;
}

bool MakeReleaseKeyPair(std::string& privatePem, std::string& publicPem) {
  TKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
  if (!key) return false;
  privatePem = PemOf(key.get(), true);
  publicPem = PemOf(key.get(), false);
  // On false one of the two texts may still have been filled.
  return !privatePem.empty() && !publicPem.empty();
}

std::string SignRelease(const TReleaseManifest& manifest, const std::string& privatePem,
                        std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return std::string();
  };
  TBio bio(BIO_new_mem_buf(privatePem.data(), static_cast<int>(privatePem.size())), &BIO_free);
  if (!bio) return fail("cannot read the key");
  TKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return fail("not a private Ed25519 key");
  const std::string text = ManifestText(manifest);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char signature[64];
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  std::size_t length = sizeof signature;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature, &length,
                     reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
    return fail("signing failed");
  return text + std::string(kSignatureField) +
         Base64Encode(std::string_view(reinterpret_cast<const char*>(signature), length)) + "\n";
}

// Returns an empty text when the release is accepted, otherwise the reason for refusing it. The
// signature is checked first, so no field is read from text that did not verify.
std::string CheckRelease(std::string_view signedFile, std::string_view data,
                         const std::string& fileName, int64_t expectedVersion, int64_t newerThan,
                         const std::string& publicKeys) {
  // The leading newline makes the field start a line, and the search from the end takes the last
  // one.
  const std::size_t at = signedFile.rfind(std::string("\n") + std::string(kSignatureField));
  if (signedFile.empty() || at == std::string_view::npos) return "no signed manifest";
  // at + 1 keeps the newline before "signature=", because SignRelease signed it as the end of the
  // last manifest line. Without it no signature would verify.
  const std::string_view manifestText = signedFile.substr(0, at + 1);
  std::string_view encoded = signedFile.substr(at + 1 + kSignatureField.size());
  while (!encoded.empty() && (encoded.back() == '\n' || encoded.back() == '\r'))
    encoded.remove_suffix(1);
  const std::optional<std::string> signature = Base64Decode(encoded);
  bool verified = false;
  if (signature) {
    std::size_t start = 0;
    // Keys are separated by commas and one match is enough, so an old and a new key can be listed
    // together. For "a,b" start runs 0, 2, 4 and ends past the size of 3. Empty entries are
    // skipped.
    while (!verified && start <= publicKeys.size()) {
      std::size_t end = publicKeys.find(',', start);
      if (end == std::string::npos) end = publicKeys.size();
      const std::string key = TrimBlanks(std::string_view(publicKeys).substr(start, end - start));
      verified = !key.empty() && VerifyDetachedSignature(manifestText, *signature, key);
      start = end + 1;
    }
  }
  if (!verified) return "the signature does not verify";
  const std::optional<TReleaseManifest> m = ParseManifest(manifestText);
  if (!m) return "the manifest cannot be read";
  if (m->program != kReleaseProgram) return "the manifest is for " + m->program;
  if (m->file != fileName) return "the manifest names the file " + m->file;
  if (m->version != expectedVersion)
    return "the manifest is for version " + std::to_string(m->version) + ", not " +
           std::to_string(expectedVersion);
  // A valid signature does not make a release new: with newerThan 120, a signed version 120 is
  // refused.
  if (m->version <= newerThan)
    return "version " + std::to_string(m->version) + " is not newer than " +
           std::to_string(newerThan);
  // The sizes are compared first, which spares hashing data of the wrong length.
  if (m->size != static_cast<int64_t>(data.size()) || m->sha256 != Sha256Hex(data))
    return "the file is not the one signed";
  return {};
}
