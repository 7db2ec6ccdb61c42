// Hand-worked cases for the query reader, the sentence splitter, the sentence tests, the
// document files and the file set: each expected value follows the program's rules step by
// step, including their less obvious consequences. Cases in the suite ExactnessOpen show
// where the code still gives another result; they are disabled until that is settled.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "common/code_pages.h"
#include "common/files.h"
#include "search_helpers.h"
#include "test_env.h"
#include "veltra/documents/document_files.h"
#include "veltra/engine/document_kinds.h"
#include "veltra/engine/folding.h"
#include "veltra/engine/sentences.h"
#include "veltra/engine/sherlock.h"
#include "veltra/engine/words.h"
#include "veltra/search/file_set.h"

namespace {

struct TQueryCase {
  const char* query;
  TStringArray groups;
  const char* excluded;
  TStringArray phrases;
  TIntArray phraseWords;
  const char* key;
};

TEST(Exactness, QueryReaderConsequences) {
  const TQueryCase cases[] = {
      // Entries kindn and kindnes; the stem of kindnes is itself an entry, so it gets no
      // variant; both forms stem to kindn, the only key candidate.
      {"kindness kindnes", {"kindn", "kindnes"}, "", {}, {}, "kindn"},
      // A common word weighs its length + 8 without the 2 for "no suffix": ox (12) beats
      // man (11).
      {"\"man ox\"", {}, "", {"man ox"}, {2}, "ox"},
      // Exclusions are read before the quotes are; "peace" stems to "peac" (suffix "e");
      // "not" and "here" are particles and weigh 0.
      {"\"not -war here\" peace", {"peac"}, "war", {"not here"}, {2}, "peac"},
      // Folder filters go before phrases: "(x)" leaves an empty pair, whose first quote
      // goes, and the lone second quote takes the rest. "y" is common through "my ".
      {"love \"(x)\" y", {"love"}, "", {"y"}, {1}, "love"},
      // Apostrophes at the ends go in the word-group step only.
      {"'Love'", {"love"}, "", {}, {}, "love"},
      // A word trimmed away inside a phrase still takes its place in the join.
      {"\"love ** god\"", {}, "", {"love  god"}, {2}, "god"},
  };
  for (const auto& c : cases) {
    const TParsed p = ParseEnglish(c.query);
    EXPECT_TRUE(p.ok) << c.query;
    EXPECT_EQ(p.data.WordGroups, c.groups) << c.query;
    EXPECT_EQ(p.data.Excluded, c.excluded) << c.query;
    EXPECT_EQ(p.data.Phrases, c.phrases) << c.query;
    EXPECT_EQ(p.data.PhraseWordCounts, c.phraseWords) << c.query;
    EXPECT_EQ(p.data.Key, c.key) << c.query;
  }
  // "heirs" is not common, but its stem "heir" is (inside "their "): nothing is left.
  EXPECT_FALSE(ParseEnglish("heirs").ok);
}

TEST(Exactness, ParticleRemovalIsASubstringTest) {
  // "ver " occurs inside "over ", "e " inside "the ": both go, unlike with IsParticleWord.
  EXPECT_EQ(RemoveParticleWords("ver love e"), "love ");
  EXPECT_FALSE(IsParticleWord("ver"));
}

struct TSentenceCase {
  std::string window;
  const char* at;  // the position is that of the first occurrence of this text
  const char* sentence;
  int start;
};

TEST(Exactness, SentenceBoundaryRules) {
  const TSentenceCase cases[] = {
      // A colon and a line end split only before a word that is not lower-case.
      {"Title:\r\nfirst line here. More", "line", "Title:\r\nfirst line here.", 1},
      // TAB with CR splits; TAB with a lone LF does not.
      {"He wrote\r\n\tAnd then he left. More", "then", "And then he left.", 12},
      {"He wrote\n\tAnd then he left. More", "then", "He wrote\n\tAnd then he left.", 1},
      // "\r\r" splits whatever follows.
      {"the end\r\rnext part here. More", "part", "next part here.", 10},
      // A line holding one blank splits only before a word that is not lower-case.
      {"the end\r\n \r\nNext part here. More", "part", "Next part here.", 13},
      {"the end\r\n \r\nnext part here. More", "part", "the end\r\n \r\nnext part here.", 1},
      // A full stop after a one-letter word never splits.
      {"Part C. Then it ended. More", "ended", "Part C. Then it ended.", 1},
      // The abbreviation list is compared case-sensitively and holds "in" and "USA".
      {"Made in USA. Then sold. More", "sold", "Made in USA. Then sold.", 1},
      {"Made in usa. Then sold. More", "sold", "Then sold.", 14},
      {"Put it in. Then go. More", "go", "Put it in. Then go.", 1},
      {"Old ways, Etc. Then more. So", "more", "Then more.", 16},
      // Lower case is what Windows-1252 upper-casing changes: an e acute does not start a
      // sentence, an E acute and a sharp s (which has no upper case there) do.
      {"The caf\xE9. \xE9t\xE9 came. More", "came", "The caf\xE9. \xE9t\xE9 came.", 1},
      {"The caf\xE9. \xC9t\xE9 came. More", "came", "\xC9t\xE9 came.", 11},
      {"The end. \xDF is here. More", "here", "\xDF is here.", 10},
      {"The end. \xFF is here. More", "here", "The end. \xFF is here.", 1},
  };
  for (const auto& c : cases) {
    const int pos = static_cast<int>(c.window.find(c.at)) + 1;
    const TSentence s = ExtractSentence(c.window, pos);
    EXPECT_EQ(s.Text, c.sentence) << c.window;
    EXPECT_EQ(s.Start, c.start) << c.window;
  }
}

TEST(Exactness, TagOpenedFarBeforeThePositionIsStillBlanked) {
  // The tag runs some 600 bytes; the full stops inside it are not text. The sentence starts
  // after "beta." because everything between is blank once the tag is blanked; read as text,
  // "Stop. Here" would start it at "Here".
  std::string inner;
  while (inner.size() < 600) inner += "Words here. More words. ";
  const std::string window = "Alpha beta. <span title=\"" + inner +
                             "Stop. Here\">Gamma prophet delta. Then more. " +
                             std::string(300, 'x');
  const int pos = static_cast<int>(window.find(" prophet")) + 1;
  const TSentence s = ExtractSentence(window, pos);
  EXPECT_EQ(s.Text, "Gamma prophet delta.");
  EXPECT_EQ(s.Start, static_cast<int>(window.find("Gamma")) + 1);
}

TEST(Exactness, WordFormsThatMatchAndThatDoNot) {
  TTempDir dir;
  struct TCase {
    const char* text;
    const char* query;
    TStringArray sentences;
  } cases[] = {
      // "loves" and "loved" keep their endings (the stem would be 3 letters); "lovely"
      // stems to "love".
      {"He loves her. She is lovely. Love wins. They loved it. End.",
       "love",
       {"She is lovely. ", "Love wins. "}},
      // The exclusion test reads the sentence with its tags.
      {"The <i class=war>prophet</i> came. The prophet went. End.",
       "prophet -war",
       {"The prophet went. "}},
      // Apostrophes at the ends of a sentence word go before stemming.
      {"The prophets' tents stood. Then more.", "prophet", {"The prophets' tents stood. "}},
      // The hyphen rule accepts any part, the first one too.
      {"A well-known man. Then more.", "well", {"A well-known man. "}},
      // A phrase is matched inside one sentence only.
      {"He said love. God is near. Then more.", "\"love god\"", {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string file = MakeFile(dir / ("w" + std::to_string(n++) + ".txt"), c.text);
    EXPECT_EQ(Sentences(RunSearch(c.query, {file}).result), c.sentences) << c.query;
  }
}

// Quotes and guillemets part words where the code page has them; the same bytes are letters
// in other code pages (Ґ and Ј in Windows-1251, Thai letters, Shift-JIS lead bytes).
TEST(Exactness, WordsPartAtTheQuotesOfTheirCodePage) {
  TTempDir dir;
  const std::vector<TLibraryCase> cases = {
      {"German",
       "Er sagte »Freiheit« und ging. Ende.",
       "freiheit",
       {"Er sagte »Freiheit« und ging. "},
       {"freiheit"}},
      {"German", "Das „Wort“ steht. Ein ‹Zeichen› da. Ende.", "wort zeichen", {}, {}},
      {"German",
       "Das „Wort“ steht. Ein ‹Zeichen› da. Ende.",
       "zeichen",
       {"Ein ‹Zeichen› da. "},
       {"zeichen"}},
      // The word after "!«" is lower-case: no sentence ends there.
      {"German", "»Komm!« rief er. Ende.", "rief", {"»Komm!« rief er. "}, {"rief"}},
      // French sets no-break spaces inside guillemets.
      {"French",
       "Le concours («\u00a0popcon\u00a0») a eu lieu. Fin.",
       "popcon",
       {"Le concours («\u00a0popcon\u00a0») a eu lieu. "},
       {"popcon"}},
      {"French",
       "Il cria «liberté» fort. Fin.",
       "\"cria liberté\"",
       {"Il cria «liberté» fort. "},
       {}},
      {"Russian",
       "Ґрунт тут. Сербская Јелена пришла. Он сказал «свобода» громко. Конец.",
       "ґрунт",
       {"Ґрунт тут. "},
       {"ґрунт"}},
      {"Russian",
       "Ґрунт тут. Сербская Јелена пришла. Он сказал «свобода» громко. Конец.",
       "\"сербская ЈЕЛЕНА\"",
       {"Сербская Јелена пришла. "},
       {}},
      {"Russian", "Ґрунт тут. Сербская Јелена пришла. Конец.", "елена", {}, {}},
      {"Arabic", "قرأت الكتاب، ثم نمت. النهاية.", "الكتاب", {"قرأت الكتاب، ثم نمت. "}, {"الكتاب"}},
      // ซ and ป stand where Windows-1252 has « and »; พ where it has ¾.
      {"Thai", "ดู ภาพ ปลา ซื้อ. จบ.", "ภาพ", {"ดู ภาพ ปลา ซื้อ. "}, {"ภาพ"}},
      {"Thai", "ดู ภาพ ปลา ซื้อ. จบ.", "\"ปลา ซื้อ\"", {"ดู ภาพ ปลา ซื้อ. "}, {}},
      {"Japanese", "東京 へ 行く. 終わり.", "東京", {"東京 へ 行く. "}, {"東京"}},
  };
  ExpectLibraryCases(dir.path(), cases);
}

TEST(Exactness, HtmlDocumentKindsByTheirLists) {
  TTempDir dir;
  const std::string sheet = "<link rel=stylesheet href=\"vlt1.css\">";
  struct TCase {
    const char* name;
    bool own;
    bool scrambledKind;
  } cases[] = {
      // The extension is a substring of ".html .vlt2" or of ".vlt1 .vlt2".
      {"a.vlt", true, true}, {"a.vlt1", false, true}, {"a.vlt3", false, false},
      {"a.h", true, false},  {"a.v", true, true},     {"a.htm", true, false},
  };
  for (const auto& c : cases) {
    const std::string path = MakeFile(dir / c.name, sheet);
    EXPECT_EQ(IsOwnHtmlDocument(path), c.own) << c.name;
    EXPECT_EQ(IsScrambledKind(path), c.scrambledKind) << c.name;
  }
  // A name that ends in a dot has the extension ".": type code 0, and the HTML kind.
  EXPECT_EQ(DocumentTypeCode("/lib/a."), dtText);
  EXPECT_FALSE(IsPlainTextDocument("/lib/a."));
}

class ExactnessFileSet : public ::testing::Test {
 protected:
  TStringArray Build(const std::string& typed, bool convert, TStringArray* handed) {
    TFileSetRequest request;
    request.folders = {dir.path()};
    request.query = "love";
    request.searchMask = SetSearchMask(typed);
    request.convertTexts = convert;
    request.prepareConvertedCopies = [&](const TStringArray& in) {
      if (handed) *handed = in;
      return TStringArray{};
    };
    TStringArray files = BuildFileSet(request);
    for (std::string& f : files) f.erase(0, dir.path().size());
    if (handed)
      for (std::string& f : *handed) f.erase(0, dir.path().size());
    return files;
  }
  TTempDir dir;
};

TEST_F(ExactnessFileSet, ATypeInTheMaskIsSearchedAsItIs) {
  for (const char* name : {"a.doc", "b.rtf", "c.t", "d.vl"}) MakeFile(dir / name, "text");
  TStringArray handed;
  // ".t" and ".vl" occur inside ".txt" and ".vlt": both are searched.
  EXPECT_EQ(Build("", true, &handed), (TStringArray{"a.doc", "b.rtf", "c.t", "d.vl"}));
  EXPECT_EQ(handed, (TStringArray{"a.doc", "b.rtf"}));
  // A converted type among the user's types still goes through its copy: read as it is, a
  // word-processor file is no text.
  handed.clear();
  EXPECT_EQ(Build(".doc", true, &handed), (TStringArray{"a.doc", "b.rtf", "c.t", "d.vl"}));
  EXPECT_EQ(handed, (TStringArray{"a.doc", "b.rtf"}));
}

// The scan written the plain way over the whole text: every occurrence of the key, the
// window around it, the sentence, the three tests, the page label and the resumption. The
// engine reads files in pieces, scans with vector compares and cuts sentences from a partly
// blanked window; whatever it does, it must give these hits.
namespace plain {

bool WordMatches(const std::string& form, const std::string& word, bool withStem) {
  if (form == "*" || form == word) return true;
  const std::string w = TrimChars(TrimBlanks(AsciiLower(word)), "'");
  if (form == w) return true;
  if (!withStem) return false;
  std::string w2 = StemWord(w, TLanguageProfile::English());
  if (form == w2) return true;
  if (w2.find('-') == std::string::npos) return false;
  for (char& c : w2)
    if (c == '-') c = ' ';
  return (" " + w2 + " ").find(" " + form + " ") != std::string::npos;
}

std::string FindWord(const std::string& form, const std::string& sentence) {
  for (int p = FindIgnoringCase(sentence, form, 1); p > 0;) {
    TToken t;
    int at = p + 1;
    TokenAt(sentence, t, at);
    if (WordMatches(form, t.Text, true)) return t.Text;
    p = FindIgnoringCase(sentence, form, std::max(p + 1, t.Start + t.Length));
  }
  return {};
}

std::string MatchPhrase(const std::string& phrase, int count, const std::string& sentence) {
  const std::string first = NthWord(phrase, 1);
  if (first.empty()) return {};
  for (int p = FindIgnoringCase(sentence, first, 1); p > 0;
       p = FindIgnoringCase(sentence, first, p + 1)) {
    TToken t;
    int at = p;
    TokenAt(sentence, t, at);
    const int start = t.Start;
    bool ok = true;
    for (int k = 1; ok; ++k) {
      ok = WordMatches(NthWord(phrase, k), t.Text, false);
      if (!ok || k == count) break;
      ok = NextToken(sentence, t);
    }
    if (ok) return sentence.substr(start - 1, t.Start + t.WordLength - start);
  }
  return {};
}

// foundWords gets the word that satisfied each group, as the viewer marks it.
bool Passes(const TSearchData& q, const std::string& sentence, TStringArray& foundWords) {
  const std::string lower = AsciiLower(sentence);
  for (size_t i = 0; !q.Excluded.empty() && i <= q.Excluded.size();) {
    const size_t j = std::min(q.Excluded.find(',', i), q.Excluded.size());
    const std::string word = q.Excluded.substr(i, j - i);
    if (!word.empty() && lower.find(word) != std::string::npos) return false;
    i = j + 1;
  }
  for (const std::string& group : q.WordGroups) {
    const size_t blank = group.find(' ');
    std::string word = FindWord(group.substr(0, blank), sentence);
    if (word.empty() && blank != std::string::npos)
      word = FindWord(group.substr(blank + 1), sentence);
    if (word.empty()) return false;
    const TCaseTable& table = WesternCaseTable();
    word = table.LowerText(TrimChars(word, PunctuationChars(table)));
    if (std::find(foundWords.begin(), foundWords.end(), word) == foundWords.end())
      foundWords.push_back(word);
  }
  for (size_t i = 0; i < q.Phrases.size(); ++i)
    if (MatchPhrase(q.Phrases[i], q.PhraseWordCounts[i], sentence).empty()) return false;
  return true;
}

std::vector<TSherlockHit> Scan(const std::string& text, bool html, const TSearchData& q,
                               TStringArray& foundWords) {
  std::vector<TSherlockHit> hits;
  const int size = static_cast<int>(text.size());
  const int keyLength = static_cast<int>(q.Key.size());
  if (keyLength == 0 || keyLength > 256 || size < keyLength) return hits;
  const int back = std::min(size, 5000);
  for (int found = FindIgnoringCase(text, q.Key, 1); found > 0;) {
    const int m = found - 1;  // file offset
    const int d = std::max(m - back, 1);
    const int f = std::min(size, m + 750);
    // A window at the end of the text keeps its last byte and two blanks follow it.
    const std::string window =
        f == size ? text.substr(d - 1, f - d + 1) + "  " : text.substr(d - 1, f - d);
    const int p = m - d + 1;
    const TSentence sentence = ExtractSentence(window, p);
    TSherlockHit hit;
    hit.SentenceStart = d + sentence.Start - 1;
    hit.MatchOffset = p - sentence.Start;
    hit.Sentence = sentence.Text + " ";
    if (Passes(q, hit.Sentence, foundWords)) {
      // The last marker wholly within the text before the byte before the occurrence, however
      // far back; none for an occurrence at the first byte.
      const std::string_view head = std::string_view(text).substr(0, m >= 1 ? m - 1 : 0);
      const std::string marker = html ? "<c:" : "<p";
      if (const int l = FindLastIgnoringCase(head, marker, static_cast<int>(head.size()))) {
        TToken t;
        int at = l + static_cast<int>(marker.size());
        TokenAt(text, t, at);
        hit.PageLabel = html ? t.Text : TrimChars(t.Text, "p");
      }
      hit.Index = static_cast<int>(hits.size());
      hits.push_back(hit);
    }
    // On after the sentence's last character, never before the end of the occurrence.
    const int sentenceEnd = d - 1 + sentence.TextStart - 1 + static_cast<int>(sentence.Text.size());
    const int resume = std::max(m + keyLength, sentenceEnd);
    if (resume >= size) break;
    found = FindIgnoringCase(text, q.Key, resume + 1);
  }
  return hits;
}

}  // namespace plain

void ExpectSameHits(const std::vector<TSherlockHit>& actual,
                    const std::vector<TSherlockHit>& expected, const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].SentenceStart, expected[i].SentenceStart) << what << " hit " << i;
    EXPECT_EQ(actual[i].MatchOffset, expected[i].MatchOffset) << what << " hit " << i;
    EXPECT_EQ(actual[i].Sentence, expected[i].Sentence) << what << " hit " << i;
    EXPECT_EQ(actual[i].PageLabel, expected[i].PageLabel) << what << " hit " << i;
    ASSERT_FALSE(::testing::Test::HasFailure()) << what;
  }
}

