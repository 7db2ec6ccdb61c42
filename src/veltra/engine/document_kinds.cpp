#include "document_kinds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"

TDocumentType DocumentTypeCode(std::string_view path) {
  // A file without extension gives " ", which the first list holds.
  const std::string probe = FileExtension(path) + " ";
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
  for (size_t i = 0; i < size; ++i) data[i] = Rotate(data[i], 26 - kScrambleRotation);
}

std::string UnscrambleText(std::string_view text) {
  if (text.ends_with(kScrambleTrailer)) text.remove_suffix(kScrambleTrailer.size());
  std::string out(text);
  UnscrambleInPlace(out.data(), out.size());
  return out;
}

bool IsScrambledFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  bool scrambled = false;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size >= static_cast<off_t>(kScrambleTrailer.size())) {
    char tail[5];
    if (::pread(fd, tail, sizeof tail, st.st_size - 5) == 5)
      scrambled = std::string_view(tail, 5) == kScrambleTrailer;
  }
  ::close(fd);
  return scrambled;
}
