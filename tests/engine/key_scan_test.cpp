#include "key_scan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "mapped_file.h"
#include "test_env.h"
#include "text_tools.h"

namespace {

int64_t NaiveFind(const std::string& text, const std::string& key, size_t from) {
  if (key.empty() || key.size() > 256) return -1;
  const int p = FindIgnoringCase(text, key, static_cast<int>(from) + 1);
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
// and the two bytes above 127 differ from letters only by the case bit: they must not match.
TEST(KeyScan, VectorScanAgreesWithAPlainScan) {
  std::mt19937 random(3);
  const std::string alphabet = "eEtT@`?\xC1\xE1 zZ";
  auto make = [&](size_t length) {
    std::string s;
    for (size_t i = 0; i < length; ++i) s += alphabet[random() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    const std::string text = make(random() % 400);
    std::string key = make(1 + random() % (round % 5 == 0 ? 40 : 4));
    if (round % 7 == 0 && text.size() > key.size())
      key = text.substr(random() % (text.size() - key.size()), key.size());
    const TKeyPattern pattern(key, round % 2 == 0);
    const size_t from = text.empty() ? 0 : random() % (text.size() + 1);
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    ASSERT_EQ(pattern.Find(data, text.size(), from), NaiveFind(text, key, from))
        << "text=" << text << " key=" << key << " from=" << from;
  }
}

TEST(KeyScan, UnusableKeysFindNothing) {
  const std::string text(300, 'a');
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  EXPECT_EQ(TKeyPattern("").Find(data, text.size(), 0), -1);
  EXPECT_EQ(TKeyPattern(std::string(257, 'a')).Find(data, text.size(), 0), -1);
  EXPECT_EQ(TKeyPattern(std::string(256, 'a')).Find(data, text.size(), 0), 0);
}

TEST(MappedFile, SurvivesAFileTruncatedUnderTheMapping) {
  TTempDir dir;
  const std::string path = MakeFile(dir / "big.txt", std::string(1 << 20, 'x') + "needle");
  TMappedFile file;
  ASSERT_TRUE(file.Open(path));
  std::string out;
  ASSERT_TRUE(file.Copy(100, 10, out));
  EXPECT_EQ(out, std::string(10, 'x'));
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);
  EXPECT_FALSE(file.Copy(500000, 10, out));
  EXPECT_EQ(file.Find(TKeyPattern("needle"), 0, file.Size()), -2);
  EXPECT_FALSE(file.Copy(file.Size() - 1, 2, out));  // beyond the mapping: refused outright
  EXPECT_FALSE(TMappedFile().Open(dir / "missing.txt"));
  EXPECT_FALSE(TMappedFile().Open(dir.path()));
}

}  // namespace
