#pragma once
// The application update is a program that Veltra writes and starts, so it is taken only
// with a detached Ed25519 signature by the publisher's key. The public key is a build
// setting; a build without one has no update service.
#include <string>
#include <string_view>

// The configured public key (the base64 text of a PEM "PUBLIC KEY", with or without its
// BEGIN/END lines); empty when none was built in.
std::string UpdatePublicKey();
bool UpdateServiceEnabled();

// Whether signature (64 raw bytes, as "openssl pkeyutl -sign -rawin" writes it) is a valid
// Ed25519 signature of data under publicKey. Any malformed input gives false.
bool VerifyDetachedSignature(std::string_view data, std::string_view signature,
                             const std::string& publicKey);
