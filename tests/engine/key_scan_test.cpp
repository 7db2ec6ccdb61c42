#include "veltra/engine/key_scan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "test_env.h"
#include "veltra/engine/document_kinds.h"
#include "veltra/engine/file_reader.h"
#include "veltra/engine/folding.h"
#include "veltra/engine/words.h"

namespace {

int64_t NaiveFind(const std::string& text, const std::string& key, size_t from,
                  const TCaseTable& table = WesternCaseTable()) {
  if (key.empty() || key.size() > 256) return -1;
  const int p = FindIgnoringCase(text, key, static_cast<int>(from) + 1, table);
  return p == 0 ? -1 : p - 1;
}

TEST(KeyScan, AgreesWithAPlainScanOnRandomText) {
  std::mt19937 random(7);
  const std::string alphabet = "aAbB?c. ";
  auto make = [&](size_t length, const std::string& letters) {
    std::string s;
    for (size_t i = 0; i < length; ++i) s += letters[random() % letters.size()];
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    const std::string text = make(random() % 80, alphabet);
    const std::string key = make(1 + random() % 5, alphabet);
    const TKeyPattern pattern(key);
    const size_t from = text.empty() ? 0 : random() % (text.size() + 1);
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    ASSERT_EQ(pattern.Find(data, text.size(), from), NaiveFind(text, key, from))
        << "text=" << text << " key=" << key << " from=" << from;
  }
}

// Long texts take the vector path, with its tail and candidates at every lane. "@" and "`"
// differ from letters only by the case bit, and so do × and ÷ in Windows-1252: they must not
// match; ÿ and Ÿ (ё and Ё in Windows-1251) are a pair that differs in other bits, and the
// apostrophes are three bytes that the matcher takes as one.
TEST(KeyScan, VectorScanAgreesWithAPlainScan) {
  std::mt19937 random(3);
  const std::string alphabet = "eEtT@`?\xC1\xE1 zZ\xD7\xF7\xFF\x9F\xA8\xB8'\x92";
  auto make = [&](size_t length) {
    std::string s;
    for (size_t i = 0; i < length; ++i) s += alphabet[random() % alphabet.size()];
    return s;
  };
  for (const char* library : {"French", "Russian", "Japanese"}) {
    const TCaseTable& table = CaseTableForLibrary(library);
    for (int round = 0; round < 3000; ++round) {
      const std::string text = make(random() % 400);
      std::string key = make(1 + random() % (round % 5 == 0 ? 40 : 4));
      if (round % 7 == 0 && text.size() > key.size())
        key = text.substr(random() % (text.size() - key.size()), key.size());
      const TKeyPattern pattern(key, table);
      const size_t from = text.empty() ? 0 : random() % (text.size() + 1);
      const auto* data = reinterpret_cast<const unsigned char*>(text.data());
      ASSERT_EQ(pattern.Find(data, text.size(), from), NaiveFind(text, key, from, table))
          << library << ": text=" << text << " key=" << key << " from=" << from;
    }
  }
}

TEST(KeyScan, UnusableKeysFindNothing) {
  const std::string text(300, 'a');
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  EXPECT_EQ(TKeyPattern("").Find(data, text.size(), 0), -1);
  EXPECT_EQ(TKeyPattern(std::string(257, 'a')).Find(data, text.size(), 0), -1);
  EXPECT_EQ(TKeyPattern(std::string(256, 'a')).Find(data, text.size(), 0), 0);
}

// The reader scans in pieces of a megabyte: occurrences on and around the piece edges, and
// windows copied around them, must come out as from the whole text, also when the file is
// stored scrambled and unscrambled piece by piece.
TEST(FileReader, FindsEveryOccurrenceAcrossPieces) {
  TTempDir dir;
  std::mt19937 random(9);
  std::string text(3 * (1 << 20) + 777, '.');
  for (char& c : text) c = "abcdefgh \r\n"[random() % 11];
  std::vector<size_t> planted;
  for (size_t edge = 1 << 20; edge < text.size(); edge += 1 << 20)
    for (size_t at = edge - 8; at < edge + 8; at += 3) planted.push_back(at);
  for (int i = 0; i < 300; ++i) planted.push_back(random() % (text.size() - 10));
  for (size_t at : planted) text.replace(at, 5, (at % 2) ? "KEYzz" : "keyZZ");
  const std::string plainPath = MakeFile(dir / "big.txt", text);
  const std::string scrambledPath = MakeFile(dir / "big.vlt", ScrambleText(text));
  const TKeyPattern pattern("keyzz");
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());

