/*
 * Checks how a typed query is turned into the data a search runs on: word groups, excluded words,
 * phrases, excluded phrases and the key. Most tests pass a query through Parse, which uses the
 * English profile, and compare the fields that come back. The last two tests turn to the language
 * profile, first as a hand-made value given to ParseQuery and then as loaded from an ini file,
 * where settings the file leaves out stay English.
 */
#include <gtest/gtest.h>

#include "search_helpers.h"
#include "test_env.h"
#include "veltra/engine/sherlock.h"

namespace {

TSearchData Parse(const std::string& query, bool* ok = nullptr) {
  const TParsed parsed = ParseEnglish(query);
  if (ok) *ok = parsed.ok;
  return parsed.data;
}

// One query and what must be read from it. A group holds the forms of one query word parted by
// spaces, so "kindnesses" gives the single group "kindness kindnes". Excluded words are joined by
// commas.
struct TQueryCase {
  const char* query;
  TStringArray groups;
  const char* excluded;
  TStringArray phrases;
  const char* key;
};

// Groups and excluded words are expected in alphabetical order, not as typed: "--war -Peace" gives
// "peace,war". Repeats that differ only in case collapse into one group, and text in parentheses
// is dropped. In phrases a leading "*" goes but a trailing one stays, and an unclosed quote runs
// to the end of the query. The key is not simply the longest word: "love * god" gives "god".
TEST(QueryReader, ReadsWordsExclusionsPhrasesAndKey) {
  const TQueryCase cases[] = {
      {"love unity", {"love", "unity"}, "", {}, "unity"},
      {"the light of the world", {"light", "world"}, "", {}, "light"},
      {"prophets -false", {"prophet"}, "false", {}, "prophet"},
      {"teachings", {"teach"}, "", {}, "teach"},
      {"kindnesses", {"kindness kindnes"}, "", {}, "kindn"},
      {"love (letters, essays)", {"love"}, "", {}, "love"},
      {"love,", {"love"}, "", {}, "love"},
      {"Love LOVE love", {"love"}, "", {}, "love"},
      {"well-known -- - --war -Peace", {"-", "well-known"}, "peace,war", {}, "well-known"},
      {"\"the\"", {}, "", {"the"}, "the"},
      {"\"Love, thy Neighbour!\" world", {"world"}, "", {"love thy neighbour"}, "neighbour"},
      {"\"love * god\"", {}, "", {"love * god"}, "god"},
      {"\"* *love\"", {}, "", {"love"}, "love"},
      {"\"x * y\"", {}, "", {"x * y"}, "x"},
      {"\"the * *\"", {}, "", {"the * *"}, "the"},
      {"\"love is", {}, "", {"love is"}, "love"},
      {"\"\" light \"", {}, "", {"light"}, "light"},
      {"light*world", {"light", "world"}, "", {}, "light"},
      {"'twas", {"twa"}, "", {}, "twa"},
  };
  for (const auto& c : cases) {
    bool ok = false;
    const TSearchData d = Parse(c.query, &ok);
    EXPECT_TRUE(ok) << c.query;
    EXPECT_EQ(d.WordGroups, c.groups) << c.query;
    EXPECT_EQ(d.Excluded, c.excluded) << c.query;
    EXPECT_EQ(d.Phrases, c.phrases) << c.query;
    EXPECT_EQ(d.Key, c.key) << c.query;
    // Phrases and their word counts are parallel arrays, so their sizes must agree.
    ASSERT_EQ(d.PhraseWordCounts.size(), d.Phrases.size()) << c.query;
  }
}

// A phrase behind a lone "-" goes to ExcludedPhrases in lower case, and the key comes from what
// remains to be found.
TEST(QueryReader, ExcludedPhrases) {
  struct TCase {
    const char* query;
    TStringArray groups;
    TStringArray phrases;
    TStringArray excludedPhrases;
    const char* key;
  } cases[] = {
      {"light -\"darkness\"", {"light"}, {}, {"darkness"}, "light"},
      {"righteousness -\"the wicked\"",
       {"righteousnes righteousn"},
       {},
       {"the wicked"},
       "righteousn"},
      {"-\"The * of God\" mercy", {"mercy"}, {}, {"the * of god"}, "mercy"},
      {"\"love * god\"\t-\"love * gods\"", {}, {"love * god"}, {"love * gods"}, "god"},
      // Only a "-" that stands alone before the quote excludes: the rest read as before.
      {"light a-\"darkness\"", {"a-", "light"}, {"darkness"}, {}, "darkness"},
      // A quote pair with nothing inside is not read, so its "-" is a free word; its second
      // quote then opens the phrase.
      {"light -\"\" truth", {"-", "light"}, {"truth"}, {}, "light"},
      {"love -\"", {"-", "love"}, {}, {}, "love"},
      {"love -\"\"", {"-", "love"}, {}, {}, "love"},
      // A closing quote is no opening one, whatever stands before it.
      {"\"love -\"peace", {"peac"}, {"love -"}, {}, "peac"},
      {"\"a b -\" -\"c d\"", {}, {"a b -"}, {"c d"}, "-"},
  };
  for (const auto& c : cases) {
    bool ok = false;
    const TSearchData d = Parse(c.query, &ok);
    EXPECT_TRUE(ok) << c.query;
    EXPECT_EQ(d.WordGroups, c.groups) << c.query;
    EXPECT_EQ(d.Phrases, c.phrases) << c.query;
    EXPECT_EQ(d.ExcludedPhrases, c.excludedPhrases) << c.query;
    EXPECT_EQ(d.ExcludedPhraseWordCounts.size(), d.ExcludedPhrases.size()) << c.query;
    EXPECT_EQ(d.Key, c.key) << c.query;
  }
  // An excluded phrase is nothing to search for on its own.
  for (const char* q : {"-\"the lord\"", " -\"darkness\" -\"light\"", "-\"*\""}) {
    // Starts as true, so that only the reader can make it false.
    bool ok = true;
    EXPECT_EQ(Parse(q, &ok).Key, "") << q;
    EXPECT_FALSE(ok) << q;
  }
}

TEST(QueryReader, PhraseWordCountsAndEmptyPhrase) {
  TSearchData d = Parse("\"love * god\" \"*\"");
  ASSERT_EQ(d.Phrases.size(), 2u);
  // The "*" inside a phrase counts as a word, giving 3 for "love * god", while a phrase of nothing
  // but "*" is kept as an empty string with count 0.
  EXPECT_EQ(d.PhraseWordCounts, (TIntArray{3, 0}));
  EXPECT_EQ(d.Phrases[1], "");

  bool ok = false;
  d = Parse("\"*\"", &ok);
  EXPECT_TRUE(ok);  // an empty phrase is something, but it has no key
  EXPECT_EQ(d.Key, "");
}

TEST(QueryReader, NothingToSearchFor) {
  // Blank input, common words alone, an exclusion alone, text in parentheses, an empty quote pair
  // and bare punctuation each leave nothing to look for.
  for (const char* q : {"", "   ", "the of and", "-love", "(letters)", "a) (b", "\"\"", "?!"}) {
    bool ok = true;
    Parse(q, &ok);
    EXPECT_FALSE(ok) << q;
  }
  // Reading a query needs no files; a search without files finds nothing all the same.
  EXPECT_EQ(Parse("love").Key, "love");
  TSherlockRequest engine;
  engine.Query = "love";
  const TSherlockResult found = TSherlock::Search(engine);
  const TSherlockHits& result = found.Hits;
  EXPECT_EQ(result.Total, 0);
  EXPECT_EQ(found.FilesSearched, 0);
}

// Only the return of each call matters here; what was read is not compared.
TEST(QueryReader, DoesNotHangOnUnbalancedText) {
  for (const char* q : {"(((", ")))", "\"\"\"", "(\"a", "\")(\"", "a) (b", "\"(x\" y)"}) {
    Parse(q);
    SUCCEED();
  }
}

// The profile's own lists replace the English ones: "und" is dropped as common, "the" now counts
// as a word, and "Frauen" loses "en" to become "frau". The language name comes back without its
// outer spaces.
TEST(QueryReader, ProfileListsDecide) {
  TLanguageProfile profile = TLanguageProfile::English();
  profile.Language = " Deutsch ";
  profile.CommonWords = "und der die ";
  profile.Suffixes = "en ";
  const TSearchData q = ParseQuery("und Frauen the", profile);
  ASSERT_TRUE(HasSomethingToSearchFor(q));
  EXPECT_EQ(q.Language, "Deutsch");
  EXPECT_EQ(q.WordGroups, (TStringArray{"frau", "the"}));
}

TEST(LanguageProfile, ReadsTheLibraryFileKeyByKey) {
  TTempDir dir;
  // Suffixes under [Other] must be ignored. The [Language] section has spaces around one "=" and
  // CR LF line ends, which must not spoil the values, and it sets no vowels or abbreviations, so
  // those are expected to match English.
  const std::string ini = MakeFile(LanguageProfilePath(dir / "French"),
                                   "; profile\r\n[Other]\r\nSuffixes=zz\r\n[Language]\r\n"
                                   "CommonWords = le la les \r\nSuffixes=ment s\r\n");
  EXPECT_EQ(ini, dir / "French/language.ini");
  const TLanguageProfile english = TLanguageProfile::English();
  const TLanguageProfile french = LoadLanguageProfile("French", ini);
  EXPECT_EQ(french.Language, "French");
  EXPECT_TRUE(IsCommonWord("les", french));  // the last word counts too
  EXPECT_FALSE(IsCommonWord("the", french));
  EXPECT_EQ(StemWord("rapidement", french), "rapide");
  EXPECT_EQ(french.Vowels, english.Vowels);
  EXPECT_EQ(french.Abbreviations, english.Abbreviations);

  // Under the name "English" the built-in common words hold even though the file lists French
  // ones.
  const TLanguageProfile englishAgain = LoadLanguageProfile("English", ini);
  EXPECT_EQ(englishAgain.CommonWords, english.CommonWords);
  EXPECT_EQ(LoadLanguageProfile("German", dir / "missing.ini").Suffixes, english.Suffixes);
}

}  // namespace
