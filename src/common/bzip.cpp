/*
 * Packs and unpacks whole texts in memory with libbz2, and reports failure as an empty text.
 */
#include "common/bzip.h"

#include <bzlib.h>

#include <climits>

std::string BunzipIfCompressed(std::string_view text, std::size_t maxSize, bool* tooLarge) {
  if (tooLarge) *tooLarge = false;
  if (text.substr(0, 4) != "BZh9") return std::string(text);
  bz_stream strm{};
  if (BZ2_bzDecompressInit(&strm, 0, 0) != BZ_OK) return {};
  std::string out;
  char buf[1 << 16];
  strm.next_in = const_cast<char*>(text.data());
  strm.avail_in = static_cast<unsigned>(text.size() > UINT_MAX ? UINT_MAX : text.size());
  int rc = BZ_OK;
  while (rc == BZ_OK) {
    strm.next_out = buf;
    strm.avail_out = sizeof buf;
    rc = BZ2_bzDecompress(&strm);
    const std::size_t produced = sizeof buf - strm.avail_out;
    // Checked before the append, so out never holds more than maxSize bytes.
    if (out.size() + produced > maxSize) {
      if (tooLarge) *tooLarge = true;
      rc = BZ_MEM_ERROR;
      break;
    }
    out.append(buf, produced);
    if (rc == BZ_OK && strm.avail_in == 0 && produced == 0) break;  // truncated stream
  }
  BZ2_bzDecompressEnd(&strm);
  // Only a stream that reached its own end mark counts; a truncated or damaged one gives no
  // partial text.
  if (rc != BZ_STREAM_END) return {};
  return out;
}

std::string BzipCompress(std::string_view text) {
  if (text.size() > UINT_MAX / 2) return {};
  // The library asks for room of the input plus one percent plus 600 bytes: 1000 bytes get 1610.
  // The limit above keeps this sum from wrapping.
  unsigned int destLen = static_cast<unsigned>(text.size() + text.size() / 100 + 600);
  std::string out(destLen, '\0');
  const int rc = BZ2_bzBuffToBuffCompress(out.data(), &destLen, const_cast<char*>(text.data()),
                                          static_cast<unsigned>(text.size()), 9, 0, 30);
  if (rc != BZ_OK) return {};
  out.resize(destLen);
  return out;
}
