/*
 * Encodes a target as GDIFF commands against a source by a greedy scan. The source is hashed at
 * 16-byte steps, then a rolling hash looks up the target at every offset, so a match need not be
 * aligned in the target. Confirmed matches grow both ways and go out as copies; EmitData carries
 * the bytes between them. MakeDiffSet wraps the result.
 */
#include "gdiff_encoder.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "veltra/online/gdiff.h"
#include "veltra/online/rpc_codec.h"

namespace {

constexpr std::size_t kBlock = 16;
constexpr uint32_t kBase = 257;
// Long runs of one repeated block would make a bucket huge; a few candidates are enough.
constexpr std::size_t kMaxCandidates = 8;

void PutLE(std::string& out, uint32_t v, int size) {
  for (int i = 0; i < size; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Empty input writes nothing, which matters because a data command of length 0 would be the same
// byte as the end mark.
void EmitData(std::string& out, std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t n = std::min<std::size_t>(bytes.size(), 0x7FFFFFFF);
    if (n <= 246) {
      out += static_cast<char>(n);
    } else if (n <= 0xFFFF) {
      out += static_cast<char>(247);
      PutLE(out, static_cast<uint32_t>(n), 2);
    } else {
      out += static_cast<char>(248);
      PutLE(out, static_cast<uint32_t>(n), 4);
    }
    out.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
}

void EmitCopy(std::string& out, std::size_t position, std::size_t length) {
  while (length > 0) {
    const uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(length, 0x7FFFFFFF));
    const bool shortPos = position <= 0xFFFF;
    // Picks the shortest form: position 70000 with length 300 needs 4 and 2 bytes, so the opcode
    // is 252 + 1 = 253 and the command takes 7 bytes.
    const int lengthSize = n <= 0xFF ? 1 : n <= 0xFFFF ? 2 : 4;
    const int base = shortPos ? 249 : 252;
    out += static_cast<char>(base + (lengthSize == 1 ? 0 : lengthSize == 2 ? 1 : 2));
    PutLE(out, static_cast<uint32_t>(position), shortPos ? 2 : 4);
    PutLE(out, n, lengthSize);
    position += n;
    length -= n;
  }
}

// Arithmetic wraps modulo 2^32, and the rolling update relies on the same wrap. The caller
// guarantees kBlock bytes from pos.
uint32_t BlockHash(std::string_view s, std::size_t pos) {
  uint32_t h = 0;
  for (std::size_t i = 0; i < kBlock; ++i) h = h * kBase + static_cast<uint8_t>(s[pos + i]);
  return h;
}

}  // namespace

std::string MakeGdiffPatch(std::string_view source, std::string_view target) {
  std::string out(kGdiffMagic);

  // Index the source by aligned blocks; the target is scanned at every offset.
  std::unordered_map<uint32_t, std::vector<uint32_t>> index;
  if (source.size() >= kBlock) {
    index.reserve(source.size() / kBlock + 1);
    for (std::size_t p = 0; p + kBlock <= source.size(); p += kBlock) {
      auto& bucket = index[BlockHash(source, p)];
      if (bucket.size() < kMaxCandidates) bucket.push_back(static_cast<uint32_t>(p));
    }
  }
  uint32_t power = 1;  // kBase^(kBlock-1), to drop the leaving byte
  for (std::size_t i = 1; i < kBlock; ++i) power *= kBase;

  std::size_t pending = 0;  // start of target bytes not yet emitted
  std::size_t t = 0;
  uint32_t hash = 0;
  bool hashValid = false;
  while (!index.empty() && t + kBlock <= target.size()) {
    if (!hashValid) {
      hash = BlockHash(target, t);
      hashValid = true;
    }
    std::size_t bestSource = 0, bestLength = 0, bestBack = 0;
    if (auto it = index.find(hash); it != index.end()) {
      for (uint32_t s : it->second) {
        // Equal hashes do not prove equal bytes, so the block itself is compared.
        if (source.compare(s, kBlock, target.substr(t, kBlock)) != 0) continue;
        std::size_t len = kBlock;
        while (t + len < target.size() && s + len < source.size() &&
               source[s + len] == target[t + len])
          ++len;
        std::size_t back = 0;
        // Growing backwards stops at pending, since earlier target bytes are already emitted. With
        // pending 10, t 20 and back 4, bytes 10 to 15 become data and the copy starts at 16.
        while (t - back > pending && s - back > 0 && source[s - back - 1] == target[t - back - 1])
          ++back;
        if (len + back > bestLength + bestBack) {
          bestSource = s;
          bestLength = len;
          bestBack = back;
        }
      }
    }
    if (bestLength == 0) {
      if (t + kBlock < target.size()) {
        // Drops the leading byte's share, shifts the rest up one power and adds the next byte,
        // giving what BlockHash would return at t + 1.
        hash = (hash - power * static_cast<uint8_t>(target[t])) * kBase +
               static_cast<uint8_t>(target[t + kBlock]);
      } else {
        hashValid = false;
      }
      ++t;
      continue;
    }
    EmitData(out, target.substr(pending, t - bestBack - pending));
    EmitCopy(out, bestSource - bestBack, bestLength + bestBack);
    t += bestLength;
    pending = t;
    // t jumped by a whole match, so the hash cannot be rolled and is computed afresh.
    hashValid = false;
  }
  EmitData(out, target.substr(pending));
  out += '\0';
  PutLE(out, static_cast<uint32_t>(Crc32Register(source)), 4);
  PutLE(out, static_cast<uint32_t>(Crc32Register(target)), 4);
  return out;
}

std::string MakeDiffSet(std::string_view source, std::string_view target) {
  std::string patch = MakeGdiffPatch(source, target);
  if (patch.find(kDiffSetMarker) != std::string::npos) return {};
  return patch + std::string(kDiffSetMarker);
}
