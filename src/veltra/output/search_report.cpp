#include "veltra/output/search_report.h"

#include <algorithm>

#include "common/code_pages.h"
#include "common/escapes.h"
#include "common/files.h"
#include "common/path_text.h"
#include "veltra/engine/folding.h"
#include "veltra/engine/sentences.h"
#include "veltra/engine/sherlock.h"
#include "veltra/engine/words.h"
#include "veltra/output/compilation_file.h"
#include "veltra/resources/resources.h"

namespace {

constexpr std::string_view kOpenEm = "<span class=em>";
constexpr std::string_view kCloseEm = "</span>";

// The sentence being marked, with a flag per byte for the bytes of the tags put in, so that
// a later word never matches inside them or splits one.
struct TMarkedText {
  std::string text;
  std::vector<char> inTag;

  bool AnyTag(size_t from, size_t to) const {
    for (size_t i = from; i < to && i < inTag.size(); ++i)
      if (inTag[i]) return true;
    return false;
  }
  // Wraps [from, to) in an "em" span; returns the offset just after the closing tag.
  size_t Wrap(size_t from, size_t to) {
    text.insert(to, kCloseEm);
    inTag.insert(inTag.begin() + static_cast<std::ptrdiff_t>(to), kCloseEm.size(), 1);
    text.insert(from, kOpenEm);
    inTag.insert(inTag.begin() + static_cast<std::ptrdiff_t>(from), kOpenEm.size(), 1);
    return to + kOpenEm.size() + kCloseEm.size();
  }
};

// Every occurrence of term gets the word at its place (or, for a phrase, the phrase's
// length from that word's start) wrapped with one character either side where there is one.
void Emphasise(TMarkedText& m, const std::string& term, bool phrase, const TCaseTable& table) {
  if (term.empty()) return;
  int pos = 1;
  for (int p; (p = FindIgnoringCase(m.text, term, pos, table)) > 0;) {
    TToken token;
    int at = p;
    TokenAt(m.text, token, at, WordSeparators(table));
    const size_t size = m.text.size();
    const size_t bodyFrom = static_cast<size_t>(token.Start - 1);
    const size_t bodyTo =
        std::min(size, bodyFrom + (phrase ? term.size() : static_cast<size_t>(token.WordLength)));
    const size_t found = static_cast<size_t>(p - 1);
    if (m.AnyTag(std::min(found, bodyFrom), std::max(bodyTo, found + term.size()))) {
      pos = p + 1;  // inside a tag put in before: not text of the sentence
      continue;
    }
    const size_t from = bodyFrom > 0 && !m.inTag[bodyFrom - 1] ? bodyFrom - 1 : bodyFrom;
    const size_t to = bodyTo < size && !m.inTag[bodyTo] ? bodyTo + 1 : bodyTo;
    pos = static_cast<int>(m.Wrap(from, to)) + 1;
  }
}

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
}

}  // namespace

void AddReportDocument(TReportInput& input, const TSherlockDocument& document) {
  TReportDocument doc;
  doc.fileName = document.FileName;
  doc.hits.reserve(document.Hits.size());
  for (const TSherlockHit& hit : document.Hits)
    doc.hits.push_back({std::string(TSherlock::SentenceOf(document, hit)), hit.PageLabel});
  input.documents.push_back(std::move(doc));
}

TReportInput ReportInputFrom(const TSherlockHits& result, std::string_view query,
                             const TStringArray& foundWords, const TStringArray& foundPhrases) {
  TReportInput input;
  input.query = std::string(query);
  input.foundWords = foundWords;
  input.foundPhrases = foundPhrases;
  for (const TSherlockDocument& document : result.Documents) AddReportDocument(input, document);
  return input;
}

std::string PrepareReportSentence(std::string_view sentence, const TStringArray& foundWords,
                                  const TStringArray& foundPhrases, const TCaseTable& table) {
  TMarkedText m;
  m.text = std::string(sentence);
  ReplaceAll(m.text, "\r\n", " ");
  m.text = CollapseBlankRuns(std::move(m.text));
  m.inTag.assign(m.text.size(), 0);
  // The book's own tags, and the tail of one that the sentence cut began inside.
  const size_t firstClose = m.text.find('>');
  if (firstClose != std::string::npos && m.text.rfind('<', firstClose) == std::string::npos)
    std::fill(m.inTag.begin(), m.inTag.begin() + static_cast<std::ptrdiff_t>(firstClose) + 1, 1);
  for (size_t open = 0; (open = m.text.find('<', open)) != std::string::npos;) {
    const size_t close = m.text.find('>', open);
    if (close == std::string::npos) break;
    std::fill(m.inTag.begin() + static_cast<std::ptrdiff_t>(open),
              m.inTag.begin() + static_cast<std::ptrdiff_t>(close) + 1, 1);
    open = close + 1;
  }
  for (const std::string& word : foundWords) Emphasise(m, word, false, table);
  for (const std::string& phrase : foundPhrases) Emphasise(m, phrase, true, table);
  return m.text;
}

