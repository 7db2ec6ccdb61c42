#pragma once
// Converted copies: texts the engine cannot read as they are (word-processor files, PDFs,
// EPUB books, UTF-8 texts and UTF-8 HTML books) are searched and shown through copies in the
// library code page (plain text; HTML for an HTML book), kept in "data/Converted" below the
// program folder with an index that maps each source to its copy. Sources are never changed.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/arrays.h"

// Where the failure records live, one integer value per source path (its packed DOS
// modification time when the failed attempt began).
inline constexpr const char* kRegConversionFailures =
    "Software\\Korvanta\\Veltra\\ConversionFailures";
// Options of the converters.
inline constexpr const char* kRegConverterCommand = "Converter Command";         // soffice
inline constexpr const char* kRegPdfConverterCommand = "PDF Converter Command";  // pdftotext
inline constexpr const char* kRegConversionTimeLimit = "Conversion Time Limit";  // seconds

// Types that reach the converters: word-processor files, PDFs and EPUB books.
inline constexpr std::string_view kConvertedTypes = ".doc .rtf .docx .odt .pdf .epub ";
inline constexpr std::string_view kWordProcessorTypes = ".doc .rtf .docx .odt ";

// "<program folder>data/Converted/".
std::string ConvertedFolder();
// "vlt_00012.txt" for 12; "vlt_00012.htm" for the copy of an HTML book.
std::string CopyFileName(int number, bool html = false);

// The cleaning every converter's text goes through, in this order: dashes spaced, backticks
// made apostrophes, accents folded (english only), tags removed, line ends made CR LF and
// stripped of the blanks beside them, paragraphs separated by one empty line.
std::string CleanConvertedText(std::string text, bool english);

// Whether a library name asks for folded accents ("english" or "source", trimmed).
bool IsFoldingLibrary(std::string_view libraryName);

// Whether text is valid UTF-8 that holds something beyond ASCII, or begins with a BOM.
bool IsUtf8Text(std::string_view text);
// A UTF-8 text as its copy holds it: in the code page, accents folded for english.
std::string Utf8TextForLibrary(std::string_view utf8, int codePage, bool english);

struct TConversionEntry {
  std::string source;
  int number = 0;
  int64_t copyTime = -1;  // the copy's modification time in ns as last seen; -1: not looked at
};

// What a window shows while a batch runs; every member may be left empty.
struct TConversionEvents {
  std::function<void(int count)> batchStarted;  // before the first conversion of a batch
  std::function<void(const std::string& source)> fileStarted;
  std::function<void()> batchFinished;  // also after a failed batch
  std::function<void()> pump;           // called while waiting for a converter
  // Asked between files and while a converter runs; true ends the batch. The files not
  // converted then are left out, not recorded as failures: they are tried again next time.
  std::function<bool()> stopping;
  // A status-line text in English, for the caller to translate.
  std::function<void(const std::string& text)> status;
};

struct TConversionSummary {
  int converted = 0;
  int failed = 0;
};

struct stat;

class TConversionStore {
 public:
  // folder: the converted-copies folder, with a trailing "/".
  explicit TConversionStore(std::string folder = ConvertedFolder());

  const std::string& Folder() const { return folder_; }
  std::string CopyPath(int number) const;
  // The copy's path for a number not indexed yet: HTML books keep HTML copies.
  std::string CopyPath(int number, std::string_view source) const;

  // The library decides the code page of the copies and whether accents are folded.
  void SetLibraryName(const std::string& name);
  // No converter runs before the main window has first been shown.
  void SetConversionAllowed(bool on) { allowed_ = on; }
  void SetEvents(TConversionEvents events) { events_ = std::move(events); }

  void LoadConversionIndex();
  void SaveConversionIndex();
  const std::vector<TConversionEntry>& Index() const { return index_; }
  // The source of a copy number; empty when no entry has it. Safe while TextCopyFor runs.
  std::string SourceOfCopy(int number) const;

