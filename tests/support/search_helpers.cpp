/*
 * Puts the search engine behind plain function calls for tests. RunSearch fills a request, records
 * the callbacks as text and takes the result apart; SearchLibraryText wraps it in conversions
 * between UTF-8 and the library's code page, and ExpectLibraryCases runs that over a table.
 */
#include "search_helpers.h"

#include <gtest/gtest.h>

#include "common/code_pages.h"
#include "common/files.h"

TParsed ParseEnglish(const std::string& query) {
  TParsed out;
  out.data = ParseQuery(query, TLanguageProfile::English());
  out.ok = HasSomethingToSearchFor(out.data);
  return out;
}

TSearchRun RunSearch(const std::string& query, const TStringArray& files,
                     const std::string& library) {
  TSearchRun run;
  TSherlockRequest engine;
  engine.Profile = LoadLanguageProfile(library, std::string());
  engine.Query = query;
  engine.FileList = files;
  engine.OnDocumentFound = [&](const TSherlockDocument& d, const TSherlockResult&) {
    run.events.push_back("doc:" + std::to_string(d.Index));
  };
  engine.OnProgress = [&](const std::string&, int i, int total, int n) {
    run.events.push_back("progress:" + std::to_string(i) + "/" + std::to_string(total) + "/" +
                         std::to_string(n));
  };
  // The callbacks write into run by reference, so it has to live until this call returns; the
  // result is moved out afterwards.
  TSherlockResult found = TSherlock::Search(engine);
  run.result = std::move(found.Hits);
  run.foundWords = std::move(found.FoundWords);
  run.foundPhrases = std::move(found.FoundPhrases);
  return run;
}

TStringArray Sentences(const TSherlockHits& result) {
  TStringArray out;
  for (const auto& d : result.Documents)
    for (const auto& h : d.Hits) out.push_back(h.Sentence);
  return out;
}

std::string Filler(size_t bytes) {
  // Whole sentences of 35 bytes are added, so the result may run over: 100 takes three and gives
  // 105, while 0 gives an empty string.
  std::string out;
  while (out.size() < bytes) out += "Filler words stand here and there. ";
  return out;
}

TLibraryHits SearchLibraryText(const std::string& library, const std::string& path,
                               const std::string& text, const std::string& query) {
  const int codePage = EncodingForLibrary(library).codePage;
  EXPECT_TRUE(WriteWholeFile(path, Utf8ToCodePage(text, codePage))) << path;
  // The query goes into the same code page as the file, so that its accented letters have the same
  // bytes as the stored text.
  const TSearchRun run = RunSearch(Utf8ToCodePage(query, codePage), {path}, library);
  TLibraryHits hits;
  for (const std::string& s : Sentences(run.result))
    hits.sentences.push_back(CodePageToUtf8(s, codePage));
  for (const std::string& w : run.foundWords)
    hits.foundWords.push_back(CodePageToUtf8(w, codePage));
  return hits;
}

void ExpectLibraryCases(const std::string& folder, const std::vector<TLibraryCase>& cases,
                        bool asciiQuotes) {
  int n = 0;
  for (const TLibraryCase& c : cases) {
    // Each case has its own file, case0.txt, case1.txt and so on; a mismatch is reported with
    // library and query, and the loop goes on.
    const TLibraryHits hits =
        SearchLibraryText(c.library, folder + "case" + std::to_string(n++) + ".txt", c.text,
                          asciiQuotes ? WithAsciiQuotes(c.query) : std::string(c.query));
    EXPECT_EQ(hits.sentences, c.sentences) << c.library << ": " << c.query;
    EXPECT_EQ(hits.foundWords, c.foundWords) << c.library << ": " << c.query;
  }
}
