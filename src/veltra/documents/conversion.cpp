#include "veltra/documents/conversion.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "common/code_pages.h"
#include "common/files.h"
#include "common/program_folder.h"
#include "veltra/documents/converters.h"
#include "veltra/documents/document_files.h"
#include "veltra/engine/document_kinds.h"
#include "veltra/engine/folding.h"
#include "veltra/engine/sentences.h"
#include "veltra/engine/sherlock.h"
#include "veltra/engine/words.h"
#include "veltra/settings/settings_store.h"

namespace {

bool StatFile(const std::string& path, struct stat& st) {
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int64_t MtimeNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Both files exist with the same modification time.
bool SameTime(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return StatFile(a, sa) && StatFile(b, sb) && MtimeNs(sa) == MtimeNs(sb);
}

// Stamps a finished copy with its source's time, the mark SameTime and CopyCurrent look for. A
// later write to the copy would change the time again, so this comes last.
bool CopyTime(const std::string& from, const std::string& to) {
  struct stat st {};
  if (!StatFile(from, st)) return false;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  return ::utimensat(AT_FDCWD, to.c_str(), times, 0) == 0;
}

// One pass from left to right that does not look again at what it put in: "--" to " -- " turns
// "----" into " --  -- ". An empty from is refused because the search would never move on.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty() || text.find(from) == std::string::npos) return;
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  size_t i = 0;
  for (size_t hit; (hit = text.find(from, i)) != std::string::npos; i = hit + from.size()) {
    out.append(text, i, hit - i);
    out += to;
  }
  out.append(text, i);
  text = std::move(out);
}

// UTF-8 to the code page; what the code page lacks is transliterated where iconv knows how,
// else "?". Invalid bytes become "?" as well.
std::string Utf8ToLibrary(std::string_view utf8, int codePage) {
  // Curly quotes are no word separators to the engine: "\x93hello\x94" would never be found
  // by hello. Copies get straight ones.
  std::string straight(utf8);
  for (const char* quote : {"\xE2\x80\x9C", "\xE2\x80\x9D", "\xE2\x80\x9E", "\xE2\x80\x9F"})
    ReplaceAll(straight, quote, "\"");
  for (const char* quote : {"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"})
    ReplaceAll(straight, quote, "'");
  const std::string_view text = straight;
  const std::string to = CodePageCharset(codePage) + "//TRANSLIT";
  iconv_t cd = iconv_open(to.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return Utf8ToCodePage(text, codePage);
  std::string out;
  out.reserve(text.size());
  char* in = const_cast<char*>(text.data());
  size_t left = text.size();
  char buf[8192];
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    // Each round yields at most 8192 bytes. E2BIG only says that buf is full, so the loop goes on
    // with the rest; in and left have already moved past what was converted.
    const size_t rc = iconv(cd, &in, &left, &dst, &room);
    out.append(buf, sizeof buf - room);
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      // EILSEQ or EINVAL: skip one byte (and any continuation bytes after it).
      out += '?';
      ++in;
      --left;
      // The continuation bytes belong to the character just dropped: a three-byte character gives
      // one "?" rather than three.
      while (left > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) {
        ++in;
        --left;
      }
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

std::string WithoutBom(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return std::string(text);
}

// Copies can always be made again and count only once stamped with the source's time, so
// they are written without waiting for the disk.
bool WriteCopy(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && ok;
}

std::string FailureValueName(const std::string& source) {
  return source;
}

}  // namespace

std::string ConvertedFolder() {
  return ProgramFolder() + "data/Converted/";
}

// At least five digits: 12 gives vlt_00012.txt and 123456 gives vlt_123456.txt. Both extensions
// are four characters long, and ConvertDocuments cuts off exactly that many.
std::string CopyFileName(int number, bool html) {
  char name[32];
  std::snprintf(name, sizeof name, html ? "vlt_%05d.htm" : "vlt_%05d.txt", number);
  return name;
}

bool IsFoldingLibrary(std::string_view libraryName) {
  const std::string name = AsciiLower(TrimBlanks(libraryName));
  return name == "english" || name == "source";
}

// The order of steps matters. Dashes are set apart first, so that "well--known" becomes "well --
// known"; then tags are blanked, and only after that are line ends made uniform and doubled.
std::string CleanConvertedText(std::string text, bool english) {
  ReplaceAll(text, "--", " -- ");
  ReplaceAll(text, "---", " -- ");
  // A dash that already had blanks has two on each side by now: "a -- b" became "a  --  b" and
  // goes back to "a -- b".
  ReplaceAll(text, "  --  ", " -- ");
  ReplaceAll(text, "`", "'");
  if (english) text = FoldAccents(text);
  text = BlankTags(std::move(text), false);
  // All line ends become a lone LF first; turning LF into CR LF directly would make CR CR LF of an
  // existing CR LF.
  ReplaceAll(text, "\r\n", "\n");
  ReplaceAll(text, "\r", "\n");
  ReplaceAll(text, "\n", "\r\n");
  ReplaceAll(text, "\r\n ", "\r\n");
  ReplaceAll(text, " \r\n", "\r\n");
  ReplaceAll(text, "\r\n", "\r\n\r\n");
  ReplaceAll(text, "\r\n\r\n\r\n", "\r\n\r\n");
  return text;
}

namespace {

// What IsUtf8Text says of the whole file, scrambled books excepted, reading no further than
// the first byte that cannot be UTF-8: such a text is single-byte and searched in place.
bool IsUtf8File(const std::string& path, int64_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool utf8 = false;
  const std::string_view trailer = kScrambleTrailer;
  std::string tail(trailer.size(), '\0');
  // pread looks at the end of the file without moving the read position, so the loop below still
  // starts at the first byte. A scrambled book is reported as not UTF-8.
  const bool scrambled =
      size >= static_cast<int64_t>(trailer.size()) &&
      ::pread(fd, tail.data(), tail.size(), size - static_cast<int64_t>(tail.size())) ==
          static_cast<ssize_t>(tail.size()) &&
      tail == trailer;
  if (!scrambled) {
    std::vector<unsigned char> buffer(1 << 18);
    size_t kept = 0;  // bytes of a sequence cut at the end of the previous read
    bool high = false, bad = false, first = true;
    for (;;) {
      const ssize_t got = ::read(fd, buffer.data() + kept, buffer.size() - kept);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        bad = true;
        break;
      }
      const size_t n = kept + static_cast<size_t>(got);
      if (first && n >= 3 && std::memcmp(buffer.data(), "\xEF\xBB\xBF", 3) == 0) {
        high = true;
        break;
      }
      first = false;
      if (got == 0) {
        // At the end of the file, bytes still kept are a sequence that was never completed, so the
        // text is not UTF-8.
        bad = kept > 0;
        break;
      }
      const size_t done = Utf8Prefix(buffer.data(), n, high, bad);
      if (bad) break;
      kept = n - done;
      std::memmove(buffer.data(), buffer.data() + done, kept);
    }
    // Plain ASCII has no high byte and reads the same either way, so it gives false and needs no
    // copy.
    utf8 = high && !bad;
  }
  ::close(fd);
  return utf8;
}

constexpr std::string_view kTextDecisionsHeader = "veltra texts 1";

}  // namespace

// A byte order mark alone is enough; otherwise the whole text must be well-formed and hold a byte
// beyond ASCII. Empty text and a sequence cut off at the end give false.
bool IsUtf8Text(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return true;
  bool high = false, bad = false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  return Utf8Prefix(p, text.size(), high, bad) == text.size() && !bad && high;
}

TConversionStore::TConversionStore(std::string folder) : folder_(WithTrailingSlash(folder)) {}

std::string TConversionStore::CopyPath(int number) const {
  return CopyPath(number, SourceOfCopyUnlocked(number));
}

std::string TConversionStore::CopyPath(int number, std::string_view source) const {
  // A file without an extension counts as HTML to the engine; no such file is copied.
  const bool html = !FileExtension(source).empty() && DocumentTypeCode(source) == dtHtml;
  return folder_ + CopyFileName(number, html);
}

void TConversionStore::SetLibraryName(const std::string& name) {
  english_ = IsFoldingLibrary(name);
  codePage_ = EncodingForLibrary(name).codePage;
}

int TConversionStore::IndexOf(const std::string& source) const {
  const auto it = bySource_.find(source);
  return it == bySource_.end() ? -1 : static_cast<int>(it->second);
}

std::string TConversionStore::SourceOfCopy(int number) const {
  std::shared_lock lock(*textLock_);
  return SourceOfCopyUnlocked(number);
}

std::string TConversionStore::SourceOfCopyUnlocked(int number) const {
  const auto it = byNumber_.find(number);
  return it == byNumber_.end() ? std::string() : index_[it->second].source;
}

// emplace keeps an existing key, so for a repeated source or number the first entry stays the one
// found. The maps hold positions in index_, so removing an entry calls for Reindex.
void TConversionStore::AddEntry(const std::string& source, int number) {
  index_.push_back({source, number});
  bySource_.emplace(source, index_.size() - 1);
  byNumber_.emplace(number, index_.size() - 1);
}

// A copyTime below 0 means not yet known and is read from the disk once; a negative sourceTime
// asks for the source to be looked at here. A file found missing on the way makes the copy
// outdated.
bool TConversionStore::CopyCurrent(size_t at, int64_t sourceTime) {
  TConversionEntry& entry = index_[at];
  struct stat st {};
  if (entry.copyTime < 0) {
    if (!StatFile(CopyPath(entry.number), st)) return false;
    entry.copyTime = MtimeNs(st);
  }
  if (sourceTime < 0) {
    if (!StatFile(entry.source, st)) return false;
    sourceTime = MtimeNs(st);
  }
  // Copies change only here, so the time seen at the index load still holds.
  return sourceTime == entry.copyTime;
}

void TConversionStore::Reindex() {
  bySource_.clear();
  byNumber_.clear();
  for (size_t i = 0; i < index_.size(); ++i) {
    bySource_.emplace(index_[i].source, i);
    byNumber_.emplace(index_[i].number, i);
  }
}

namespace {

// The entries of "index.lst", as written: each line a source path, ";" and a copy number.
std::vector<TConversionEntry> ReadConversionIndex(const std::string& folder) {
  std::vector<TConversionEntry> entries;
  const std::string lines = ReadWholeFile(folder + "index.lst");
  size_t i = 0;
  while (i < lines.size()) {
    size_t j = lines.find('\n', i);
    if (j == std::string::npos) j = lines.size();
    std::string line = lines.substr(i, j - i);
    i = j + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The number follows the last ";": a path may hold one.
    const size_t semi = line.rfind(';');
    if (semi == std::string::npos) continue;
    const std::string path = line.substr(0, semi);
    const std::string digits = TrimBlanks(line.substr(semi + 1));
    int number = 0;
    if (!digits.empty() && digits.size() < 10 &&
        digits.find_first_not_of("0123456789") == std::string::npos)
      number = std::stoi(digits);
    if (!TrimBlanks(path).empty() && number != 0) entries.push_back({path, number});
  }
  return entries;
}

// What kind of text the copies hold: the code page, folded or not.
std::string CopiesKind(int codePage, bool english) {
  return std::to_string(codePage) + (english ? " folded" : " accented");
}

}  // namespace

void TConversionStore::LoadConversionIndex() {
  loaded_ = true;
  index_ = ReadConversionIndex(folder_);
  Reindex();
  for (size_t k = index_.size(); k-- > 0;) {
    const std::string copy = CopyPath(index_[k].number);
    struct stat source {
    }, made{};
    if (StatFile(index_[k].source, source) && StatFile(copy, made) &&
        MtimeNs(source) == MtimeNs(made)) {
      index_[k].copyTime = MtimeNs(made);
      continue;
    }
    std::remove(copy.c_str());
    index_.erase(index_.begin() + static_cast<std::ptrdiff_t>(k));
  }
  Reindex();
  for (const char* extension : {".txt", ".htm"})
    for (const std::string& file : FilesByExtension(folder_, extension)) {
      const int number = ConvertedCopyNumber(file);
      const bool kept = number > 0 && byNumber_.count(number) > 0 &&
                        FileNameOf(file) == FileNameOf(CopyPath(number));
      if (!kept) std::remove(file.c_str());
    }
  SaveConversionIndex();
}

void TConversionStore::SaveConversionIndex() {
  MakeFolders(folder_);
  if (index_.empty()) return;
  std::string text;
  for (const TConversionEntry& entry : index_)
    text += entry.source + ";" + std::to_string(entry.number) + "\r\n";
  // Every search loads the index once; an unchanged index is not written again.
  if (ReadWholeFile(folder_ + "index.lst") != text) WriteWholeFile(folder_ + "index.lst", text);
}

// One above the highest number in the index, then on past files that have no entry yet. With
// entries 3 and 7 and a file vlt_00008.htm the answer is 9.
int TConversionStore::NewCopyNumber() const {
  int number = 1;
  for (const TConversionEntry& entry : index_) number = std::max(number, entry.number + 1);
  while (FileExists(folder_ + CopyFileName(number, false)) ||
         FileExists(folder_ + CopyFileName(number, true)))
    ++number;
  return number;
}

// The record holds the file's time at the failed attempt, so a file edited since, whose time
// differs, is tried again without clearing anything.
bool TConversionStore::Failed(const std::string& source) const {
  const int64_t stored = ReadRegInteger(kRegConversionFailures, FailureValueName(source), -1);
  return stored >= 0 && stored == static_cast<int64_t>(FileDosDateTime(source));
}

void TConversionStore::CheckCopiesKind() {
  // Copies hold the text in one library's code page, folded or not: a library that wants
  // another kind starts with no copies rather than reading the wrong letters.
  const std::string kind = CopiesKind(codePage_, english_);
  const std::string file = folder_ + "kind.lst";
  if (ReadWholeFile(file) == kind) return;
  if (FileExists(file) || FileExists(folder_ + "index.lst")) {
    for (const char* extension : {".txt", ".htm"})
      for (const std::string& copy : FilesByExtension(folder_, extension))
        std::remove(copy.c_str());
    std::remove((folder_ + "index.lst").c_str());
    index_.clear();
    Reindex();
    loaded_ = false;
  }
  WriteWholeFile(file, kind);
}

void TConversionStore::PrepareConvertedCopies(TStringArray& list) {
  if (list.empty()) return;
  CheckCopiesKind();
  if (index_.empty()) LoadConversionIndex();
  std::erase_if(list, [](const std::string& path) {
    return FileNameOf(path).find("~$") != std::string::npos;
  });
  std::vector<std::pair<std::string, std::string>> work;
  std::vector<size_t> replaced;
  std::set<size_t> current;
  const TStringArray sources = list;
  for (size_t i = list.size(); i-- > 0;) {
    const std::string source = list[i];
    // The blank added to the extension ends the match: ".doc " is not found inside ".docx ".
    if (kConvertedTypes.find(FileExtension(source) + " ") == std::string_view::npos) continue;
    std::string copy;
    bool isCurrent = false;
    if (const int at = IndexOf(source); at >= 0) {
      copy = CopyPath(index_[at].number);
      isCurrent = CopyCurrent(static_cast<size_t>(at));
    } else {
      copy = CopyPath(NewCopyNumber(), source);
      MakeFolders(folder_);
      // The empty file holds the number. The entry joins the index only after the loop, so without
      // the file NewCopyNumber would give the next new document the same number.
      WriteCopy(copy, "");
      // For /lib/a.doc this is /lib/a.txt. With the same time it counts as a text version made
      // earlier and is moved, not copied, over the empty file.
      const std::string earlier =
          source.substr(0, source.size() - FileExtension(source).size()) + ".txt";
      if (SameTime(earlier, source) && std::rename(earlier.c_str(), copy.c_str()) == 0)
        CopyTime(source, copy);
      isCurrent = SameTime(source, copy);
    }
    if (isCurrent)
      current.insert(i);
    else
      work.emplace_back(source, copy);
    list[i] = copy;
    replaced.push_back(i);
  }
  // Every new copy joins the index, a taken-over text version too: without an entry the
  // next start would delete it as a stray file.
  bool changed = false;
  for (const size_t i : replaced) {
    const int number = ConvertedCopyNumber(list[i]);
    if (!SourceOfCopy(number).empty()) continue;
    AddEntry(sources[i], number);
    changed = true;
  }
  const auto converted = ConvertDocuments(work);
  std::set<std::string> made;
  for (const auto& pair : converted) {
    list.push_back(pair.second);
    made.insert(pair.second);
  }
  if (changed) {
    // The reload drops the entries whose conversion failed or was skipped, since their copies do
    // not carry the source's time.
    SaveConversionIndex();
    LoadConversionIndex();
  }
  // A copy that is not current stands for a failed or skipped file: it is not searched.
  std::sort(replaced.begin(), replaced.end());
  for (size_t k = replaced.size(); k-- > 0;) {
    const size_t i = replaced[k];
    if (!current.count(i) && !made.count(list[i]))
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

std::vector<std::pair<std::string, std::string>> TConversionStore::ConvertDocuments(
    std::vector<std::pair<std::string, std::string>> pairs) {
  if (pairs.empty() || !allowed_) return {};
  std::vector<TConversionJob> office, pdfs, books;
  std::map<std::string, std::string> copyOf;
  std::map<std::string, uint32_t> timeOf;
  // One look at the records for the batch: a settings read per file adds up.
  std::set<std::string> recorded;
  for (const std::string& name : RegValueNames(kRegConversionFailures)) recorded.insert(name);
  for (size_t i = pairs.size(); i-- > 0;) {
    const auto& [source, copy] = pairs[i];
    if (!FileExists(source) || SameTime(source, copy) || (recorded.count(source) && Failed(source)))
      continue;
    timeOf[source] = FileDosDateTime(source);
    TConversionJob job;
    job.source = source;
    job.name = FileNameOf(copy).substr(0, FileNameOf(copy).size() - 4);
    copyOf[source] = copy;
    const std::string ext = FileExtension(source);
    if (ext == ".pdf")
      pdfs.push_back(job);
    else if (ext == ".epub")
      books.push_back(job);
    else
      office.push_back(job);
  }
  const int count = static_cast<int>(office.size() + pdfs.size() + books.size());
  if (count == 0) return {};

  struct TBatchEnd {
    const TConversionEvents& events;
    ~TBatchEnd() {
      if (events.batchFinished) events.batchFinished();
    }
  };
  if (events_.batchStarted) events_.batchStarted(count);
  const TBatchEnd end{events_};
  bool stopped = false;
  const TPump pump = [&] {
    if (events_.pump) events_.pump();
    if (!stopped && events_.stopping && events_.stopping()) stopped = true;
    return !stopped;
  };
  auto started = [&](const std::string& source) {
    if (events_.fileStarted) events_.fileStarted(source);
  };
  auto status = [&](const std::string& text) {
    if (!toldMissingConverter_ && events_.status) events_.status(text);
    toldMissingConverter_ = true;
  };
  const int limitMs =
      static_cast<int>(std::clamp<int64_t>(
          ReadRegInteger(kRegOptions, kRegConversionTimeLimit, 300), 1, 24 * 3600)) *
      1000;
  auto record = [&](const std::string& source) {
    WriteRegInteger(kRegConversionFailures, FailureValueName(source), timeOf[source]);
    recorded.insert(source);
  };
  // The converters run in processes of their own: a failure there is written down when it is
  // seen, one settings write per failed file rather than two per file.
  auto begin = [&](const TConversionJob& job) { std::remove(copyOf[job.source].c_str()); };

  std::vector<std::pair<std::string, std::string>> done;
  auto finish = [&](std::vector<TConversionJob>& jobs) {
    for (TConversionJob& job : jobs) {
      const std::string& copy = copyOf[job.source];
      if (job.done && FinishCopy(job.source, copy, job.utf8)) {
        done.emplace_back(job.source, copy);
        ++summary_.converted;
        if (const int at = IndexOf(job.source); at >= 0) index_[at].copyTime = -1;
        if (recorded.erase(job.source))
          DeleteRegValue(kRegConversionFailures, FailureValueName(job.source));
      } else if (stopped) {
        // Not the file's fault: it is tried again next time.
        std::remove(copy.c_str());
      } else {
        std::remove(copy.c_str());
        ++summary_.failed;
        record(job.source);
      }
    }
  };

  // The command of the converter the jobs need, or nothing when it is not installed. That is
  // not the files' fault: nothing is recorded, so installing it helps at once.
  auto converter = [&](const std::vector<TConversionJob>& jobs, const char* key,
                       const char* fallback, const char* missing) {
    std::string command;
    if (jobs.empty()) return command;
    command = ReadRegString(kRegOptions, key, fallback);
    if (CommandExists(command)) return command;
    status(missing);
    for (const TConversionJob& job : jobs) std::remove(copyOf[job.source].c_str());
    summary_.failed += static_cast<int>(jobs.size());
    return std::string();
  };
  const std::string soffice =
      converter(office, kRegConverterCommand, "soffice",
                "Word-processor files need LibreOffice (Debian package libreoffice-writer-nogui).");
  if (!soffice.empty()) {
    for (const TConversionJob& job : office) begin(job);
    ConvertWithOffice(office, soffice, ProgramFolder() + "data/converter-profile", limitMs, started,
                      pump);
    finish(office);
  }
  const std::string pdftotext =
      converter(pdfs, kRegPdfConverterCommand, "pdftotext",
                "PDF files need pdftotext (Debian package poppler-utils).");
  if (!pdftotext.empty()) {
    for (TConversionJob& job : pdfs) {
      if (!pump()) break;
      begin(job);
      started(job.source);
      ConvertPdf(job, pdftotext, limitMs, pump);
    }
    finish(pdfs);
  }
  for (TConversionJob& job : books) {
    if (!pump()) break;
    // Books are read inside this program: the mark goes down first, so a book that takes the
    // program down is not read again at the next start.
    record(job.source);
    begin(job);
    started(job.source);
    job.utf8 = EpubText(job.source);
    job.done = !job.utf8.empty();
  }
  finish(books);
  return done;
}

bool TConversionStore::FinishCopy(const std::string& source, const std::string& copy,
                                  const std::string& utf8) {
  if (TrimBlanks(utf8).empty()) return false;
  const std::string text = CleanConvertedText(Utf8ToLibrary(WithoutBom(utf8), codePage_), english_);
  // Tested again because a text of tags alone is not empty until they are blanked.
  if (TrimBlanks(text).empty()) return false;
  return WriteCopy(copy, text) && CopyTime(source, copy);
}

std::string Utf8TextForLibrary(std::string_view utf8, int codePage, bool english) {
  std::string text = Utf8ToLibrary(WithoutBom(utf8), codePage);
  return english ? FoldAccents(text) : text;
}

bool TConversionStore::ConvertUtf8Text(const std::string& source, const std::string& copy) {
  return WriteCopy(copy, Utf8TextForLibrary(ReadWholeFile(source), codePage_, english_)) &&
         CopyTime(source, copy);
}

uint64_t TConversionStore::TextKey(std::string_view path) {
  return std::hash<std::string_view>{}(path);
}

const TConversionStore::TKnownText* TConversionStore::FindKnownText(const std::string& path) const {
  const uint64_t key = TextKey(path);
  const auto it = std::upper_bound(known_.begin(), known_.end(), key,
                                   [](uint64_t k, const TKnownText& t) { return k < t.key; });
  // The last line of a path counts, as it always has.
  return it != known_.begin() && std::prev(it)->key == key ? &*std::prev(it) : nullptr;
}

TConversionStore::TSpill::~TSpill() {
  if (file) std::fclose(file);
  if (!path.empty()) std::remove(path.c_str());
}

void TConversionStore::RecordDecision(const std::string& path, const TTextDecision& decision) {
  decided_.push_back({TextKey(path), decision.mtimeNs, decision.size, decision.utf8});
  if (path.find('\n') != std::string::npos) return;
  if (!decidedLines_) {
    decidedLines_ = std::make_unique<TSpill>();
    MakeFolders(folder_);
    decidedLines_->path = folder_ + "texts.lst." + std::to_string(::getpid()) + ".new";
    decidedLines_->file = std::fopen(decidedLines_->path.c_str(), "w+b");
    decidedLines_->ok = decidedLines_->file != nullptr;
  }
  TSpill& spill = *decidedLines_;
  if (spill.ok)
    spill.ok = std::fprintf(spill.file, "%c %lld %lld %s\n", decision.utf8 ? '1' : '0',
                            static_cast<long long>(decision.size),
                            static_cast<long long>(decision.mtimeNs), path.c_str()) > 0;
}

namespace {

// Reads the lines of texts.lst one at a time; every complete line of a list that starts
// with the header goes to take, and whether the list was whole and well-formed is returned.
// take returns false for a line it cannot read.
bool ReadTextDecisions(const std::string& list,
                       const std::function<bool(std::string_view line)>& take) {
  std::FILE* file = std::fopen(list.c_str(), "rb");
  if (!file) return false;
  char* buffer = nullptr;
  size_t capacity = 0;
  bool ok = false, first = true;
  for (ssize_t n; (n = ::getline(&buffer, &capacity, file)) > 0;) {
    const std::string_view line(buffer, static_cast<size_t>(n));
    ok = line.back() == '\n';
    if (!ok) break;  // the last line cut short
    if (first) {
      ok = line.substr(0, line.size() - 1) == kTextDecisionsHeader;
      first = false;
    } else {
      ok = take(line.substr(0, line.size() - 1));
    }
    if (!ok) break;
  }
  std::free(buffer);
  std::fclose(file);
  return ok && !first;
}

}  // namespace

// A line of texts.lst: "<0|1> <size> <time in ns> <path>"; false when it is not one.
bool TConversionStore::ParseTextLine(std::string_view line, TKnownText& known, int64_t& size) {
  const size_t s1 = line.find(' '), s2 = line.find(' ', s1 + 1);
  const size_t s3 = s2 == std::string::npos ? s2 : line.find(' ', s2 + 1);
  const auto number = [&](size_t from, size_t to, int64_t& value) {
    const char* first = line.data() + from;
    const char* last = line.data() + to;
    return from < to && std::from_chars(first, last, value).ptr == last;
  };
  if (s1 != 1 || (line[0] != '0' && line[0] != '1') || s3 == std::string::npos ||
      s3 + 1 >= line.size() || !number(s1 + 1, s2, size) || size < 0 ||
      !number(s2 + 1, s3, known.mtimeNs))
    return false;
  known.utf8 = line[0] == '1';
  known.key = TextKey(line.substr(s3 + 1));
  return true;
}

bool TConversionStore::ParseTextLine(std::string_view line, TKnownText& known) {
  int64_t size = 0;
  if (!ParseTextLine(line, known, size)) return false;
  known.size = size;
  return true;
}

void TConversionStore::LoadTextDecisions() {
  decisionsLoaded_ = true;
  known_.clear();
  // Anything unexpected and the list is dropped whole: it is only a cache, and rebuilt as
  // texts are decided again.
  // Counted first, so that the list is held once, not grown to twice its size.
  size_t lines = 0;
  ReadTextDecisions(folder_ + "texts.lst", [&](std::string_view) { return ++lines > 0; });
  known_.reserve(lines);
  const bool whole = ReadTextDecisions(folder_ + "texts.lst", [&](std::string_view line) {
    TKnownText known;
    if (!ParseTextLine(line, known)) return false;
    known_.push_back(known);
    return true;
  });
  if (!whole) known_.clear();
  std::stable_sort(known_.begin(), known_.end(),
                   [](const TKnownText& a, const TKnownText& b) { return a.key < b.key; });
}

void TConversionStore::SaveTextDecisions() {
  // The list is written again from the one on disk, a line at a time, leaving out the
  // lines of the texts decided anew; their new lines follow.
  std::vector<uint64_t> decided;
  decided.reserve(decided_.size());
  for (const TKnownText& d : decided_) decided.push_back(d.key);
  std::sort(decided.begin(), decided.end());
  // Another search may be reading the list: it sees the old one or the new one, never half.
  MakeFolders(folder_);
  const std::string list = folder_ + "texts.lst";
  const std::string temporary = list + "." + std::to_string(::getpid()) + ".tmp";
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  if (!out) return;
  bool written = std::fprintf(out, "%s\n", std::string(kTextDecisionsHeader).c_str()) > 0;
  std::string kept;
  TKnownText known;
  // A list that is not whole and well-formed is dropped, as a load drops it.
  const bool usable =
      ReadTextDecisions(list, [&](std::string_view line) { return ParseTextLine(line, known); });
  if (usable)
    ReadTextDecisions(list, [&](std::string_view line) {
      if (!ParseTextLine(line, known)) return false;
      if (std::binary_search(decided.begin(), decided.end(), known.key)) return true;
      kept.assign(line);
      kept += '\n';
      written = written && std::fwrite(kept.data(), 1, kept.size(), out) == kept.size();
      return written;
    });
  if (decidedLines_) {
    TSpill& spill = *decidedLines_;
    written = written && spill.ok && std::fflush(spill.file) == 0 &&
              std::fseek(spill.file, 0, SEEK_SET) == 0;
    char buffer[1 << 16];
    for (size_t n; written && (n = std::fread(buffer, 1, sizeof buffer, spill.file)) > 0;)
      written = std::fwrite(buffer, 1, n, out) == n;
    written = written && !std::ferror(spill.file);
  }
  written = std::fclose(out) == 0 && written;
  if (!written || std::rename(temporary.c_str(), list.c_str()) != 0) std::remove(temporary.c_str());
  // What was decided now counts as known, the new decision of a path over its old one.
  std::vector<TKnownText> merged;
  merged.reserve(known_.size() + decided_.size());
  const auto byKey = [](const TKnownText& a, const TKnownText& b) { return a.key < b.key; };
  std::stable_sort(decided_.begin(), decided_.end(), byKey);
  std::merge(known_.begin(), known_.end(), decided_.begin(), decided_.end(),
             std::back_inserter(merged), byKey);
  known_ = std::move(merged);
  decided_.clear();
  decided_.shrink_to_fit();
  decidedLines_.reset();
}

bool TConversionStore::NeedsTextCheck(const std::string& path) const {
  if (const TDocumentType type = DocumentTypeCode(path); type != dtText && type != dtHtml)
    return false;
  if (kConvertedTypes.find(FileExtension(path) + " ") != std::string_view::npos) return false;
  return !path.starts_with(folder_);
}

std::string TConversionStore::MakeTextCopy(const std::string& path, int at) {
  const int number = at >= 0 ? index_[static_cast<size_t>(at)].number : NewCopyNumber();
  MakeFolders(folder_);
  std::string copy = CopyPath(number, path);
  if (!ConvertUtf8Text(path, copy)) return {};
  if (at >= 0) {
    index_[static_cast<size_t>(at)].copyTime = -1;
  } else {
    AddEntry(path, number);
    indexChanged_ = true;
  }
  ++summary_.converted;
  return copy;
}

void TConversionStore::PrepareTextCopies(TStringArray& list) {
  if (list.empty()) return;
  BeginTextCopies();
  bool decided = false;
  // Looking at every file is most of the time this takes on a library of many small books:
  // the looks are shared out over the cores.
  // Only what the decision needs of each look: a million books' whole stat records would
  // take more memory than their paths.
  struct TLook {
    int64_t mtimeNs = 0;
    int64_t size = -1;  // -1: not looked at, or gone
  };
  std::vector<TLook> stats(list.size());
  auto look = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      const std::string& path = list[i];
      if (!NeedsTextCheck(path)) continue;
      struct stat st {};
      if (StatFile(path, st)) stats[i] = {MtimeNs(st), static_cast<int64_t>(st.st_size)};
    }
  };
  constexpr size_t kFilesPerThread = 512;
  const size_t threads = std::clamp<size_t>(list.size() / kFilesPerThread, 1,
                                            static_cast<size_t>(TSherlock::UsableCores()));
  {
    std::vector<std::jthread> helpers;
    const size_t share = (list.size() + threads - 1) / threads;
    for (size_t t = 1; t < threads; ++t)
      helpers.emplace_back(look, t * share, std::min(list.size(), (t + 1) * share));
    look(0, std::min(list.size(), share));
  }
  for (size_t i = 0; i < list.size(); ++i) {
    if (stats[i].size < 0) continue;
    // A stop leaves the rest as they are: the search they were for has ended.
    if (events_.stopping && events_.stopping()) break;
    std::string& path = list[i];
    const TLook& st = stats[i];
    const int at = IndexOf(path);
    if (at >= 0 && CopyCurrent(static_cast<size_t>(at), st.mtimeNs)) {
      path = CopyPath(index_[at].number);
      continue;
    }
    bool utf8 = false;
    const TKnownText* known = FindKnownText(path);
    if (known && known->mtimeNs == st.mtimeNs && known->size == st.size) {
      utf8 = known->utf8;
    } else {
      decided = true;
      // The distributed library's documents are in the code page by definition.
      if (!IsLibraryDocument(path)) {
        ++textsRead_;
        utf8 = IsUtf8File(path, st.size);
      }
      RecordDecision(path, {st.mtimeNs, st.size, utf8});
    }
    if (!utf8) continue;
    if (std::string copy = MakeTextCopy(path, at); !copy.empty()) path = std::move(copy);
  }
  if (indexChanged_) SaveConversionIndex();
  indexChanged_ = false;
  if (decided) SaveTextDecisions();
}

void TConversionStore::BeginTextCopies() {
  CheckCopiesKind();
  if (!loaded_) LoadConversionIndex();
  if (!decisionsLoaded_) LoadTextDecisions();
}

std::string TConversionStore::TextCopyFor(const std::string& path, const struct stat& status) {
  if (!NeedsTextCheck(path)) return {};
  const int64_t mtimeNs = MtimeNs(status), size = static_cast<int64_t>(status.st_size);
  // Most texts have no copy and a decision that still holds: they are looked up side by side.
  bool utf8 = false;
  {
    std::shared_lock lookup(*textLock_);
    const int at = IndexOf(path);
    const TKnownText* known = FindKnownText(path);
    if (at < 0 && known && known->mtimeNs == mtimeNs && known->size == size && !known->utf8)
      return {};
  }
  std::unique_lock lock(*textLock_);
  int at = IndexOf(path);
  if (at >= 0 && CopyCurrent(static_cast<size_t>(at), mtimeNs))
    return CopyPath(index_[static_cast<size_t>(at)].number);
  const TKnownText* known = FindKnownText(path);
  if (known && known->mtimeNs == mtimeNs && known->size == size) {
    utf8 = known->utf8;
  } else {
    // The file is read outside the lock: on the first search of a library every text is.
    lock.unlock();
    const bool library = IsLibraryDocument(path);
    utf8 = !library && IsUtf8File(path, size);
    lock.lock();
    if (!library) ++textsRead_;
    RecordDecision(path, {mtimeNs, size, utf8});
    at = IndexOf(path);
  }
  return utf8 ? MakeTextCopy(path, at) : std::string();
}

void TConversionStore::FinishTextCopies() {
  std::unique_lock lock(*textLock_);
  if (indexChanged_) SaveConversionIndex();
  indexChanged_ = false;
  if (!decided_.empty()) SaveTextDecisions();
}

// The lookup keeps the bare pointer: call this with null before the store is destroyed, or a later
// lookup would read freed memory.
void UseStoreForCaptions(TConversionStore* store) {
  if (!store) {
    SetConvertedSourceLookup({});
    return;
  }
  SetConvertedSourceLookup([store](int number) { return store->SourceOfCopy(number); });
}

TStringArray WithCurrentCopies(TStringArray files, const std::string& libraryName,
                               std::unordered_map<std::string, std::string>* sources,
                               const std::string& folder) {
  const std::string from = WithTrailingSlash(folder);
  const bool usable =
      ReadWholeFile(from + "kind.lst") ==
      CopiesKind(EncodingForLibrary(libraryName).codePage, IsFoldingLibrary(libraryName));
  std::unordered_map<std::string, int> numbers;
  if (usable)
    for (const TConversionEntry& e : ReadConversionIndex(from)) numbers.emplace(e.source, e.number);
  TStringArray out;
  out.reserve(files.size());
  for (std::string& file : files) {
    const bool converted =
        kConvertedTypes.find(FileExtension(file) + " ") != std::string_view::npos;
    const auto found = numbers.find(file);
    struct stat source {
    }, copy{};
    if (found != numbers.end() && StatFile(file, source)) {
      const bool html = !FileExtension(file).empty() && DocumentTypeCode(file) == dtHtml;
      std::string path = from + CopyFileName(found->second, html);
      if (StatFile(path, copy) && MtimeNs(copy) == MtimeNs(source)) {
        if (sources) (*sources)[path] = file;
        out.push_back(std::move(path));
        continue;
      }
    }
    // A document without a current copy is read by no search.
    if (!converted) out.push_back(std::move(file));
  }
  return out;
}
