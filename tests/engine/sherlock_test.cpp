#include "veltra/engine/sherlock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/code_pages.h"
#include "search_helpers.h"
#include "test_env.h"
#include "veltra/engine/document_kinds.h"

namespace {

TEST(Search, WordRulesDecideWhichSentencesHit) {
  TTempDir dir;
  struct TCase {
    const char* text;
    const char* query;
    TStringArray sentences;
  } cases[] = {
      {"The glove fits well. Nothing else here.", "love", {}},
      {"The prophets came. The Prophet spoke. A prophecy came. End.",
       "prophet",
       {"The prophets came. ", "The Prophet spoke. "}},
      {"A well-known man. Known to all. End.", "known", {"A well-known man. ", "Known to all. "}},
      {"Love and love again. End here.", "love", {"Love and love again. "}},
      {"We went home. Home was far. The end.", "home", {"We went home. ", "Home was far. "}},
      {"He walked toward it. She walked away. End.", "walked -war", {"She walked away. "}},
      {"They love the god. They love God truly. Love god.",
       "\"love * god\"",
       {"They love the god. "}},
      {"Faith and hope. Hope alone. Faith alone. End.", "faith hope", {"Faith and hope. "}},
      {"Light in darkness. The light shines. Light, DARKNESS! End.",
       "light -\"darkness\"",
       {"The light shines. "}},
      // Common words count in an excluded phrase, and "*" stands for one word as in phrases.
      {"The wicked flee. Righteousness endures. Wicked righteousness. End.",
       "righteousness -\"the wicked\"",
       {"Righteousness endures. ", "Wicked righteousness. "}},
      {"The love of god. The love for my god. Love god. End.",
       "love -\"love * god\"",
       {"The love for my god. ", "Love god. "}},
      // Quotes pair left to right: the second quote closes the phrase, "peace" is free.
      {"Love - peace. Love only.", "\"love -\"peace", {"Love - peace. "}},
      // A quote whose phrase is never read leaves its "-" a free word.
      {"Love. Love - here.", "love -\"", {"Love - here. "}},
      {"Love. Love - here.", "love -\"\"", {"Love - here. "}},
      // A phrase of a particle and "*": the particle is the key, "*" never is.
      {"Of the sea. Far out at sea. Of love.", "\"of the *\"", {"Of the sea. "}},
      {"Mr. Smith went to the city of Rome. Then it rained.",
       "rome smith",
       {"Mr. Smith went to the city of Rome. "}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string file = MakeFile(dir / ("case" + std::to_string(n++) + ".txt"), c.text);
    const TSearchRun run = RunSearch(c.query, {file});
    EXPECT_EQ(Sentences(run.result), c.sentences) << c.query << " in " << c.text;
  }
}

// Libraries beyond English: texts and queries in the library's code page (written here in
// UTF-8 and converted), letters of either case and typographic apostrophes.
TEST(Search, LettersAndApostrophesOfTheLibrarysCodePage) {
  TTempDir dir;
  const std::vector<TLibraryCase> cases = {
      {"German",
       "Übersicht der Pakete. Die übersicht fehlt. Ende.",
       "übersicht",
       {"Übersicht der Pakete. ", "Die übersicht fehlt. "},
       {"übersicht"}},
      {"German",
       "Übersicht der Pakete. Die ÜBERSICHT fehlt. Ende.",
       "ÜBERSICHT -pakete",
       {"Die ÜBERSICHT fehlt. "},
       {"übersicht"}},
      {"French",
       "Élève studieux. Un élève. Ÿvonne et ÿ. Fin.",
       "ÉLÈVE",
       {"Élève studieux. ", "Un élève. "},
       {"élève"}},
      {"French", "Œuvre complète. Une œuvre. Fin.", "\"une ŒUVRE\"", {"Une œuvre. "}, {}},
      {"French",
       "Ÿvonne arrive. Fin de ÿvonne. Fin.",
       "ÿvonne",
       {"Ÿvonne arrive. ", "Fin de ÿvonne. "},
       {"ÿvonne"}},
      // × and ÷ differ by the case bit but are no letters.
      {"French", "Deux × trois. Deux ÷ trois. Fin.", "\"deux ÷\"", {"Deux ÷ trois. "}, {}},
      {"French",
       "L’administration système. L'administration locale. Fin.",
       "l’administration",
       {"L’administration système. ", "L'administration locale. "},
       {"l’administration", "l'administration"}},
      {"French",
       "L’administration système. L'administration locale. Fin.",
       "“l'administration système”",
       {"L’administration système. "},
       {}},
      // “ and ” part words as " does, and so a sentence begins after “ as after ".
      {"English",
       "I don’t know. I don't care. ‘Don’t’ he said. “Don’t go,” she said. End.",
       "don‛t",
       {"I don’t know. ", "I don't care. ", "‘Don’t’ he said. ", "Don’t go,” she said. "},
       {"don’t", "don't", "‘don’t"}},
      {"Russian",
       "Привет мир. Мир велик. Ёлка стоит. Вот ёлка. Конец.",
       "ЁЛКА",
       {"Ёлка стоит. ", "Вот ёлка. "},
       {"ёлка"}},
      {"Russian", "Привет мир. МИР велик. Конец.", "мир -привет", {"МИР велик. "}, {"мир"}},
      // Ч is a capital and ч a small letter in Windows-1251 (× and ÷ in Windows-1252): a
      // full stop before ч ends no sentence.
      {"Russian",
       "Он пришёл. чай горячий. Чай остыл. Конец.",
       "чай",
       {"Он пришёл. чай горячий. ", "Чай остыл. "},
       {"чай"}},
      {"Russian",
       "ЯЩИК пуст. Ящик полон. Конец.",
       "ящик",
       {"ЯЩИК пуст. ", "Ящик полон. "},
       {"ящик"}},
      {"Russian",
       "Ѕвезда. Ёж и ѕвезда. Конец.",
       "ЅВЕЗДА",
       {"Ѕвезда. ", "Ёж и ѕвезда. "},
       {"ѕвезда"}},
  };
  ExpectLibraryCases(dir.path(), cases, true);
}

// A query that reaches the engine with the code page's typographic quotes (a pasted query in
// the history, a caller that converted it without WithAsciiQuotes) reads them as ' and ".
TEST(Search, TypographicQuotesInTheCodePagesQuery) {
  TTempDir dir;
  const std::string file =
      MakeFile(dir / "a.txt", "I don't know. He said nothing. Don't go there. End.");
  EXPECT_EQ(Sentences(RunSearch("\x93he said\x94", {file}).result),
            (TStringArray{"He said nothing. "}));
  EXPECT_EQ(RunSearch("don\x92t", {file}).result.Total, 2);
}

TEST(Search, ControlBytesActAsBlanks) {
  using namespace std::string_literals;
  TTempDir dir;
  // A paged letter: form feeds between pages, a vertical tab, a NUL and the end mark 0x1A.
  const std::string letter =
      "Dear friend, the zebra came.\r\n\f\fFeed the zebra well. "
      "Hello one. \f zebra two.\r\n\fThen\vthe zebra slept. "
      "The last\0zebra left.\r\n\x1A"s;
  const std::string file = MakeFile(dir / "letter.txt", letter);
  const TSearchRun run = RunSearch("zebra", {file});
  // A lower-case word after a full stop goes on the sentence, control bytes or not.
  EXPECT_EQ(Sentences(run.result),
            (TStringArray{"Dear friend, the zebra came. ", "Feed the zebra well. ",
                          "Hello one. \f zebra two. ", "Then\vthe zebra slept. ",
                          "The last\0zebra left. "s}));
  // A word glued to a control byte is still the word.
  EXPECT_EQ(RunSearch("feed", {file}).result.Total, 1);
}

TEST(Search, RecordsFoundWordsAndPhrases) {
  TTempDir dir;
  const std::string file = MakeFile(
      dir / "a.txt", "The Prophets came to town. Love thy neighbour, said he. Prophets again.");
  TSearchRun run = RunSearch("prophets town", {file});
  EXPECT_EQ(run.foundWords, (TStringArray{"prophets", "town"}));
  // A sentence that satisfies the first group but not the second still leaves its word.
  EXPECT_EQ(run.result.Total, 1);

  run = RunSearch("\"love thy neighbour\"", {file});
  EXPECT_EQ(run.foundPhrases, (TStringArray{"love thy neighbour"}));
  EXPECT_TRUE(run.foundWords.empty());
}

// A phrase that holds the key after its first word: which sentences hit, and which words of
// each make its found phrase (the first match of the sentence).
TEST(Search, PhraseMatchesWhereTheKeyFollowsItsFirstWord) {
  TTempDir dir;
  struct TCase {
    const char* text;
    const char* query;
    TStringArray sentences;
    TStringArray phrases;
  } cases[] = {
      // The key's first find has no phrase before it; the second does.
      {"God and the word of God.",
       "\"the * of god\"",
       {"God and the word of God. "},
       {"the word of god"}},
      // Two matches: the first is the found phrase.
      {"The son of God and the lamb of God.",
       "\"the * of god\"",
       {"The son of God and the lamb of God. "},
       {"the son of god"}},
      // Separators around "*", a first word inside a longer one, a leading apostrophe.
      {"In the, ah, of God.", "\"the * of god\"", {"In the, ah, of God. "}, {"the, ah, of god"}},
      {"Then came the son of God.",
       "\"the * of god\"",
       {"Then came the son of God. "},
       {"the son of god"}},
      {"'the son of God' said he.",
       "\"the * of god\"",
       {"'the son of God' said he. "},
       {"'the son of god'"}},
      // A key inside a longer word, or one that starts the sentence, has nothing before it.
      {"The fear of godly men.", "\"the * of god\"", {}, {}},
      {"Lord of all.", "\"the lord\"", {}, {}},
      {"The lord is here.", "\"the lord\"", {"The lord is here. "}, {"the lord"}},
      // Repeated words before the key: only the right count of them leads to it.
      {"The of of God and the the of of God.",
       "\"the * of of god\"",
       {"The of of God and the the of of God. "},
       {"the the of of god"}},
      {"Of the the of god.", "\"the * of of god\"", {}, {}},
      // An excluded phrase led by the key.
      {"The son of God. Fear God.", "god -\"the * of god\"", {"Fear God. "}, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string file = MakeFile(dir / ("case" + std::to_string(n++) + ".txt"), c.text);
    const TSearchRun run = RunSearch(c.query, {file});
    EXPECT_EQ(Sentences(run.result), c.sentences) << c.query << " in " << c.text;
    EXPECT_EQ(run.foundPhrases, c.phrases) << c.query << " in " << c.text;
  }
}

TEST(Search, ADroppedSentenceLeavesNoFoundWords) {
  TTempDir dir;
  const std::string file =
      MakeFile(dir / "a.txt", "The Prophets of old. The prophet came. Prophets of the lord.");
  const TSearchRun run = RunSearch("prophets -\"of the lord\" -\"of old\"", {file});
  EXPECT_EQ(Sentences(run.result), (TStringArray{"The prophet came. "}));
  EXPECT_EQ(run.foundWords, (TStringArray{"prophet"}));
}

TEST(Search, ScrambledTwinGivesTheSameHitsPositionsAndLabels) {
  TTempDir dir;
  // Markers near the start, one more than 5000 bytes before a later hit, and hits within the
  // last 750 bytes of the file.
  std::string text = "<p1>The prophet spoke first. " + Filler(3000) + "A prophet came late. " +
                     "<p2>" + Filler(4000) + "Near the prophet again. " + Filler(6000) +
                     "Far from the marker the prophet stood. " + Filler(200) +
                     "The prophet at the end. Prophets end it all. The last prophet";
  const std::string plain = MakeFile(dir / "book.txt", text);
  const std::string scrambled =
      MakeFile(dir / "book.vlt1", ScrambleText(text) + std::string(kScrambleTrailer));
  ASSERT_TRUE(IsScrambledFile(scrambled));

  const TSearchRun run = RunSearch("prophet", {plain, scrambled});
  ASSERT_EQ(run.result.Count, 2);
  const auto& a = run.result.Documents[0];
  const auto& b = run.result.Documents[1];
  EXPECT_FALSE(a.Scrambled);
  EXPECT_TRUE(b.Scrambled);
  ASSERT_EQ(a.HitCount, 7);
  ASSERT_EQ(b.HitCount, a.HitCount);
  for (int i = 0; i < a.HitCount; ++i) {
    EXPECT_EQ(a.Hits[i].SentenceStart, b.Hits[i].SentenceStart) << i;
    EXPECT_EQ(a.Hits[i].MatchOffset, b.Hits[i].MatchOffset) << i;
    EXPECT_EQ(a.Hits[i].Sentence, b.Hits[i].Sentence) << i;
    EXPECT_EQ(a.Hits[i].PageLabel, b.Hits[i].PageLabel) << i;
    EXPECT_EQ(b.Hits[i].DocIndex, 1);
    EXPECT_EQ(b.Hits[i].Index, i);
  }
  EXPECT_EQ(a.Hits[0].PageLabel, "1");
  // The start lies before the blanked marker; the text begins after it.
  EXPECT_EQ(a.Hits[0].SentenceStart, 1);
  EXPECT_EQ(a.Hits[0].Sentence, "The prophet spoke first. ");
  EXPECT_EQ(a.Hits[1].PageLabel, "1");
  EXPECT_EQ(a.Hits[2].PageLabel, "2");
  EXPECT_EQ(a.Hits[3].PageLabel, "2");  // the marker lies more than 5000 bytes back
  EXPECT_EQ(a.Hits[3].Sentence, "Far from the marker the prophet stood. ");
  EXPECT_EQ(a.Hits[4].Sentence, "The prophet at the end. ");
  EXPECT_EQ(a.Hits[5].Sentence, "Prophets end it all. ");
  // The text's last sentence is whole, even without a closing mark.
  EXPECT_EQ(a.Hits[6].Sentence, "The last prophet ");
  const std::string expectedStart = "The prophet at the end.";
  EXPECT_EQ(a.Hits[4].SentenceStart, static_cast<int>(text.find(expectedStart)) + 1);
}

TEST(Search, HtmlDocumentsUseTheirOwnMarkers) {
  TTempDir dir;
  const std::string html = MakeFile(
      dir / "a.htm", "<html><body><c:iv><p>The prophet spoke.</p><p12>Prophet again.</body>");
  const std::string text =
      MakeFile(dir / "b.txt", "<c:iv>The prophet spoke. <p class=x>Prophet again.  More.");
  const TSearchRun run = RunSearch("prophet", {html, text});
  ASSERT_EQ(run.result.Count, 2);
  EXPECT_EQ(run.result.Documents[0].Kind, dtHtml);
  EXPECT_EQ(run.result.Documents[0].Hits[0].PageLabel, "iv");
  EXPECT_EQ(run.result.Documents[0].Hits[1].PageLabel, "iv");
  EXPECT_EQ(run.result.Documents[1].Hits[0].PageLabel, "");
  EXPECT_EQ(run.result.Documents[1].Hits[1].PageLabel, "");  // <p class=x> has no label
}

// Labels are found from one occurrence to the next without searching the same text twice;
// a marker cut by the end of one occurrence's text still counts for the next occurrence,
// and a marker that falls out of reach stops counting.
TEST(Search, PageLabelsOfSuccessiveOccurrences) {
  TTempDir dir;
  const std::string cut = MakeFile(dir / "cut.txt", "<plord and the lord went. The lord saw. End.");
  const std::string far = MakeFile(
      dir / "far.txt", "<p4>The lord came. " + Filler(3000) + "A lord went. " + Filler(3000) +
                           "The lord saw. <p5>" + Filler(5200) + "Then the lord spoke. End.");
  // An occurrence at the very first byte has no text before it, so no label; the markers
  // after it belong to the later occurrences. A marker keeps its label however far the
  // occurrences lie behind it (6,000 and 5,200 bytes in far.txt).
  const std::string first =
      MakeFile(dir / "first.txt", "Lord is first. <p2>Then the lord came. <p3>More lord here.");
  const TSearchRun run = RunSearch("lord", {cut, far, first});
  ASSERT_EQ(run.result.Count, 3);
  std::vector<std::string> labels;
  for (const auto& d : run.result.Documents)
    for (const auto& h : d.Hits) labels.push_back(h.PageLabel);
  EXPECT_EQ(labels, (std::vector<std::string>{"", "lord", "4", "4", "4", "5", "", "2", "3"}));
}

TEST(Search, PageLabelsReachBackAcrossTheReadersPieces) {
  // Markers far behind the occurrences: in the piece read before, and a megabyte and more
  // back, in plain and HTML kinds and in a scrambled twin.
  TTempDir dir;
  for (const bool html : {false, true}) {
    const std::string marker = html ? "<c:xii>" : "<p12>";
    const std::string text = marker + "The prophet spoke first. " + Filler(1500000) +
                             "Then the prophet came. " + Filler(1 << 20) +
                             "<p>Last, the prophet left. " + Filler(100);
    const std::string ext = html ? ".htm" : ".txt";
    const std::string plain = MakeFile(dir / ("book" + ext), text);
    const std::string scrambled = MakeFile(dir / (html ? "book.asp" : "book.vlt1"),
                                           ScrambleText(text) + std::string(kScrambleTrailer));
    const std::string label = html ? "xii" : "12";
    // In the HTML kind "<p>" is no page marker; in plain text it is one without a word.
    const std::string lastLabel = html ? label : "";
    const TSearchRun run = RunSearch("prophet", {plain, scrambled});
    ASSERT_EQ(run.result.Count, 2) << ext;
    for (const TSherlockDocument& d : run.result.Documents) {
      std::vector<std::string> labels;
      for (const TSherlockHit& h : d.Hits) labels.push_back(h.PageLabel);
      EXPECT_EQ(labels, (std::vector<std::string>{label, label, lastLabel})) << d.FileName;
    }
  }
}

TEST(Search, SkipsKindsItCannotReadAndReportsProgress) {
  TTempDir dir;
  const std::string body = "The prophet spoke. Then more came.";
  const TStringArray files = {MakeFile(dir / "a.doc", body), MakeFile(dir / "b.rtf", body),
                              MakeFile(dir / "c.xml", body), dir / "missing.txt",
                              MakeFile(dir / "e.txt", body), MakeFile(dir / "f.txt", "pro"),
                              MakeFile(dir / "g.txt", "")};
  const TSearchRun run = RunSearch("prophet", files);
  EXPECT_EQ(run.result.Count, 1);
  EXPECT_EQ(run.result.Documents[0].FileName, files[4]);
  EXPECT_EQ(run.result.Documents[0].Index, 0);
  const std::vector<std::string> expected = {"progress:1/0/7", "progress:2/0/7", "progress:3/0/7",
                                             "progress:4/0/7", "doc:0",          "progress:5/1/7",
                                             "progress:6/1/7", "progress:7/1/7", "progress:7/1/7"};
  EXPECT_EQ(run.events, expected);
}

TEST(Search, PipesAndFoldersAreSkippedWithoutWaiting) {
  TTempDir dir;
  const std::string pipe = dir / "pipe.txt";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string file = MakeFile(dir / "a.txt", "The prophet spoke. Then more.");
  const TSearchRun run = RunSearch("prophet", {pipe, dir.path(), file});
  EXPECT_EQ(run.result.Total, 1);
  EXPECT_EQ(run.events.back(), "progress:3/1/3");
}

TEST(Search, AFileThatShrinksDuringItsScanIsPassedOver) {
  TTempDir dir;
  const std::string shrinking = MakeFile(
      dir / "a.txt", "The prophet spoke. " + Filler(1 << 20) + "Another prophet spoke. End.");
  const std::string next = MakeFile(dir / "b.txt", "The prophet came. Then more.");
  TSherlockRequest engine;
  engine.Query = "prophet";
  engine.FileList = {shrinking, next};
  engine.Threads = 1;  // the hook sees one file at a time
  bool truncated = false;
  engine.OnScanPoint = [&] {
    if (!truncated) truncated = ::truncate(shrinking.c_str(), 100) == 0;
  };
  const TSherlockResult found = TSherlock::Search(engine);
  ASSERT_TRUE(truncated);
  ASSERT_EQ(found.Hits.Count, 1);
  EXPECT_EQ(found.Hits.Documents[0].FileName, next);
  EXPECT_EQ(found.FilesSearched, 2);
}

TEST(Search, NothingToSearchForRaisesNoEvents) {
  TTempDir dir;
  const std::string file = MakeFile(dir / "a.txt", "The of and. Stars.");
  TSearchRun run = RunSearch("the of and", {file});
  EXPECT_TRUE(run.events.empty());
  EXPECT_EQ(run.result.Total, 0);
  run = RunSearch("\"*\"", {file});  // an empty phrase: no key, nothing found
  EXPECT_EQ(run.result.Total, 0);
}

TEST(Search, AKeyAtTheVeryEndDoesNotReadBeyondTheFile) {
  TTempDir dir;
  const TStringArray files = {MakeFile(dir / "a.txt", "ab x"), MakeFile(dir / "b.txt", "x"),
                              MakeFile(dir / "c.vlt", "k(vlt)"), MakeFile(dir / "d.txt", "y")};
  const TSearchRun run = RunSearch("x", files);
  EXPECT_EQ(Sentences(run.result), (TStringArray{"ab x ", "x ", "x "}));
  EXPECT_EQ(run.result.Documents[0].Hits[0].MatchOffset, 2);
  EXPECT_EQ(run.events.back(), "progress:4/3/4");
}

TEST(Search, StopDuringTheFifthDocumentKeepsTheFirstFour) {
  TTempDir dir;
  TStringArray files;
  for (int i = 1; i <= 6; ++i)
    files.push_back(MakeFile(dir / ("d" + std::to_string(i) + ".txt"),
                             "The prophet came. The prophet went. Then more."));
  std::stop_source stop;
  TSherlockRequest engine;
  engine.Query = "prophet";
  engine.FileList = files;
  engine.Threads = 1;  // the fifth file is scanned only once the fourth is reported
  engine.Stop = stop.get_token();
  int progress = 0, found = 0, afterStop = 0;
  engine.OnDocumentFound = [&](const TSherlockDocument&, const TSherlockResult&) {
    ++found;
    if (stop.stop_requested()) ++afterStop;
  };
  engine.OnProgress = [&](const std::string&, int, int, int) {
    ++progress;
    if (stop.stop_requested()) ++afterStop;
  };
  engine.OnScanPoint = [&] {
    if (progress == 4) stop.request_stop();
  };
  TSherlockResult result = TSherlock::Search(engine);
  EXPECT_EQ(result.Hits.Count, 4);
  EXPECT_EQ(result.Hits.Total, 8);
  EXPECT_EQ(result.Hits.Documents.back().FileName, files[3]);
  EXPECT_EQ(found, 4);
  EXPECT_EQ(progress, 4);
  EXPECT_EQ(afterStop, 0);
  EXPECT_TRUE(result.Stopped);

  // The request outlives the search: a search with the same stop searches nothing.
  progress = 0;
  result = TSherlock::Search(engine);
  EXPECT_EQ(result.Hits.Count, 0);
  EXPECT_EQ(progress, 0);
  EXPECT_TRUE(result.Stopped);
}

TEST(Search, StopBeforeTheStartSearchesNothing) {
  TTempDir dir;
  TSherlockRequest engine;
  engine.Query = "prophet";
  engine.FileList = {MakeFile(dir / "a.txt", "The prophet came. Then more.")};
  int events = 0;
  engine.OnProgress = [&](const std::string&, int, int, int) { ++events; };
  std::stop_source stop;
  stop.request_stop();
  engine.Stop = stop.get_token();
  const TSherlockResult result = TSherlock::Search(engine);
  EXPECT_EQ(result.Hits.Total, 0);
  EXPECT_EQ(events, 0);
  EXPECT_TRUE(result.Stopped);
  // A search that ran to its end says so.
  engine.Stop = {};
  EXPECT_FALSE(TSherlock::Search(engine).Stopped);
}

TEST(Search, HitOrdinalAndPreview) {
  TTempDir dir;
  const TSearchRun run = RunSearch(
      "prophet",
      {MakeFile(dir / "a.txt", "The prophet came. The prophet went. Then more."),
       MakeFile(dir / "b.txt",
                "Long ago, in the days of old, when the land was young and the rivers ran "
                "clear, there was a prophet among them. Then more.")});
  ASSERT_EQ(run.result.Count, 2);
  const auto& second = run.result.Documents[1];
  EXPECT_EQ(TSherlock::HitOrdinal(run.result, second, second.Hits[0]),
            run.result.Documents[0].HitCount + 1);
  EXPECT_EQ(
      TSherlock::HitOrdinal(run.result, run.result.Documents[0], run.result.Documents[0].Hits[1]),
      2);

  EXPECT_EQ(TSherlock::HitPreview(run.result.Documents[0].Hits[0], 200), "  The prophet came. ");
  const std::string preview = TSherlock::HitPreview(second.Hits[0], 30);
  EXPECT_EQ(preview, "...and the rivers ran clear, ther");

  TSherlockHit tagged;
  tagged.Sentence = "A <b>bold</b>\r\nword   and a <broken ";
  tagged.MatchOffset = 3;
  EXPECT_EQ(TSherlock::HitPreview(tagged, 200), "  A bold word and a ");
}

// In Windows-1251 Ј and Ґ are letters (the pound and yen signs in Windows-1252): the preview
// starts at the whole word before the found one, guillemets or not.
TEST(Search, PreviewStartsAtWholeWordsOfTheLibrarysCodePage) {
  const TCaseTable& cyrillic = CaseTableFor(1251);
  const struct {
    std::string before, shown;
  } cases[] = {{"Јован", "Јован"}, {"Ґанок", "Ґанок"}, {"«Јован»", "Јован»"}};
  for (const auto& c : cases) {
    const std::string rest = " брат пришёл домой поздно вечером, и все в доме давно спали.";
    TSherlockHit hit;
    hit.Sentence = Utf8ToCodePage("Вчера " + c.before + rest, 1251);
    const size_t brother = hit.Sentence.find(Utf8ToCodePage("брат", 1251));
    hit.MatchOffset = static_cast<int>(brother) + 1 + 5;  // at the word after "брат"
    EXPECT_EQ(CodePageToUtf8(TSherlock::HitPreview(hit, 200, cyrillic.separators), 1251),
              "..." + c.shown + rest)
        << c.before;
  }
}

}  // namespace
