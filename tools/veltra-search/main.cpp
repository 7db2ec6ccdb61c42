// veltra-search: the sentence search from the command line, for scripts and for checking
// results, with the output options of grep. Usage: veltra-search [OPTION]... QUERY [PATH]...
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELTRA_X86 1
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stop_token>
#include <string>

#include "cli_options.h"
#include "common/code_pages.h"
#include "common/files.h"
#include "output_mode.h"
#include "search_paths.h"
#include "veltra/documents/conversion.h"
#include "veltra/documents/document_files.h"
#include "veltra/engine/folding.h"
#include "veltra/engine/language_profile.h"
#include "veltra/engine/sentences.h"
#include "veltra/engine/sherlock.h"
#include "veltra/engine/words.h"
#include "veltra/output/search_report.h"
#include "veltra/search/book_index.h"
#include "veltra/search/file_set.h"
#include "veltra_cli.h"

namespace {

// Valid UTF-8 passes; any other byte becomes U+FFFD, so that JSON output stays well-formed.
std::string SanitizeUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n > 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) >> 6) == 2;
    if (ok) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (char ch : SanitizeUtf8(utf8)) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

// ASCII is the same in every library code page and in UTF-8, and most text is ASCII.
bool IsAscii(std::string_view text) {
  size_t i = 0;
#ifdef __SSE2__
  for (; i + 16 <= text.size(); i += 16)
    if (_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i))))
      return false;
#endif
  for (uint64_t word; i + 8 <= text.size(); i += 8) {
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080u) return false;
  }
  for (; i < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  return true;
}

std::string ToUtf8(std::string_view text, int codePage) {
  return IsAscii(text) ? std::string(text) : CodePageToUtf8(text, codePage);
}

// Appends text converted to UTF-8, without a copy when it is ASCII.
void AppendUtf8(std::string& out, std::string_view text, int codePage) {
  if (IsAscii(text))
    out.append(text);
  else
    out += CodePageToUtf8(text, codePage);
}

std::string JsonList(const TStringArray& items, int codePage) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i)
    out += (i ? "," : "") + JsonString(ToUtf8(items[i], codePage));
  return out + "]";
}

#ifdef VELTRA_X86
// IsPlainLine for a line of 33 bytes or more, 32 at a time.
__attribute__((target("avx2"))) bool IsLongPlainLine(std::string_view s, bool& ascii) {
  const __m256i lt = _mm256_set1_epi8('<'), amp = _mm256_set1_epi8('&'),
                cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n'),
                tab = _mm256_set1_epi8('\t'), blank = _mm256_set1_epi8(' ');
  unsigned high = 0;
  // The last block overlaps the one before it rather than leaving a tail byte by byte.
  for (size_t i = 0, last = s.size() - 33;; i += 32) {
    if (i > last) i = last;
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.data() + i));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.data() + i + 1));
    const __m256i special = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(x, lt), _mm256_cmpeq_epi8(x, amp)),
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(x, cr), _mm256_cmpeq_epi8(x, lf)),
                        _mm256_cmpeq_epi8(x, tab)));
    const __m256i twoBlanks =
        _mm256_and_si256(_mm256_cmpeq_epi8(x, blank), _mm256_cmpeq_epi8(y, blank));
    if (_mm256_movemask_epi8(_mm256_or_si256(special, twoBlanks))) return false;
    high |= static_cast<unsigned>(_mm256_movemask_epi8(x));
    if (i == last) break;
  }
  // The last byte, which no block looked at as the first of two.
  const char c = s.back();
  if (c == '<' || c == '&' || c == '\r' || c == '\n' || c == '\t') return false;
  ascii = high == 0 && static_cast<unsigned char>(c) < 0x80;
  return true;
}
const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

