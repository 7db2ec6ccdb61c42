#pragma once
// What the publisher signs for an application update: a short manifest naming the program,
// its version, the file's name, size and SHA-256, so that a signed release can be offered
// only as what it is. The signed file ("<update>.sig") is the manifest's lines followed by
// "signature=" and the base64 Ed25519 signature of every byte before that line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr const char* kReleaseProgram = "veltra";

struct TReleaseManifest {
  std::string program = kReleaseProgram;
  int64_t version = 0;
  std::string file;  // the update's file name, no folder
  int64_t size = 0;
  std::string sha256;  // lower-case hex
};

std::string Sha256Hex(std::string_view data);
// The manifest for data offered under fileName as version.
TReleaseManifest DescribeRelease(std::string_view data, const std::string& fileName,
                                 int64_t version);

// Whether signature (64 raw bytes) is a valid Ed25519 signature of data under publicKey (the
// base64 text of a PEM "PUBLIC KEY", with or without its BEGIN/END lines). Any malformed
// input gives false.
bool VerifyDetachedSignature(std::string_view data, std::string_view signature,
                             const std::string& publicKey);

// A new Ed25519 key pair as PEM texts; false when the library cannot make one.
bool MakeReleaseKeyPair(std::string& privatePem, std::string& publicPem);
// The base64 body of a PEM text, as settings and the build hold a key.
std::string PemBody(const std::string& pem);
// The signed file for a manifest; empty (and error set) when the key is not a private
// Ed25519 key.
std::string SignRelease(const TReleaseManifest& manifest, const std::string& privatePem,
                        std::string* error = nullptr);

// Checks a signed file against the update's bytes: a signature by one of publicKeys (keys
// separated by ","), this program's name, fileName, the size and digest of data, the version
// expected, and a version above newerThan. Empty text when all holds, else what does not.
std::string CheckRelease(std::string_view signedFile, std::string_view data,
                         const std::string& fileName, int64_t expectedVersion, int64_t newerThan,
                         const std::string& publicKeys);