  for (const bool scrambled : {false, true})
    for (size_t keepBefore : {size_t{0}, size_t{5001}}) {
      SCOPED_TRACE(scrambled ? "scrambled" : "plain");
      const std::string& path = scrambled ? scrambledPath : plainPath;
      TFileReader reader;
      ASSERT_TRUE(reader.Open(path, scrambled));
      ASSERT_EQ(reader.Size(), text.size());
      size_t found = 0, viewed = 0;
      int64_t from = 0;
      for (;;) {
        const int64_t expected = pattern.Find(data, text.size(), static_cast<size_t>(from));
        const int64_t at = reader.Find(pattern, static_cast<size_t>(from), text.size(), keepBefore);
        ASSERT_EQ(at, expected) << "from " << from;
        if (at < 0) break;
        ++found;
        // The window around an occurrence, as the search takes it, whether from the buffer or read.
        const size_t begin = at > 5000 ? static_cast<size_t>(at) - 5000 : 0;
        const size_t length = std::min(text.size(), static_cast<size_t>(at) + 750) - begin;
        std::string window;
        ASSERT_TRUE(reader.Copy(begin, length, window));
        ASSERT_EQ(window, text.substr(begin, length));
        if (const char* view = reader.View(begin, length)) {
          ASSERT_EQ(std::string_view(view, length), std::string_view(text).substr(begin, length));
          ++viewed;
        }
        from = at + 1;
      }
      EXPECT_GE(found, planted.size() / 2);
      // Kept text before each piece serves most windows in place.
      if (keepBefore > 0) {
        EXPECT_GT(viewed, found / 2);
      }
      // A search that stops short of the end does not report an occurrence reaching past it.
      const int64_t last = pattern.Find(data, text.size(), text.size() - (1 << 20));
      ASSERT_GE(last, 0);
      EXPECT_EQ(reader.Find(pattern, static_cast<size_t>(last), static_cast<size_t>(last) + 4,
                            keepBefore),
                -1);
    }
}

// The rotation runs sixteen bytes at a time with a byte-wise tail: every byte value at
// every alignment must come out as the byte-wise rotation gives it.
TEST(FileReader, UnscramblesEveryByteValue) {
  std::string all;
  for (int round = 0; round < 3; ++round)
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  for (size_t skip = 0; skip < 17; ++skip) {
    const std::string text = all.substr(skip);
    std::string expected = text;
    for (char& c : expected) {
      if (c >= 'a' && c <= 'z')
        c = static_cast<char>('a' + (c - 'a' + 13) % 26);
      else if (c >= 'A' && c <= 'Z')
        c = static_cast<char>('A' + (c - 'A' + 13) % 26);
    }
    std::string unscrambled = text;
    UnscrambleInPlace(unscrambled.data(), unscrambled.size());
    ASSERT_EQ(unscrambled, expected) << "skip " << skip;
    EXPECT_EQ(UnscrambleText(ScrambleText(text)), text);
  }
}

TEST(FileReader, ReportsAFileThatShrinks) {
  TTempDir dir;
  const std::string path = MakeFile(dir / "a.txt", std::string(3 << 20, 'x') + "needle");
  TFileReader reader;
  ASSERT_TRUE(reader.Open(path));
  ASSERT_EQ(::truncate(path.c_str(), 1 << 20), 0);
  EXPECT_EQ(reader.Find(TKeyPattern("needle"), 0, reader.Size()), -2);
  std::string out;
  EXPECT_FALSE(reader.Copy(reader.Size() - 10, 10, out));
  EXPECT_FALSE(TFileReader().Open(dir / "missing.txt"));
  EXPECT_FALSE(TFileReader().Open(dir.path()));
  EXPECT_FALSE(TFileReader().Open(MakeFile(dir / "empty.txt", "")));
}

}  // namespace