// No tag, entity, line break or tab, and no two blanks in a row: such a line is already as
// OneLine would make it. Most sentences are. ascii tells, for such a line, whether it is all
// ASCII too (and so needs no conversion).
bool IsPlainLine(std::string_view s, bool& ascii) {
#ifdef VELTRA_X86
  if (s.size() >= 33 && kHasAvx2) return IsLongPlainLine(s, ascii);
#endif
  size_t i = 0;
  unsigned high = 0;
#ifdef __SSE2__
  const __m128i lt = _mm_set1_epi8('<'), amp = _mm_set1_epi8('&'), cr = _mm_set1_epi8('\r'),
                lf = _mm_set1_epi8('\n'), tab = _mm_set1_epi8('\t'), blank = _mm_set1_epi8(' ');
  // The last block overlaps the one before it rather than leaving a tail byte by byte.
  for (bool last = false; !last && s.size() >= 17; i += 16) {
    if (i + 17 > s.size()) {
      i = s.size() - 17;
      last = true;
    }
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i + 1));
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, lt), _mm_cmpeq_epi8(x, amp)),
                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, cr), _mm_cmpeq_epi8(x, lf)),
                                  _mm_cmpeq_epi8(x, tab)));
    const __m128i twoBlanks = _mm_and_si128(_mm_cmpeq_epi8(x, blank), _mm_cmpeq_epi8(y, blank));
    if (_mm_movemask_epi8(_mm_or_si128(special, twoBlanks))) return false;
    high |= static_cast<unsigned>(_mm_movemask_epi8(x));
  }
  // The last byte, which no block looked at as the first of two.
  if (s.size() >= 17) i = s.size() - 1;
#endif
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '<' || c == '&' || c == '\r' || c == '\n' || c == '\t') return false;
    if (c == ' ' && i + 1 < s.size() && s[i + 1] == ' ') return false;
    high |= static_cast<unsigned char>(c) & 0x80u;
  }
  ascii = high == 0;
  return true;
}

