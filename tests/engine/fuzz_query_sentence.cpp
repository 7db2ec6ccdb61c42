// Fuzzes the query reader, the sentence splitter and a whole search over one document.
// Input: query bytes, a NUL byte, then the document text.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "veltra/engine/sentences.h"
#include "veltra/engine/sherlock.h"
#include "veltra/engine/words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  // With no NUL byte, split is npos, so the query takes the whole input and the line below uses
  // the same bytes as the text too.
  const std::string query = input.substr(0, split);
  const std::string text = split == std::string::npos ? query : input.substr(split + 1);

  // Positions outside the text, at its ends and in its middle: for 10 bytes these are -1, 0, 1, 5,
  // 10 and 11.
  for (int pos : {-1, 0, 1, static_cast<int>(text.size() / 2), static_cast<int>(text.size()),
                  static_cast<int>(text.size()) + 1}) {
    const TSentence s = ExtractSentence(text, pos);
    if (s.Text.size() > text.size()) __builtin_trap();
  }

  static const int fd = memfd_create("doc", 0);
  if (fd < 0) return 0;
  // The descriptor outlives each run, so it is emptied first, or a shorter text would keep the
  // tail of a longer one.
  if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) < 0) return 0;
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  TSherlockRequest engine;
  engine.Query = query;
  engine.FileList = {path};
  const TSherlockResult found = TSherlock::Search(engine);
  const TSherlockHits& result = found.Hits;
  for (const auto& d : result.Documents)
    for (const auto& h : d.Hits) {
      // Starts count from 1, and one past the last byte is still accepted.
      if (h.SentenceStart < 1 || h.SentenceStart > static_cast<int>(text.size()) + 1)
        __builtin_trap();
      (void)TSherlock::HitPreview(h, 200);
    }
  return 0;
}
