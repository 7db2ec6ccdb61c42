#pragma once
// Search reports: the hits of a search as an HTML page beside two pictures.
// Query and sentences are single-byte text in the library code page, paths are the system's
// bytes; the page is written in UTF-8 for the programs that open it.
#include <string>
#include <string_view>
#include <vector>

#include "common/arrays.h"
#include "common/code_pages.h"

struct TSherlockHits;

struct TReportHit {
  std::string sentence;  // as the engine cut it
  std::string pageLabel;
};

struct TReportDocument {
  std::string fileName;  // the document's path
  std::vector<TReportHit> hits;
};

// What a report is made of: the query and the result of the search it names.
struct TReportInput {
  std::string query;  // the search box text
  std::vector<TReportDocument> documents;
  TStringArray foundWords;
  TStringArray foundPhrases;
  int codePage = 0;          // of query and sentences
  TStringArray bookshelves;  // the names of the searched bookshelves
  // The headings in the interface language (UTF-8); "[shelves]" stands for the bookshelves.
  std::string resultsHeading = "Search Results";
  std::string searchedThrough = "Results of search through [shelves] for:";
};

// The report input for a search result that kept its hits.
TReportInput ReportInputFrom(const TSherlockHits& result, std::string_view query,
                             const TStringArray& foundWords, const TStringArray& foundPhrases);
// One document of a result, for callers that see documents one at a time.
void AddReportDocument(TReportInput& input, const struct TSherlockDocument& document);

// A hit's sentence as the report shows it: on one line, blank runs collapsed, found words
// and phrases, found ignoring case with the library's letters, with the character on either
// side in "em" spans. The markup of an HTML book is left whole: no span starts or ends inside
// one of its tags.
std::string PrepareReportSentence(std::string_view sentence, const TStringArray& foundWords,
                                  const TStringArray& foundPhrases,
                                  const TCaseTable& table = WesternCaseTable());
// The whole page, lines ending CR LF.
std::string SearchReportPage(const TReportInput& input);

// The two pictures the page shows, written into the folder when they are not there yet.
inline constexpr const char* kReportBookPicture = "krvbook.gif";
inline constexpr const char* kReportOpenBookPicture = "krvbookopen.gif";
bool PlaceReportPictures(const std::string& folder);

// Writes the report (and its pictures) to path; true when the file exists afterwards.
// A failed write leaves an old file of that name as it was and says why in *error.
bool BuildSearchReport(const std::string& path, const TReportInput& input,
                       std::string* error = nullptr);

// The name "Save this Search as a Report" proposes: the cleaned search text, blank runs
// collapsed, and " - report.htm".
std::string ProposedReportName(std::string_view searchText);
// Where a report to print goes: tempFolder + "Veltra/" + the cleaned search text + ".htm",
// with " 2", " 3", ... before the extension while such a file exists.
std::string TemporaryReportPath(const std::string& tempFolder, std::string_view searchText);
// The first of base + ext, base + " 2" + ext, ... that does not exist.
std::string FreeFileName(const std::string& base, std::string_view ext);
