#include <gtest/gtest.h>

#include <functional>

#include "books/books_payload.h"
#include "common/files.h"
#include "test_env.h"

namespace {

// The literal is split because a hex escape takes every hex digit after it, and the "E" would join
// "\x7f".
const std::string kProgram =
    "\x7f"
    "ELF pretend program bytes";

// The program must be on disk before Begin, and Finish comes last. EXPECT is used since ASSERT
// cannot return from a function with a result.
std::string WritePayload(const std::string& path,
                         const std::vector<std::pair<std::string, std::string>>& resources) {
  MakeFile(path, kProgram);
  TBooksPayloadWriter writer;
  std::string error;
  EXPECT_TRUE(writer.Begin(path, &error)) << error;
  for (const auto& [name, bytes] : resources) EXPECT_TRUE(writer.Add(name, bytes, &error)) << error;
  EXPECT_TRUE(writer.Finish(&error)) << error;
  return path;
}

// Overwrites in place, lowest byte first, so the file keeps its length: 3 in width 4 becomes 03 00
// 00 00.
void PutNumber(std::string& bytes, std::size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

TEST(BooksPayload, ResourcesComeBackAndTheProgramStaysInFront) {
  TTempDir dir;
  // The length is given because the bytes hold NULs, and the first would otherwise end the string
  // at once.
  const std::string binary("\0\r\n\xff\x00zz", 7);
  const std::string path = WritePayload(
      dir / "a.run", {{"ID_FILELIST", "x|1|2\r\n"}, {"ID_FILE_0", binary}, {"ID_FILE_1", ""}});
  EXPECT_EQ(ReadWholeFile(path).substr(0, kProgram.size()), kProgram);

  TBooksPayload payload;
  ASSERT_TRUE(payload.Open(path));
  EXPECT_EQ(payload.Count(), 3u);
  EXPECT_EQ(payload.Resource("ID_FILELIST"), std::optional<std::string>("x|1|2\r\n"));
  EXPECT_EQ(payload.Resource("ID_FILE_0"), std::optional<std::string>(binary));
  // An empty resource is present with no bytes, unlike the unknown name below, which gives no
  // value.
  EXPECT_EQ(payload.Resource("ID_FILE_1"), std::optional<std::string>(""));
  EXPECT_FALSE(payload.Resource("ID_FILE_2").has_value());
}

TEST(BooksPayload, DamagedOrMissingPayloadIsRejected) {
  TTempDir dir;
  const std::string good = ReadWholeFile(
      WritePayload(dir / "good.run", {{"ID_FILELIST", "list"}, {"ID_FILE_0", "abc"}}));
  // The trailer holds the table offset at 0, the table size at 8, the count at 16 and the magic at
  // its end.
  const std::size_t trailer = good.size() - kBooksTrailerSize;
  // An entry is a 2-byte name length, the name, an 8-byte offset and an 8-byte size. With names of
  // 11 and 9 bytes the table takes 29 + 27 = 56 bytes.
  const std::size_t table = good.size() - kBooksTrailerSize - 2 * (2 + 16) - 11 - 9;

  struct TCase {
    const char* name;
    std::function<std::string(std::string)> damage;
  };
  const TCase cases[] = {
      {"plain program", [](std::string) { return kProgram; }},
      {"shorter than a trailer", [](std::string) { return std::string("VltBooks"); }},
      {"last byte cut", [](std::string b) { return b.substr(0, b.size() - 1); }},
      {"cut in half", [](std::string b) { return b.substr(0, b.size() / 2); }},
      {"magic changed",
       [](std::string b) {
         b.back() = 'x';
         return b;
       }},
      {"table offset past the end",
       [&](std::string b) {
         PutNumber(b, trailer, uint64_t{1} << 62, 8);
         return b;
       }},
      {"table size wrong",
       [&](std::string b) {
         PutNumber(b, trailer + 8, 5, 8);
         return b;
       }},
      {"count too high",
       [&](std::string b) {
         PutNumber(b, trailer + 16, 3, 4);
         return b;
       }},
      {"resource reaches into the table",
       [&](std::string b) {
         PutNumber(b, table + 2 + 11 + 8, 1000, 8);
         return b;
       }},
      {"resource size overflows",
       [&](std::string b) {
         // Added to the resource's offset, this size wraps round to offset - 1, which a plain
         // check of the end would accept.
         PutNumber(b, table + 2 + 11 + 8, ~uint64_t{0}, 8);
         return b;
       }},
      // One small stream listed under several names would be unpacked once per name.
      {"two resources share bytes",
       [&](std::string b) {
         // The second entry starts 29 bytes in; its offset field, after 2 + 9 bytes, gets the
         // first entry's offset.
         b.replace(table + 29 + 2 + 9, 8, b.substr(table + 2 + 11, 8));
         return b;
       }},
  };
  // The hand-computed table offset must point at the first entry, or the last two cases
  // would test nothing.
  ASSERT_EQ(good.substr(table + 2, 11), "ID_FILELIST");
  for (const TCase& c : cases) {
    const std::string path = MakeFile(dir / "damaged.run", c.damage(good));
    TBooksPayload payload;
    EXPECT_FALSE(payload.Open(path)) << c.name;
    // A refused file must not leave entries behind that can still be looked up.
    EXPECT_FALSE(payload.Resource("ID_FILELIST").has_value()) << c.name;
  }
  TBooksPayload missing;
  EXPECT_FALSE(missing.Open(dir / "no such file.run"));
}
