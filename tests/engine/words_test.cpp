/*
 * Checks the word scanner and the text helpers against small strings whose results can be counted
 * by hand. A TToken filled by one scanner call is the place from which the next one walks, so the
 * calls within a test depend on their order. Positions count from 1, and a token covers its word
 * plus the separators that follow it. The code-page tests convert UTF-8 literals to a library's
 * bytes first, because separators, punctuation and trimming work on those bytes.
 */
#include "veltra/engine/words.h"

#include <gtest/gtest.h>

#include "common/code_pages.h"
#include "common/files.h"
#include "veltra/engine/language_profile.h"

namespace {

TEST(WordScanner, TokenAtFindsTheWordAndItsTrail) {
  const std::string text = "  Hello, world!  ";
  TToken t;
  // Two blanks come first, so Hello fills positions 3 to 7 and 5 is its middle letter. The call
  // moves pos back to the word's start, 3. Length counts word and trail, 5 + 2 = 7; WordLength
  // leaves the trail out.
  int pos = 5;  // inside "Hello"
  ASSERT_TRUE(TokenAt(text, t, pos));
  EXPECT_EQ(t.Text, "Hello");
  EXPECT_EQ(t.Trail, ", ");
  EXPECT_EQ(t.Full, "Hello, ");
  EXPECT_EQ(t.Start, 3);
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(t.Length, 7);
  EXPECT_EQ(t.WordLength, 5);

  pos = 9;  // the blank after the comma: the word to its left
  ASSERT_TRUE(TokenAt(text, t, pos));
  EXPECT_EQ(t.Text, "Hello");

  pos = 1;  // leading separators: no word
  EXPECT_FALSE(TokenAt(text, t, pos));
  pos = 0;
  EXPECT_FALSE(TokenAt(text, t, pos));
  EXPECT_EQ(t.Text, "");
  // The text has 17 characters, so 18 is just past the end, as 0 is just before the start; both
  // give false.
  pos = 18;
  EXPECT_FALSE(TokenAt(text, t, pos));
}

TEST(WordScanner, WalksForwardAndBackward) {
  const std::string text = "one two  three   ";
  TToken t;
  ASSERT_TRUE(FirstToken(text, t));
  EXPECT_EQ(t.Text, "one");
  ASSERT_TRUE(NextToken(text, t));
  EXPECT_EQ(t.Text, "two");
  ASSERT_TRUE(NextToken(text, t));
  EXPECT_EQ(t.Text, "three");
  EXPECT_FALSE(NextToken(text, t));  // only blanks follow

  ASSERT_TRUE(LastToken("one two", t));
  EXPECT_EQ(t.Text, "two");
  ASSERT_TRUE(PrevToken("one two", t));
  EXPECT_EQ(t.Text, "one");
  EXPECT_FALSE(PrevToken("one two", t));

  // t last walked another string, so FirstToken must set it on this text again. The peek fills
  // next and leaves t on "one".
  TToken next;
  FirstToken(text, t);
  PeekNextToken(text, t, next);
  EXPECT_EQ(t.Text, "one");
  EXPECT_EQ(next.Text, "two");

  EXPECT_EQ(CountWords(text), 3);
  EXPECT_EQ(CountWords("  "), 0);
  // An index past the last word gives the last word, not an empty string; only a text without
  // words gives "".
  EXPECT_EQ(NthWord("a b", 5), "b");
  EXPECT_EQ(NthWord("a b", 1), "a");
  EXPECT_EQ(NthWord(" , ", 1), "");
}

TEST(WordScanner, SeparatorSetsDiffer) {
  // "*" splits query words only; "." splits ordinary words only.
  EXPECT_EQ(CountWords("love*god"), 1);
  EXPECT_EQ(CountWords("love*god", QuerySeparators()), 2);
  EXPECT_EQ(CountWords("a.b"), 2);
  EXPECT_EQ(CountWords("a.b", QuerySeparators()), 1);
  EXPECT_EQ(CountWords("well-known o'clock"), 2);
}

// The same byte parts words in one code page and is a letter in another.
TEST(WordScanner, SeparatorsOfEachCodePage) {
  // In the German row the en dash comes back as a word of its own, while the em dash and the
  // bullet only separate.
  const struct {
    const char* library;
    const char* text;  // UTF-8
    TStringArray words;
  } cases[] = {
      {"German",
       "»Wort« ‹Satz› „Zitat“ «mot» ¶ 5 £ 6 ¥ 7 – 8 — 9 • 10",
       {"Wort", "Satz", "Zitat", "mot", "5", "6", "7", "–", "8", "9", "10"}},
      {"French", "«\u00a0mot\u00a0» Tableau\u00a02", {"mot", "Tableau", "2"}},
      {"Greek", "«λόγος» ¶ £ μύθος", {"λόγος", "μύθος"}},
      {"Russian", "Ґрунт, Јелена «свобода» „слово“", {"Ґрунт", "Јелена", "свобода", "слово"}},
      {"Baltic", "«žodis» „kitas“", {"žodis", "kitas"}},
      {"Arabic", "كتاب، قلم؛ «باب»؟", {"كتاب", "قلم", "باب"}},
      {"Thai", "ซื้อ ปลา ภาพ", {"ซื้อ", "ปลา", "ภาพ"}},
      {"Japanese", "東京 ｻｸﾗ 人", {"東京", "ｻｸﾗ", "人"}},
  };
  for (const auto& c : cases) {
    const int codePage = EncodingForLibrary(c.library).codePage;
    const TCaseTable& table = CaseTableForLibrary(c.library);
    TStringArray words;
    // Text and separator set must be in the same code page, since the scanner compares single
    // bytes; the words go back to UTF-8 only for the comparison.
    for (const std::string& w : WordsOf(Utf8ToCodePage(c.text, codePage), WordSeparators(table)))
      words.push_back(CodePageToUtf8(w, codePage));
    EXPECT_EQ(words, c.words) << c.library;
  }
  // Western text is read with the separators of Windows-1252.
  EXPECT_EQ(CountWords("\xBBWort\xAB"), 1);
  EXPECT_EQ(WordsOf("\xBBWort\xAB")[0], "Wort");
}

// Trimming takes the punctuation characters away, never a letter of the code page.
TEST(TextHelpers, PunctuationOfEachCodePage) {
  const struct {
    const char* library;
    const char* word;  // UTF-8
    const char* trimmed;
  } cases[] = {
      {"French", "«liberté»,", "liberté"},
      {"French", "®mot¾", "mot"},
      {"Russian", "Ёж¨", "Ёж"},  // ¨ is Ё in Windows-1251
      {"Russian", "ѕвезда®", "ѕвезда"},
      {"Thai", "ภาพ", "ภาพ"},  // จ, ฎ and พ stand where Windows-1252 has ¨, ® and ¾
      {"Thai", "จ.", "จ"},
  };
  for (const auto& c : cases) {
    const int codePage = EncodingForLibrary(c.library).codePage;
    const std::string trimmed = TrimChars(Utf8ToCodePage(c.word, codePage),
                                          PunctuationChars(CaseTableForLibrary(c.library)));
    EXPECT_EQ(CodePageToUtf8(trimmed, codePage), c.trimmed) << c.library << ": " << c.word;
  }
}

TEST(WordScanner, DeletesWords) {
  std::string text = "alpha, beta gamma";
  TToken t;
  FirstToken(text, t);
  NextToken(text, t);
  // Only the four letters of beta go. The blank before it and its own trailing blank both stay,
  // hence two blanks; DeleteToken below takes the trail too.
  DeleteTokenText(text, t);
  EXPECT_EQ(text, "alpha,  gamma");
  EXPECT_TRUE(t.Text.empty());
  text = "alpha, beta gamma";
  FirstToken(text, t);
  DeleteToken(text, t);
  EXPECT_EQ(text, "beta gamma");
}

TEST(TextHelpers, StemmingAndCommonWords) {
  // One call strips one suffix: kindnesses loses "es", and kindness then loses its last "s". Words
  // whose stem would have three letters or fewer stay whole, as gods and loves do.
  const TLanguageProfile english = TLanguageProfile::English();
  const std::pair<const char*, const char*> stems[] = {
      {"prophets", "prophet"}, {"nations", "nation"},      {"lovely", "love"},
      {"loves", "loves"},      {"gods", "gods"},           {"the", "the"},
      {"teachings", "teach"},  {"kindnesses", "kindness"}, {"kindness", "kindnes"},
      {"don't", "don't"},      {"wouldn't", "would"},      {"", ""},
  };
  for (const auto& [word, stem] : stems) EXPECT_EQ(StemWord(word, english), stem) << word;
  // The longer ending wins over "s", and it is reported even though StemWord leaves loves alone.
  EXPECT_EQ(EndsWithSuffix("loves", english), "es");
  EXPECT_EQ(EndsWithSuffix("s", english), "");  // a suffix must be shorter than the word

  // An empty word counts as common, and so does heir, which is found inside "their ". The test is
  // case-sensitive, so "The" is not common.
  for (const char* w : {"heir", "the", " the ", "is", "", "i"})
    EXPECT_TRUE(IsCommonWord(w, english)) << w;
  for (const char* w : {"light", "The", "love"}) EXPECT_FALSE(IsCommonWord(w, english)) << w;

  // Unlike the common-word test, this one ignores case, needs the whole word and rejects an empty
  // one.
  for (const char* w : {"upon", "Upon", "O", "o", "won't", "it's"})
    EXPECT_TRUE(IsParticleWord(w)) << w;
  for (const char* w : {"love", "", "pon"}) EXPECT_FALSE(IsParticleWord(w)) << w;
}

TEST(TextHelpers, TrimAndBlankWords) {
  EXPECT_EQ(TrimChars("..love,!", PunctuationChars()), "love");
  EXPECT_EQ(TrimChars("?!", PunctuationChars()), "");
  EXPECT_EQ(TrimChars("", "x"), "");
  EXPECT_EQ(TrimChars("-well-known-", PunctuationChars()), "-well-known-");

  // Short words become blanks of equal length, so ccc keeps its position: 1 + 1 + 2 + 1 = 5 blanks
  // before it.
  EXPECT_EQ(BlankShortWords("a bb ccc", 3), "     ccc");
  EXPECT_EQ(RemoveParticleWords("the love of God"), "love God");
}

}  // namespace
