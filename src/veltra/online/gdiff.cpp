#include "veltra/online/gdiff.h"

#include <cstdint>

#include "common/files.h"
#include "veltra/online/rpc_codec.h"

namespace {

// Nothing a library document needs comes near this; it stops a tiny patch from
// multiplying a source into an unbounded result.
constexpr std::size_t kMaxResultSize = std::size_t{512} << 20;

uint32_t ReadLE(std::string_view bytes, std::size_t pos, int size) {
  uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[pos + i]);
  return v;
}

// Reads the command stream; false when a command reaches outside the patch or source.
bool RunCommands(std::string_view source, std::string_view commands, std::string& result) {
  std::size_t pos = 0;
  auto take = [&](int size, uint32_t& out) {
    if (commands.size() - pos < static_cast<std::size_t>(size)) return false;
    out = ReadLE(commands, pos, size);
    pos += size;
    return true;
  };
  while (pos < commands.size()) {
    const uint8_t op = static_cast<uint8_t>(commands[pos++]);
    if (op == 0 || op == 255) return true;
    uint32_t position = 0;
    uint32_t length = 0;
    if (op <= 248) {
      if (op <= 246) {
        length = op;
      } else if (!take(op == 247 ? 2 : 4, length)) {
        return false;
      }
      // A negative int length is as unusable as one running past the patch.
      if (length > commands.size() - pos || result.size() + length > kMaxResultSize) return false;
      result.append(commands.substr(pos, length));
      pos += length;
      continue;
    }
    const int positionSize = op <= 251 ? 2 : 4;
    const int lengthSize = (op == 249 || op == 252) ? 1 : (op == 250 || op == 253) ? 2 : 4;
    if (!take(positionSize, position) || !take(lengthSize, length)) return false;
    if (position > source.size() || length > source.size() - position ||
        result.size() + length > kMaxResultSize)
      return false;
    result.append(source.substr(position, length));
  }
  return true;
}

}  // namespace

std::string ApplyGdiffPatch(std::string_view source, std::string_view patch) {
  if (patch.size() < 8) throw TGdiffError(kGdiffSourceCrcError);
  const std::size_t trailer = patch.size() - 8;
  const int32_t sourceCrc = static_cast<int32_t>(ReadLE(patch, trailer, 4));
  const int32_t targetCrc = static_cast<int32_t>(ReadLE(patch, trailer + 4, 4));
  if (Crc32Register(source) != sourceCrc) throw TGdiffError(kGdiffSourceCrcError);
  if (trailer < kGdiffMagic.size() || patch.substr(0, kGdiffMagic.size()) != kGdiffMagic)
    throw TGdiffError(kGdiffSignatureError);
  std::string result;
  const bool inBounds =
      RunCommands(source, patch.substr(kGdiffMagic.size(), trailer - kGdiffMagic.size()), result);
  if (!inBounds || Crc32Register(result) != targetCrc) throw TGdiffError(kGdiffTargetCrcError);
  return result;
}

bool ApplyDiffSet(std::string& text, std::string_view diffSet) {
  if (TrimBlanks(diffSet).empty()) return true;
  std::string current = text;
  std::string_view rest = diffSet;
  while (!rest.empty()) {
    std::size_t marker = rest.find(kDiffSetMarker);
    std::string_view patch = rest.substr(0, marker);
    rest = marker == std::string_view::npos ? std::string_view()
                                            : rest.substr(marker + kDiffSetMarker.size());
    current = ApplyGdiffPatch(current, patch);
    // An unterminated last part may happen to be a valid patch; it is still not a diff set.
    if (marker == std::string_view::npos) throw TGdiffError(kGdiffTargetCrcError);
  }
  text.swap(current);
  return true;
}