std::string SearchReportPage(const TReportInput& input) {
  const auto utf8 = [&input](std::string_view text) {
    return CodePageToUtf8(text, input.codePage);
  };
  // A name that is not UTF-8 shows its bad bytes as U+FFFD; the page stays valid UTF-8.
  const auto name = [](const std::string& path) {
    return EscapeHtml(QStringToPath(PathToQString(path)));
  };
  // The query is the only text here that the user typed: escaped, it can neither break the
  // page nor put a script into it.
  const std::string query = utf8(EscapeHtml(TrimBlanks(input.query)));
  std::string shelves;
  for (const std::string& shelf : input.bookshelves)
    shelves += (shelves.empty() ? "" : ", ") + name(shelf);
  std::string through = EscapeHtml(input.searchedThrough);
  const size_t at = through.find("[shelves]");
  if (at != std::string::npos) through.replace(at, 9, "<i>" + shelves + "</i>");
  const std::string heading = "Veltra " + EscapeHtml(input.resultsHeading);
  std::string page;
  page +=
      "<html><head><meta charset=\"utf-8\"><title>" + heading + " \"" + query + "\"</title>\r\n";
  page +=
      "<style>.em {color:333388; background-color:#FFFFCC} p{text-indent: 2em; "
      "color=#666688}</style></head><body bgcolor=white><font face=Arial>\r\n\r\n";
  page += "<h2> " + heading + "</h2>\r\n";
  page += "<h5> " + through + " &nbsp;<big><kbd>" + query + "</kbd></big></h5>\r\n\r\n";
  page += "<hr width=98%>\r\n";
  page += ' ';
  for (const TReportDocument& doc : input.documents) {
    page +=
        "<h4> <img src=krvbook.gif>&nbsp; <i>" + name(MenuFileName(doc.fileName)) + "</i></h4>\r\n";
    for (const TReportHit& hit : doc.hits) {
      page += "<p><img src=krvbookopen.gif>&nbsp; ";
      page += utf8(PrepareReportSentence(hit.sentence, input.foundWords, input.foundPhrases,
                                         CaseTableFor(input.codePage)));
      page += " &nbsp; &nbsp; ";
      if (!TrimBlanks(hit.pageLabel).empty()) page += "(p. " + utf8(hit.pageLabel) + ") ";
      page += "\r\n";
    }
  }
  page += "\r\n\r\n";
  page += "<br><br><hr><br><br></a></font></body></html>";
  return page;
}

bool PlaceReportPictures(const std::string& folder) {
  bool ok = true;
  for (const auto& [name, resource] :
       {std::pair{kReportBookPicture, "ID_10"}, std::pair{kReportOpenBookPicture, "ID_11"}}) {
    const std::string path = (folder.empty() ? std::string() : WithTrailingSlash(folder)) + name;
    if (!FileExists(path)) ok = SaveResourceToFile(resource, path) && ok;
  }
  return ok;
}

bool BuildSearchReport(const std::string& path, const TReportInput& input, std::string* error) {
  // The page before its pictures: a path the writer refuses leaves no pictures behind.
  const std::string trimmed = TrimBlanks(path);
  if (!WriteWholeFile(trimmed, SearchReportPage(input), error)) return false;
  PlaceReportPictures(FolderOf(trimmed));
  return FileExists(trimmed);
}

std::string ProposedReportName(std::string_view searchText) {
  return TrimBlanks(CollapseBlankRuns(CleanProposedName(searchText))) + " - report.htm";
}

std::string FreeFileName(const std::string& base, std::string_view ext) {
  std::string path = base + std::string(ext);
  for (int n = 2; FileExists(path); ++n) path = base + " " + std::to_string(n) + std::string(ext);
  return path;
}

std::string TemporaryReportPath(const std::string& tempFolder, std::string_view searchText) {
  return FreeFileName(WithTrailingSlash(tempFolder) + "Veltra/" + CleanProposedName(searchText),
                      ".htm");
}
