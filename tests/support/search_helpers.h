#pragma once
// Running the engine the way the engine and exactness tests both need it.
#include <string>
#include <vector>

#include "common/arrays.h"
#include "veltra/engine/sherlock.h"

// A query read with the English profile; ok when it leaves something to search for.
struct TParsed {
  bool ok = false;
  TSearchData data;
};
TParsed ParseEnglish(const std::string& query);

struct TSearchRun {
  TSherlockHits result;
  TStringArray foundWords, foundPhrases;
  std::vector<std::string> events;  // "doc:<index>" and "progress:<i>/<total>/<n>"
};
// One search on the calling thread's choice of threads, recording the events in order, with
// the profile of the library of that name.
TSearchRun RunSearch(const std::string& query, const TStringArray& files,
                     const std::string& library = "English");

// Every hit's sentence, documents in order.
TStringArray Sentences(const TSherlockHits& result);

// A search in the named library of one text, text and query written in UTF-8: the text is
// stored at path in the library's code page; sentences and found words come back in UTF-8.
struct TLibraryHits {
  TStringArray sentences, foundWords;
};
TLibraryHits SearchLibraryText(const std::string& library, const std::string& path,
                               const std::string& text, const std::string& query);

// One text searched in a library of its language; texts, queries and results in UTF-8.
struct TLibraryCase {
  const char* library;
  const char* text;
  const char* query;
  TStringArray sentences;
  TStringArray foundWords;
};
// Searches each case's text, written to a file of its own in folder (with a trailing "/"),
// and checks its sentences and found words; asciiQuotes: the query as the search box hands
// it over, its typographic quotes made plain.
void ExpectLibraryCases(const std::string& folder, const std::vector<TLibraryCase>& cases,
                        bool asciiQuotes = false);

// At least bytes of sentences that hold no word the tests look for.
std::string Filler(size_t bytes);
