/*
 * Takes the update key from the settings, else from the build, and offers updates only when one is
 * non-blank.
 */
#include "veltra/online/update_signature.h"

#include "common/files.h"
#include "veltra/settings/settings_store.h"

std::string UpdatePublicKey() {
  const std::string configured = TrimBlanks(ReadRegString(kRegRoot, "Update Public Key", ""));
  return configured.empty() ? TrimBlanks(VELTRA_UPDATE_PUBLIC_KEY) : configured;
}

bool UpdateServiceEnabled() {
  return !UpdatePublicKey().empty();
}