// Rewritten every round: a plain write, without the durable write's syncs.
std::string Overwrite(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  return path;
}

std::vector<TSherlockHit> HitsOf(const TSherlockHits& result, const std::string& file) {
  for (const auto& d : result.Documents)
    if (d.FileName == file) return d.Hits;
  return {};
}

TEST(Exactness, EngineGivesThePlainScansHits) {
  static const char* textPieces[] = {"love ",
                                     "Love ",
                                     "loves ",
                                     "lovely ",
                                     "glove ",
                                     "god ",
                                     "God's ",
                                     "gods ",
                                     "prophet ",
                                     "prophets' ",
                                     "Prophet ",
                                     "well-known ",
                                     "known ",
                                     "war ",
                                     "toward ",
                                     "the ",
                                     "light ",
                                     "world ",
                                     "kindness ",
                                     "teachings ",
                                     "* ",
                                     ". ",
                                     "? ",
                                     "! ",
                                     ", ",
                                     ": ",
                                     "\r\n",
                                     "\r\n\r\n",
                                     "\t",
                                     "<p3>",
                                     "<p12>",
                                     "<c:iv>",
                                     "<b>",
                                     "</b>",
                                     "&nbsp;",
                                     "Mr. ",
                                     "etc. ",
                                     "(",
                                     ")",
                                     "\"",
                                     "-",
                                     "'",
                                     "A. ",
                                     "in. ",
                                     "Then ",
                                     "\xE9t\xE9 ",
                                     "<i class=war>",
                                     "</i>",
                                     "x"};
  static const char* queryPieces[] = {
      "love",          "lovely",     "god",       "gods",         "prophet",
      "prophets",      "well",       "known",     "-war",         "the",
      "light",         "kindnesses", "teachings", "\"love god\"", "\"love * god\"",
      "\"the light\"", "\"*\"",      "(letters)", "l?ve",         "\"well-known\"",
      "love,",         "\"god's\"",  "x",         "then"};
  const int textCount = sizeof textPieces / sizeof *textPieces;
  const int queryCount = sizeof queryPieces / sizeof *queryPieces;
  TTempDir dir;
  std::mt19937 random(17);
  int compared = 0;
  for (int round = 0; round < 400; ++round) {
    std::string query;
    for (int n = 1 + random() % 3; n > 0; --n)
      query += std::string(queryPieces[random() % queryCount]) + " ";
    // Mostly short texts; some longer than the window's reach both ways, with few full stops
    // so that sentences outgrow it.
    const bool longText = round % 4 == 0;
    const size_t target = longText ? 6000 + random() % 8000 : random() % 400;
    std::string text;
    while (text.size() < target)
      text += textPieces[longText && random() % 100 ? random() % 21 : random() % textCount];
    const bool html = round % 3 == 0;
    const std::string file = Overwrite(dir / (html ? "d.htm" : "d.txt"), text);
    const std::string twin =
        Overwrite(dir / (html ? "d.asp" : "d.vlt1"), ScrambleText(text) + "(vlt)");

    TSherlockRequest engine;
    engine.Query = query;
    engine.FileList = {file, twin};
    const TSherlockResult found = TSherlock::Search(engine);
    const TSherlockHits& result = found.Hits;
    if (!HasSomethingToSearchFor(found.Parsed)) continue;
    TStringArray foundWords;
    const std::vector<TSherlockHit> expected = plain::Scan(text, html, found.Parsed, foundWords);
    ExpectSameHits(HitsOf(result, file), expected, query + " in " + file);
    EXPECT_EQ(found.FoundWords, foundWords) << query + " in " + file;
    ExpectSameHits(HitsOf(result, twin), expected, query + " in the scrambled twin");
    if (HasFailure()) return;
    compared += static_cast<int>(expected.size());
  }
  EXPECT_GT(compared, 500);  // the pieces must give plenty of hits to compare
}

TEST(Exactness, OccurrencesAcrossTheReadersPieces) {
  // Documents are read a mebibyte at a time: occurrences that straddle a piece's end, and
  // windows that reach back over a piece's start, must give the plain scan's hits.
  std::string text = Filler(5u << 19);
  for (size_t edge : {size_t{1} << 20, size_t{2} << 20})
    for (size_t at : {edge - 4, edge + 2000})
      text.replace(at - 30, 60,
                   std::string(20, ' ') + "The prophet spoke. " + std::string(21, ' '));
  TTempDir dir;
  const std::string file = MakeFile(dir / "big.txt", text);
  TSherlockRequest engine;
  engine.Query = "prophet";
  engine.FileList = {file};
  const TSherlockResult found = TSherlock::Search(engine);
  const TSherlockHits& result = found.Hits;
  ASSERT_TRUE(HasSomethingToSearchFor(found.Parsed));
  TStringArray foundWords;
  const std::vector<TSherlockHit> expected = plain::Scan(text, false, found.Parsed, foundWords);
  ASSERT_EQ(expected.size(), 4u);
  ExpectSameHits(HitsOf(result, file), expected, "big.txt");
}

}  // namespace