// A sentence on one line, without tags, for reading.
std::string OneLine(std::string_view sentence) {
  const bool plain =
      std::none_of(sentence.begin(), sentence.end(), [](char c) { return c == '<' || c == '&'; });
  if (plain) {
    // Without tags or entities the steps below come down to one pass: trim, turn line
    // breaks and tabs into blanks, and collapse runs of blanks as CollapseBlankRuns does.
    auto blank = [](char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; };
    size_t b = 0, e = sentence.size();
    while (b < e && static_cast<unsigned char>(sentence[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(sentence[e - 1]) <= 0x20) --e;
    std::string out(e - b, ' ');
    size_t to = 0;
    for (size_t i = b; i < e;) {
      if (!blank(sentence[i])) {
        out[to++] = sentence[i++];
        continue;
      }
      size_t run = 0;
      for (; i < e && blank(sentence[i]); ++i) ++run;
      if (run > 1)
        for (size_t n = 7; n >= 2; --n) run = run / n + run % n;
      to += run;  // out is blank already
    }
    out.resize(to);
    return out;
  }
  std::string s = BlankTags(std::string(sentence), false);
  for (char& c : s)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  return TrimBlanks(CollapseBlankRuns(std::move(s)));
}

// Found words and phrases in bold, where they stand as whole words of the library's code page.
std::string Emphasise(const std::string& line, const TStringArray& terms, const TCaseTable& table) {
  std::vector<bool> marked(line.size(), false);
  const TCharSet& separators = WordSeparators(table);
  for (const std::string& term : terms) {
    if (term.empty()) continue;
    for (int p = FindIgnoringCase(line, term, 1, table); p > 0;
         p = FindIgnoringCase(line, term, p + 1, table)) {
      const size_t b = static_cast<size_t>(p - 1), e = b + term.size();
      const bool startsWord = b == 0 || separators.Has(line[b - 1]);
      const bool endsWord = e >= line.size() || separators.Has(line[e]);
      if (startsWord && endsWord) std::fill(marked.begin() + b, marked.begin() + e, true);
    }
  }
  std::string out;
  bool on = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (marked[i] != on) {
      out += marked[i] ? "\x1b[1;31m" : "\x1b[0m";
      on = marked[i];
    }
    out += line[i];
  }
  if (on) out += "\x1b[0m";
  return out;
}

// OneLine(sentence), in place when the sentence is already a plain line; otherwise made
// in buffer. ascii: the line is known to be all ASCII.
std::string_view OneLineView(std::string_view sentence, std::string& buffer, bool& ascii) {
  size_t b = 0, e = sentence.size();
  while (b < e && static_cast<unsigned char>(sentence[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(sentence[e - 1]) <= 0x20) --e;
  const std::string_view trimmed = sentence.substr(b, e - b);
  ascii = false;
  if (IsPlainLine(trimmed, ascii)) return trimmed;
  buffer = OneLine(sentence);
  return buffer;
}

int UsageError(const std::string& message) {
  std::cerr << "veltra-search: " << message << "\n" << UsageText();
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // Each document's hits are allocated and freed in a burst, megabytes at a time for a
  // frequent word: keeping that memory instead of handing it back and faulting it in again
  // saves about a tenth of such a search. Peak memory stays what the largest burst needs.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
  TCliSettings options;
  std::string usageError;
  if (!ParseCommandLine(argc, argv, options, usageError)) return UsageError(usageError);
  if (options.help) {
    std::cout << HelpText();
    return 0;
  }
  if (options.version) return PrintVersion("veltra-search");
  const std::string &mask = options.mask, &language = options.language,
                    &reportPath = options.reportPath;
  const bool json = options.json, convert = options.convert;
  std::vector<std::string>& positional = options.positional;
  // As grep does, a pipe or a file on standard input is searched when no path is given.
  if (positional.size() == 1 && StandardInputIsData()) positional.push_back("-");
  if (positional.size() < 2) return UsageError("a query and at least one path are needed");

  const int codePage = EncodingForLibrary(language).codePage;
  TSearchPaths paths;
  if (!ResolvePaths({positional.begin() + 1, positional.end()}, codePage,
                    IsFoldingLibrary(language), paths, usageError)) {
    std::cerr << "veltra-search: " << SanitizeUtf8(usageError) << "\n";
    return 2;
  }
  const TStringArray& folders = paths.folders;
  const std::string query =
      QueryForLibrary(Utf8ToCodePage(WithAsciiQuotes(positional[0]), codePage), language);

  TFileSetRequest request;
  request.folders = folders;
  request.query = positional[0];  // the folder filters are read as typed
  request.letters = &CaseTableForLibrary(language);
  request.searchMask = SetSearchMask(mask);
  // Copies live below the program folder, as for the window; UTF-8 texts always go through
  // copies, the converters only with --convert.
  TConversionStore conversion;
  conversion.SetLibraryName(language);
  TConversionEvents conversionEvents;
  conversionEvents.status = [](const std::string& t) {
    std::cerr << "veltra-search: " << t << "\n";
  };
  conversion.SetEvents(conversionEvents);
  UseStoreForCaptions(&conversion);
  request.convertTexts = convert;
  // The globs choose among the files found below the folders, before any copy is made.
  auto kept = [&](const TStringArray& files) {
    TStringArray list;
    for (const std::string& file : files)
      if (KeptByGlobs(file, folders, options.globs)) list.push_back(file);
    return list;
  };
  request.prepareConvertedCopies = [&](const TStringArray& files) {
    TStringArray list = kept(files);
    conversion.PrepareConvertedCopies(list);
    return list;
  };
  request.prepareTextCopies = [&](TStringArray list) {
    list = kept(list);
    conversion.PrepareTextCopies(list);
    return list;
  };
  // A copy is searched, and listed, in its source's place.
  request.sourceOf = [&](const std::string& path) {
    const int number = path.starts_with(conversion.Folder()) ? ConvertedCopyNumber(path) : 0;
    return number > 0 ? conversion.SourceOfCopy(number) : std::string();
  };

  // As grep does: what cannot be read is named, the search goes on, and the status says so.
  bool unreadable = false;
  std::string unreadableFile;  // the last, to leave it out of the listings
  auto cannotRead = [&](const std::string& path, int error) {
    if (!options.noMessages)
      std::cerr << "veltra-search: " << SanitizeUtf8(path) << ": " << std::strerror(error) << "\n";
    unreadable = true;
    unreadableFile = path;
  };
  request.unreadableFolder = cannotRead;

  TSherlockRequest engine;
  engine.Threads = options.threads;
  engine.Profile = LoadLanguageProfile(language, std::string());
  engine.Query = query;
  std::stop_source stop;  // -m and -q end the search once they have what they need
  engine.Stop = stop.get_token();
  // Without conversions or an index to bring up to date, the books are searched as the
  // folders are walked, and each text is checked for UTF-8 as it is opened: memory then
  // grows with the largest folder, not with the library.
  const bool walked = !convert && options.index <= 0;
  if (walked) {
    conversion.BeginTextCopies();
    engine.FileFeed = [&](const std::function<bool(std::string)>& add) {
      bool goOn = true;
      WalkFileSet(request, [&](std::string file) {
        return !KeptByGlobs(file, folders, options.globs) || (goOn = add(std::move(file)));
      });
      // Books named one by one are searched whatever the mask and the globs say, after the
      // folders, in the order given.
      for (const std::string& file : paths.files)
        if (goOn) goOn = add(file);
    };
    engine.OnOpened = [&](const std::string& file, const struct stat& status) {
      // Standard input is in the library's code page already.
      return file == paths.standardInput ? std::string() : conversion.TextCopyFor(file, status);
    };
  } else {
    engine.FileList = BuildFileSet(request);
  }
  for (const std::string& file : walked ? TStringArray() : paths.files) {
    TStringArray one = {file};
    const bool converted =
        convert && kConvertedTypes.find(FileExtension(file) + " ") != std::string::npos;
    if (converted)
      conversion.PrepareConvertedCopies(one);
    else if (file != paths.standardInput)  // already in the library's code page
      conversion.PrepareTextCopies(one);
    engine.FileList.insert(engine.FileList.end(), one.begin(), one.end());
  }

  engine.OnUnreadable = [&](const std::string& file, int error) { cannotRead(file, error); };
  // The index only spares reading books that cannot hold the query.
  TBookIndex index(TBookIndex::PathForLibrary(language), CaseTableForLibrary(language));
  if (options.index > 0) {
    // The copies' sources go with their entries, as the window's indexer gives them: a copy's
    // entry is trusted only while its source keeps the time the copy was made from.
    index.SetSourceOf(request.sourceOf);
    std::string error;
    TStringArray books = engine.FileList;
    std::erase(books, paths.standardInput);  // a copy of the moment, not a book
    if (!index.Update(books, &error)) std::cerr << "veltra-search: " << error << "\n";
  }
  if (options.index >= 0) engine.Skipper = &index;
  auto tellConverted = [&] {
    if (convert || conversion.Summary().converted + conversion.Summary().failed > 0)
      std::cerr << "veltra-search: converted " << conversion.Summary().converted
                << (conversion.Summary().converted == 1 ? " file, " : " files, ")
                << conversion.Summary().failed << " failed\n";
  };
  if (!walked) tellConverted();

  const bool terminal = !json && UseColor(options.color, isatty(STDOUT_FILENO) == 1,
                                          std::getenv("NO_COLOR"), std::getenv("TERM"));
  TOutputMode mode(options);
  // A converted copy is named by its source, standard input by its own name.
  auto shownName = [&](const std::string& file) {
    const int number = ConvertedCopyNumber(file);
    const std::string source = number > 0 ? conversion.SourceOfCopy(number) : std::string();
    const std::string& shown = source.empty() ? file : source;
    return shown == paths.standardInput ? std::string(kStandardInputName) : shown;
  };
  std::string foundFile;  // the last book with a hit, and its index
  int lastBook = -1;
  // After each file, in file order: the line that lists it, for -l, --files-without-match
  // and -c.
  int listedUpTo = 0;
  if (!mode.PrintsLines() && options.listing != TListing::Quiet)
    engine.OnProgress = [&](const std::string& file, int fileNumber, int, int) {
      // Once per file, and once more at the end.
      if (fileNumber <= listedUpTo) return;
      listedUpTo = fileNumber;
      if (file == unreadableFile) return;
      const bool found = file == foundFile;
      const std::string shown = shownName(file);
      const std::string line =
          mode.BookLine(json ? JsonString(shown) : SanitizeUtf8(shown), lastBook, found);
      if (!found && !line.empty()) mode.CountListed();
      std::cout << line;
    };
  // Hits are printed as documents finish, so a long search shows its progress, and then
  // dropped: the memory a search needs does not grow with the number of hits.
  engine.KeepHits = false;
  engine.PackSentences = true;
  // A document's lines, made on the thread that scanned it into buffers it keeps; the one
  // that delivers in file order only writes them. terms, for a terminal: the words to show
  // in bold; take: how many of its hits.
  auto format = [&](const TSherlockDocument& doc, size_t take, TScanOutput& out,
                    const TStringArray* terms) {
    thread_local std::string lineBuffer;
    std::string& text = out.Bytes;
    const std::string shown = shownName(doc.FileName);
    const std::string fileName = json ? JsonString(shown) : SanitizeUtf8(shown);
    std::string prefix, prefixLabel;
    char number[16];
    auto appendNumber = [&](int value) {
      text.append(number, std::to_chars(number, number + sizeof number, value).ptr);
    };
    for (size_t h = 0; h < take; ++h) {
      const TSherlockHit& hit = doc.Hits[h];
      if (json) {
        text += "{\"doc\":";
        out.IndexAt.push_back(text.size());
        text += ",\"file\":";
        text += fileName;
        text += ",\"hit\":";
        appendNumber(hit.Index);
        text += ",\"sentenceStart\":";
        appendNumber(hit.SentenceStart);
        text += ",\"matchOffset\":";
        appendNumber(hit.MatchOffset);
        text += ",\"pageLabel\":";
        text += JsonString(ToUtf8(hit.PageLabel, codePage));
        text += ",\"sentence\":";
        text += JsonString(ToUtf8(TSherlock::SentenceOf(doc, hit), codePage));
        text += "}\n";
        continue;
      }
      bool ascii = false;
      std::string_view line = OneLineView(TSherlock::SentenceOf(doc, hit), lineBuffer, ascii);
      std::string emphasised;
      if (terms) {
        emphasised = Emphasise(std::string(line), *terms, CaseTableForLibrary(language));
        line = emphasised;
        ascii = false;
      }
      // Most lines stand under the same page label as the line before.
      if (prefix.empty() || hit.PageLabel != prefixLabel) {
        prefix = fileName;
        if (!hit.PageLabel.empty()) {
          prefix += " (page ";
          AppendUtf8(prefix, hit.PageLabel, codePage);
          prefix += ")";
        }
        prefix += ": ";
        prefixLabel = hit.PageLabel;
      }
      text += prefix;
      if (ascii)
        text += line;
      else
        AppendUtf8(text, line, codePage);
      text += '\n';
    }
  };
  TReportInput report;  // only with --report: the hits are kept for it
  // The report needs every hit, a terminal's emphasis the words found so far, and the
  // listings, -m and -q what came before: all are made in file order, on the delivering
  // thread.
  const bool ordered =
      terminal || !reportPath.empty() || !mode.PrintsLines() || options.maxCount >= 0;
  TScanOutput out;  // kept between documents: a frequent word gives megabytes of lines
  auto printInOrder = [&](const TSherlockDocument& doc, const TSherlockResult& soFar) {
    const size_t take = mode.Take(doc.Index, doc.Hits.size());
    if (mode.Done()) stop.request_stop();
    foundFile = doc.FileName;
    lastBook = doc.Index;
    if (!reportPath.empty()) {
      AddReportDocument(report, doc);
      report.documents.back().fileName = shownName(doc.FileName);
    }
    if (!mode.PrintsLines()) return;
    TStringArray terms;
    if (terminal) {
      terms = soFar.FoundWords;
      terms.insert(terms.end(), soFar.FoundPhrases.begin(), soFar.FoundPhrases.end());
    }
    out.Clear();
    format(doc, take, out, terminal ? &terms : nullptr);
    for (size_t k = out.IndexAt.size(); k-- > 0;)
      out.Bytes.insert(out.IndexAt[k], std::to_string(doc.Index));
    std::cout << out.Bytes;
    std::cout.flush();
  };
  if (ordered) {
    engine.OnDocumentFound = printInOrder;
    // A document with a great many hits is printed as it is scanned, a few megabytes of
    // sentences at a time, rather than held whole.
    engine.OnHitsFound = printInOrder;
  } else {
    engine.KeepDocuments = false;
    engine.OnFormatHits = [&](const TSherlockDocument& doc, TScanOutput& lines) {
      format(doc, doc.Hits.size(), lines, nullptr);
    };
    engine.OnOutput = [](std::string_view bytes) {
      while (!bytes.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // as a stream would: the rest of the output is lost
        bytes.remove_prefix(static_cast<size_t>(n));
      }
    };
  }
  const TSherlockResult found = TSherlock::Search(engine);
  if (walked) {
    conversion.FinishTextCopies();
    tellConverted();
  }
  const TSherlockHits& result = found.Hits;
  const TStringArray &foundWords = found.FoundWords, &foundPhrases = found.FoundPhrases;

  if (!reportPath.empty()) {
    report.query = TrimBlanks(Utf8ToCodePage(positional[0], codePage));
    report.codePage = codePage;
    report.foundWords = foundWords;
    report.foundPhrases = foundPhrases;
    std::string error;
    if (!BuildSearchReport(reportPath, report, &error)) {
      std::cerr << "veltra-search: cannot write the report " << reportPath << ": " << error << "\n";
      return 2;
    }
  }

  // The summary tells of the run, not of the books: in text it goes to standard error, so
  // that what a pipe gets is the hits alone; JSON readers get it as the last object.
  const int files = found.FilesSearched;
  // Only -m leaves hits out of the count; the engine counts the rest, whichever thread
  // formats them.
  const long total = options.maxCount < 0 ? result.Total : mode.Shown();
  const int books = options.maxCount < 0 ? result.Count : mode.Books();
  const bool summary = options.listing != TListing::Quiet && !options.noSummary;
  if (summary && json) {
    std::cout << "{\"total\":" << total << ",\"documents\":" << books << ",\"files\":" << files
              << ",\"foundWords\":" << JsonList(foundWords, codePage)
              << ",\"foundPhrases\":" << JsonList(foundPhrases, codePage)
              << ",\"key\":" << JsonString(CodePageToUtf8(found.Parsed.Key, codePage)) << "}\n";
  } else if (summary) {
    std::cout.flush();
    std::cerr << "Found " << total << (total == 1 ? " sentence" : " sentences") << " in " << books
              << (books == 1 ? " document" : " documents") << " (" << files << " searched)\n";
  }
  std::cout.flush();
  const bool success =
      options.listing == TListing::FilesWithoutMatch ? mode.Listed() > 0 : total > 0;
  // As grep: with -q a hit is success even when something could not be read.
  if (unreadable && !(options.listing == TListing::Quiet && success)) return 2;
  return success ? 0 : 1;
}
