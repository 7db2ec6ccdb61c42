#pragma once
// Reading a query: words, exclusions and phrases, and the key that the raw scan looks for.
#include <string>
#include <string_view>

#include "common/arrays.h"
#include "veltra/engine/language_profile.h"

// A parsed query.
struct TSearchData {
  std::string Query;        // as handed to the engine
  std::string Key;          // the term the raw scan looks for
  TStringArray WordGroups;  // "word" or "word variant", lower-case
  std::string Excluded;     // comma-separated, lower-case
  TStringArray Phrases;     // words joined by single blanks, lower-case
  TIntArray PhraseWordCounts;
  // Phrases written with a "-" before the opening quote: a sentence that holds one is
  // dropped. Never the key, and not something to search for on their own.
  TStringArray ExcludedPhrases;
  TIntArray ExcludedPhraseWordCounts;
  std::string Language;
};

// The query read with the profile's common words, suffixes and language. A query that
// leaves nothing to search for gives no word groups and no phrases, and no key.
TSearchData ParseQuery(std::string_view query, const TLanguageProfile& profile);
// At least one word group or phrase: a search with less finds nothing.
bool HasSomethingToSearchFor(const TSearchData& q);
