// Fuzz target: applying patches and diff sets from a hostile server.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "veltra/online/gdiff.h"
#include "veltra/online/rpc_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // First byte: mode; second: source length; then the source, then the patch.
  const uint8_t mode = data[0];
  const size_t sourceLength = std::min<size_t>(data[1], size - 2);
  const std::string source(reinterpret_cast<const char*>(data) + 2, sourceLength);
  std::string patch(reinterpret_cast<const char*>(data) + 2 + sourceLength,
                    size - 2 - sourceLength);
  // Let most inputs past the source check so that the commands get exercised.
  if ((mode & 1) && patch.size() >= 12) {
    const int32_t crc = Crc32Register(source);
    std::memcpy(patch.data() + patch.size() - 8, &crc, 4);
    if (mode & 2) std::memcpy(patch.data(), kGdiffMagic.data(), 4);
  }
  try {
    const std::string result = ApplyGdiffPatch(source, patch);
    if (Crc32Register(result) != [&] {
          int32_t v;
          std::memcpy(&v, patch.data() + patch.size() - 4, 4);
          return v;
        }())
      __builtin_trap();
  } catch (const TGdiffError&) {
  }
  std::string text = source;
  try {
    ApplyDiffSet(text, patch);
  } catch (const TGdiffError&) {
    if (text != source) __builtin_trap();  // a failed diff set never changes the text
  }
  return 0;
}