  // Replaces every entry of a converted type by its copy (converting it first when the
  // copy is missing or older than the source) and appends once more the copies converted in
  // this call. Lock files "~$" are dropped; failed files too. Other entries stay.
  void PrepareConvertedCopies(TStringArray& list);
  // Replaces every plain text or HTML book that is UTF-8 by its copy in the library code
  // page; every other entry stays as it is. The decision is remembered with the file's time
  // and size. The events' stopping question ends the work between files.
  void PrepareTextCopies(TStringArray& list);
  // The same for one file at a time, for a search that decides each text as it opens it:
  // BeginTextCopies once, then TextCopyFor with each file's time and size from the open
  // file (the copy's path, or empty when the file is searched as it is; safe from several
  // threads at once), then FinishTextCopies, which writes down what was decided.
  void BeginTextCopies();
  std::string TextCopyFor(const std::string& path, const struct stat& status);
  void FinishTextCopies();

  // Counts since the store was made.
  const TConversionSummary& Summary() const { return summary_; }
  // How many texts this store has opened to decide whether they are UTF-8.
  int TextsRead() const { return textsRead_; }

  // Runs the converters on the pairs (source, copy); returns the pairs converted.
  std::vector<std::pair<std::string, std::string>> ConvertDocuments(
      std::vector<std::pair<std::string, std::string>> pairs);

 private:
  void CheckCopiesKind();
  void AddEntry(const std::string& source, int number);
  void Reindex();
  bool CopyCurrent(size_t at, int64_t sourceTime = -1);
  int NewCopyNumber() const;
  int IndexOf(const std::string& source) const;
  bool Failed(const std::string& source) const;
  bool ConvertUtf8Text(const std::string& source, const std::string& copy);
  std::string SourceOfCopyUnlocked(int number) const;
  // Whether a file is a text or HTML book that a UTF-8 check concerns at all.
  bool NeedsTextCheck(const std::string& path) const;
  // The UTF-8 text's copy, made or refreshed (entry at in the index, or none); empty when
  // it cannot be made.
  std::string MakeTextCopy(const std::string& path, int at);
  bool FinishCopy(const std::string& source, const std::string& copy, const std::string& utf8);
  void LoadTextDecisions();
  void SaveTextDecisions();

  std::string folder_;
  std::vector<TConversionEntry> index_;
  std::unordered_map<std::string, size_t> bySource_;
  std::unordered_map<int, size_t> byNumber_;
  bool loaded_ = false;
  bool allowed_ = true;
  bool english_ = true;
  int codePage_ = 0;
  bool toldMissingConverter_ = false;
  TConversionEvents events_;
  TConversionSummary summary_;
  struct TTextDecision {
    int64_t mtimeNs = 0;
    int64_t size = -1;
    bool utf8 = false;
  };
  // A decision of texts.lst by a hash of its path: a million books' paths would take more
  // memory than all the rest of a search. Two paths of one hash would also need the same
  // time and size to be mistaken for each other.
  struct TKnownText {
    uint64_t key = 0;
    int64_t mtimeNs = 0;
    int64_t size : 63 = 0;
    bool utf8 : 1 = false;
  };
  static uint64_t TextKey(std::string_view path);
  static bool ParseTextLine(std::string_view line, TKnownText& known);
  static bool ParseTextLine(std::string_view line, TKnownText& known, int64_t& size);
  const TKnownText* FindKnownText(const std::string& path) const;
  void RecordDecision(const std::string& path, const TTextDecision& decision);
  std::vector<TKnownText> known_;  // sorted by key
  // Decided since texts.lst was read: their lines, in a file of their own until the list is
  // written (the first search of a million books decides a million), and their entries to
  // merge into known_.
  struct TSpill {
    std::string path;
    std::FILE* file = nullptr;
    bool ok = true;
    ~TSpill();
  };
  std::unique_ptr<TSpill> decidedLines_;
  std::vector<TKnownText> decided_;
  bool decisionsLoaded_ = false;
  bool indexChanged_ = false;  // entries added since the index was written
  int textsRead_ = 0;
  // TextCopyFor runs on several threads at once.
  std::unique_ptr<std::shared_mutex> textLock_ = std::make_unique<std::shared_mutex>();
};

// For a reader beside the store, such as the search index's builder: each file that has a
// current copy is replaced by it, as a search would replace it, and a converted type without
// one is left out; every other file stays. sources, when given, receives each copy's source.
// Only reads: no copy is made or removed, and the store's files are left as they are.
TStringArray WithCurrentCopies(TStringArray files, const std::string& libraryName,
                               std::unordered_map<std::string, std::string>* sources = nullptr,
                               const std::string& folder = ConvertedFolder());

// Lets BookCaption name a copy by its source, through this store (nullptr: no mapping).
void UseStoreForCaptions(TConversionStore* store);
