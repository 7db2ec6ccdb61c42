// The installer reads its own file, which may arrive damaged or hand-made: whatever it
// holds, reading the table and the list must neither crash nor yield a path that leaves the
// installer's folder.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "books/books_install.h"
#include "books/books_payload.h"
#include "common/lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_books_" + std::to_string(::getpid()) + ".run";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  TBooksPayload payload;
  if (payload.Open(path)) {
    const auto list = payload.Resource(kFileListName);
    if (list) {
      const auto lines = SplitLines(*list);
      for (std::size_t i = 0; i < lines.size() && i < 64; ++i) {
        payload.Resource(kFileResourcePrefix + std::to_string(i));
        const TListLine line = ParseListLine(lines[i]);
        if (!line.relPath) continue;
        const std::string& rel = *line.relPath;
        if (rel.empty() || rel.front() == '/' || rel.back() == '/' ||
            ("/" + rel + "/").find("/../") != std::string::npos ||
            rel.find('/') == std::string::npos)
          __builtin_trap();
      }
    }
  }
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const auto rel = SafeRelativePath(text);
      rel && ("/" + *rel + "/").find("/../") != std::string::npos)
    __builtin_trap();
  return 0;
}
