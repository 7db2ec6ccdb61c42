#include "search_helpers.h"

#include <gtest/gtest.h>

TParsed ParseEnglish(const std::string& query) {
  TParsed out;
  out.data = ParseQuery(query, TLanguageProfile::English());
  out.ok = HasSomethingToSearchFor(out.data);
  return out;
}

TSearchRun RunSearch(const std::string& query, const TStringArray& files,
                     const std::string& library) {
  TSearchRun run;
  TSherlock engine;
  engine.SetProfile(LoadLanguageProfile(library, std::string()));
  engine.Query = query;
  engine.FileList = files;
  engine.OnDocumentFound = [&](TSherlock&, const TSherlockDocument& d) {
    run.events.push_back("doc:" + std::to_string(d.Index));
  };
  engine.OnProgress = [&](TSherlock&, int i, int total, int n) {
    run.events.push_back("progress:" + std::to_string(i) + "/" + std::to_string(total) + "/" +
                         std::to_string(n));
  };
  engine.Search(run.result, run.foundWords, run.foundPhrases);
  EXPECT_FALSE(engine.Busy());
  return run;
}

TStringArray Sentences(const TSherlockHits& result) {
  TStringArray out;
  for (const auto& d : result.Documents)
    for (const auto& h : d.Hits) out.push_back(h.Sentence);
  return out;
}

std::string Filler(size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += "Filler words stand here and there. ";
  return out;
}
