#include "veltra/engine/folding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

TEST(Folding, AccentsToBaseLetters) {
  // The literal is split after \xD1 because the a that follows is a hex digit and would be taken
  // into the escape.
  EXPECT_EQ(FoldAccents("Caf\xE9 \xD1"
                        "and\xFA \x8A\x9A\x9F\xFF"),
            "Cafe Nandu SsYy");
  EXPECT_EQ(FoldAccents("\xD7\xDE\xDF\xF7\xF8\xFE"), "\xD7\xDE\xDF\xF7\xF8\xFE");
  EXPECT_EQ(FoldAccents("plain"), "plain");
}

TEST(CaseInsensitiveFind, HonoursWildcardsAndBounds) {
  EXPECT_EQ(FindIgnoringCase("Love and LOVE", "love"), 1);
  EXPECT_EQ(FindIgnoringCase("Love and LOVE", "love", 2), 10);
  EXPECT_EQ(FindIgnoringCase("glove", "l?ve"), 2);
  EXPECT_EQ(FindIgnoringCase("ab", "abc"), 0);
  EXPECT_EQ(FindIgnoringCase("abc", ""), 0);
  EXPECT_EQ(FindLastIgnoringCase("<p1> x <P2> y", "<p", 13), 8);
  // The limit applies to where a match starts: the second marker starts at 8, so searching back
  // from 7 gives the first.
  EXPECT_EQ(FindLastIgnoringCase("<p1> x <P2> y", "<p", 7), 1);
  EXPECT_EQ(FindLastIgnoringCase("x", "<p", 1), 0);
}

// The scans jump by the pattern's first byte; a plain position-by-position scan is the
// reference, on texts with letters of both cases, wildcards, markers, bytes that differ from
// letters by the case bit alone without being their capitals (× and ÷, "@"), a pair that does
// not differ by the case bit (ÿ and Ÿ, ё and Ё) and the apostrophes the matcher joins.
TEST(CaseInsensitiveFind, AgreesWithAPlainScan) {
  std::mt19937 random(11);
  const std::string alphabet = "aAbB<pP?@`\xC1\xE1\xD7\xF7\xFF\x9F\xDF\xA8\xB8\x92' .";
  auto make = [&](size_t length) {
    std::string s;
    for (size_t i = 0; i < length; ++i) s += alphabet[random() % alphabet.size()];
    return s;
  };
  for (const char* library : {"French", "Russian"}) {
    const TCaseTable& table = CaseTableForLibrary(library);
    auto matchesAt = [&](const std::string& text, size_t at, const std::string& pattern) {
      for (size_t k = 0; k < pattern.size(); ++k)
        if (pattern[k] != '?' && table.Match(static_cast<unsigned char>(text[at + k])) !=
                                     table.Match(static_cast<unsigned char>(pattern[k])))
          return false;
      return true;
    };
    for (int round = 0; round < 4000; ++round) {
      const std::string text = make(random() % 60);
      const std::string pattern = make(1 + random() % 3);
      const int from = static_cast<int>(random() % (text.size() + 2));
      int forward = 0, backward = 0;
      for (size_t at = std::max(from, 1) - 1; !forward && at + pattern.size() <= text.size(); ++at)
        if (matchesAt(text, at, pattern)) forward = static_cast<int>(at) + 1;
      if (from >= 1 && pattern.size() <= text.size())
        for (size_t at = std::min<size_t>(from - 1, text.size() - pattern.size()) + 1;
             !backward && at-- > 0;)
          if (matchesAt(text, at, pattern)) backward = static_cast<int>(at) + 1;
      ASSERT_EQ(FindIgnoringCase(text, pattern, from, table), forward)
          << library << ": " << text << " / " << pattern;
      ASSERT_EQ(FindLastIgnoringCase(text, pattern, from, table), backward)
          << library << ": " << text << " / " << pattern;
    }
  }
}

}  // namespace
