/*
 * Writes a map of relative paths and bytes out as files and reads a folder back into the same kind
 * of map, so that a test can compare whole trees with one equality check. Folders without files
 * leave no trace in the map.
 */
#include "books_test_util.h"

#include <filesystem>

#include "common/files.h"
#include "test_env.h"

namespace fs = std::filesystem;

void MakeTree(const std::string& root, const TTree& files) {
  for (const auto& [rel, bytes] : files) MakeFile(root + rel, bytes);
}

TTree ReadTree(const std::string& root) {
  TTree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    tree[fs::relative(entry.path(), root).string()] = ReadWholeFile(entry.path().string());
  }
  return tree;
}

std::string FilesWithoutLibraryStamp(const std::string& root) {
  std::string list;
  for (const auto& [rel, bytes] : ReadTree(root))
    if (!IsLibraryDocument(root + rel)) list += rel + " ";
  return list;
}

TTree SampleCollection() {
  // The length is given because the bytes hold a NUL, which would otherwise end the string early.
  std::string picture("GIF89a\r\n\n\r\0\x01\xff", 13);
  // 7919 is odd, so 256 steps in a row give every byte value once, CR and LF included.
  for (int i = 0; i < 2000; ++i) picture += static_cast<char>((i * 7919) % 256);
  return {
      {"English/Old Shelf/First_Book.txt", "Title\r\n\r\nIn the beginning.\r\n<p2>Next.\r\n"},
      {"English/Old Shelf/Deep/Deeper/Second Book.txt", std::string(70000, 'a') + "\r\n"},
      {"English/loose lines.txt", "one\ntwo\rthree\r\n"},
      {"English/index.html", "<html><body>Shelf</body></html>\r\n"},
      {"English/books.gif", picture},
      {"English/empty.txt", ""},
  };
}
