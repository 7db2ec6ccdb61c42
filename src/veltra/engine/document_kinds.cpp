/*
 * Classifies document files by extension and handles their scrambled storage form. Scrambling
 * rotates ASCII letters within their case and leaves other bytes alone, so lengths and offsets
 * stay the same and any slice can be restored by itself. The trailer is stored unrotated:
 * IsScrambledFile compares it as it stands, and UnscrambleText drops it before rotating.
 */
#include "veltra/engine/document_kinds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/files.h"
#include "veltra/engine/file_reader.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

TDocumentType DocumentTypeCode(std::string_view path) {
  // A file without extension gives " ", which the first list holds.
  const std::string probe = FileExtension(path) + " ";
  // Every entry ends in a blank, as the probe does, so only whole extensions match: ".htm " is
  // found, ".ht " is not.
  static constexpr std::pair<std::string_view, TDocumentType> kLists[] = {
      {".htm .html .asp .xhtml ", dtHtml},
      {".xml ", dtXml},
      {".rtf ", dtRtf},
      {".doc ", dtDoc},
  };
  for (const auto& [list, type] : kLists)
    if (list.find(probe) != std::string_view::npos) return type;
  return dtText;
}

bool IsHtmlPage(std::string_view path) {
  const std::string ext = FileExtension(path);
  return ext == ".htm" || ext == ".html";
}

static inline char Rotate(char c, int places) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>('A' + (c - 'A' + places) % 26);
  if (c >= 'a' && c <= 'z') return static_cast<char>('a' + (c - 'a' + places) % 26);
  return c;
}

std::string ScrambleText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Rotate(c, kScrambleRotation);
  return out;
}

void UnscrambleInPlace(char* data, size_t size) {
  // Going on by the rest of the alphabet undoes the forward rotation: "A" is stored as "N", and 13
  // + 13 = 26 wraps to "A".
  constexpr int places = 26 - kScrambleRotation;
  size_t i = 0;
#ifdef __SSE2__
  // Whole scrambled books pass through here, sixteen bytes at a time.
  const __m128i a = _mm_set1_epi8('a');
  const __m128i caseBit = _mm_set1_epi8(0x20);
  const __m128i last = _mm_set1_epi8(25);
  const __m128i shift = _mm_set1_epi8(places);
  const __m128i wrap = _mm_set1_epi8(26);
  for (; i + 16 <= size; i += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i t = _mm_sub_epi8(_mm_or_si128(c, caseBit), a);  // 0..25 for a letter
    // An unsigned t <= 25 test; bytes below "a" wrap to large values and fail it.
    const __m128i letter = _mm_cmpeq_epi8(_mm_min_epu8(t, last), t);
    const __m128i moved = _mm_add_epi8(t, shift);
    const __m128i over = _mm_andnot_si128(_mm_cmpeq_epi8(_mm_min_epu8(moved, last), moved), letter);
    // Letters move by 13, or by 13 - 26 = -13 where that would pass "z"; other bytes by 0. Added
    // to the original byte, the step keeps its case.
    const __m128i step = _mm_sub_epi8(_mm_and_si128(letter, shift), _mm_and_si128(over, wrap));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data + i), _mm_add_epi8(c, step));
  }
#endif
  // The last bytes, fewer than sixteen, or all of them without SSE2; both ways must give the same
  // result.
  for (; i < size; ++i) data[i] = Rotate(data[i], places);
}

std::string UnscrambleText(std::string_view text) {
  if (text.ends_with(kScrambleTrailer)) text.remove_suffix(kScrambleTrailer.size());
  std::string out(text);
  UnscrambleInPlace(out.data(), out.size());
  return out;
}

bool IsScrambledFile(const std::string& path) {
  const int fd = OpenForReading(path);
  if (fd < 0) return false;
  bool scrambled = false;
  struct stat st {};
  // The size check also keeps the read offset below from going negative.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size >= static_cast<off_t>(kScrambleTrailer.size())) {
    char tail[5];
    if (::pread(fd, tail, sizeof tail, st.st_size - 5) == 5)
      scrambled = std::string_view(tail, 5) == kScrambleTrailer;
  }
  ::close(fd);
  return scrambled;
}
