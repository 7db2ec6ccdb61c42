/*
 * Brings a local library folder into line with the server's file list. LibraryUpdate compares each
 * server record with the disk and sorts the work into changed records, new records and local
 * documents nobody claimed. Moved documents are recognised among the unclaimed ones, changed ones
 * are patched by UpdateChangedFiles, and edited ones are set aside. A record whose patch fails
 * joins the new ones, which are finally written to the settings as a queue for
 * DownloadNewDocuments. LibraryUpdateReminder offers the same run when the stored ages say the
 * server is ahead.
 */
#include "veltra/online/library_update.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include "common/files.h"
#include "common/program_folder.h"
#include "veltra/documents/document_files.h"
#include "veltra/online/gdiff.h"
#include "veltra/online/librarian_client.h"
#include "veltra/online/safe_paths.h"
#include "veltra/online/web_downloads.h"
#include "veltra/settings/settings_store.h"

namespace fs = std::filesystem;

namespace {

// Category folders of the English library that earlier collections had and the current one
// does not; they are set aside, not deleted.
constexpr const char* kLegacyFolders[] = {"English/Legacy Categories",
                                          "English/Legacy Collections"};

// Guards gDownloadMessage, which is set before a request and read by the progress handler while
// the request runs. DownloadMessage returns a copy, so no reader holds a reference past the lock.
std::mutex gDownloadMessageMutex;
std::string gDownloadMessage;

// The bare name of a record's "file" or a local path: no folder, no extension.
std::string BareName(const std::string& path) {
  // Only the last extension goes: "Set\Song.v2.htm" gives "Song.v2".
  std::string name =
      path.substr(path.find_last_of("\\/") == std::string::npos ? 0 : path.find_last_of("\\/") + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return TrimBlanks(name);
}

std::string Field(const std::string& record, const char* name) {
  return ReadRecordField(record, name);
}

// The check value as decimal text, the form in which it is compared, character by character, with
// a record's "crc" field.
std::string CrcText(const std::string& path) {
  return std::to_string(Crc32Register(ReadDocumentText(path)));
}

// Library documents below folder, as paths relative to it with backslashes (the server's
// form). Links to folders are not followed.
TStringArray LocalDocuments(const std::string& folder) {
  TStringArray list;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    const std::string path = it->path().string();
    // An edited document that lost its library time stamp is left out here. It therefore never
    // enters the unmatched list and cannot be deleted as outdated.
    if (!IsLibraryDocument(path)) continue;
    // Cutting by length gives a path without a leading separator only because folder ends with a
    // slash, which LibraryPlace sees to.
    std::string relative = path.substr(folder.size());
    std::replace(relative.begin(), relative.end(), '/', '\\');
    list.push_back(relative);
  }
  std::sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
    return CompareIgnoringCase(a, b) < 0;
  });
  return list;
}

// Every folder below folder, parents before their children.
TStringArray FoldersBelow(const std::string& folder) {
  TStringArray list;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) list.push_back(it->path().string());
  return list;
}

// A local document that no server record has claimed yet. Entries are erased as records or moves
// claim them; those left at the end are the candidates for deletion.
struct TUnmatched {
  std::string lower;     // compared with the server's names
  std::string relative;  // as on disk
  std::string crc;       // attached by the second pass
};

void DeleteLegacyFiles() {
  const std::string folder = ProgramFolder();
  for (const char* name : {"data/updatelist.lst", "toDownload.txt", "toUpdate.txt", "toDelete.txt"})
    std::remove((folder + name).c_str());
}

void SetAsideLegacyFolders(const std::string& root) {
  // The trailing slashes must go first so that FolderOf gives the parent of the library root and
  // not the root itself; the temp folder then lies beside the library, outside the tree that gets
  // scanned.
  std::string rootFolder = root;
  while (rootFolder.size() > 1 && rootFolder.back() == '/') rootFolder.pop_back();
  const std::string temp = FolderOf(rootFolder) + "data/temp/";
  for (const char* legacy : kLegacyFolders) {
    const std::string from = root + legacy;
    if (!FolderExists(from)) continue;
    MakeFolders(temp);
    std::error_code ec;
    // A failed rename, for instance onto a folder of that name that already has contents, is
    // ignored: the legacy folder stays where it is and the next completed analysis tries again.
    fs::rename(from, temp + FileNameOf(legacy), ec);
  }
}

// A file that WriteWholeFile was still writing when its run was killed: a name with an
// extension, then ".tmp" and the six characters mkstemp chose.
bool IsWriteLeftover(const std::string& name) {
  // Ten is the length of ".tmp" plus six characters. "song.htm.tmpA1b2C3" has 18 characters, so at
  // is 8 and the first dot, at 4, lies before it: a leftover. In "song.tmpA1b2C3" the first dot is
  // the one at 4 itself, so the file is left alone.
  const std::size_t at = name.size() >= 10 ? name.size() - 10 : std::string::npos;
  if (at == std::string::npos || at == 0 || name.compare(at, 4, ".tmp") != 0) return false;
  for (std::size_t i = at + 4; i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return name.find('.') < at;
}

void RemoveWriteLeftovers(const std::string& folder) {
  std::error_code ec;
  // Paths are collected first and removed after the walk, because it is unspecified whether a
  // running directory iterator notices changes to the tree.
  TStringArray leftovers;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && !it->is_symlink(ec) &&
        IsWriteLeftover(it->path().filename().string()))
      leftovers.push_back(it->path().string());
  for (const std::string& path : leftovers) std::remove(path.c_str());
}

// "data/Kept/" beside the library root, where the reader's edited copies go.
std::string KeptFolder(const std::string& root) {
  std::string rootFolder = root;
  while (rootFolder.size() > 1 && rootFolder.back() == '/') rootFolder.pop_back();
  return FolderOf(rootFolder) + "data/Kept/";
}

std::string LocalTimeText(std::time_t when, const char* format) {
  std::tm tm{};
  localtime_r(&when, &tm);
  // The longest text the formats used here produce has 19 characters, well within the buffer. A
  // longer format must still fit, since strftime leaves the contents undefined when it does not.
  char text[64];
  std::strftime(text, sizeof text, format, &tm);
  return text;
}

// Moves the reader's version of a library document below the kept folder, the update's time
// put into its name, and notes it in the folder's log. The kept path, or empty text when the
// document could not be moved (it must then stay where it is).
std::string KeepEditedCopy(const TLibraryPlace& library, const std::string& relative,
                           std::time_t when) {
  std::string slashed = relative;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const std::string from = SafeJoin(library.folder, relative);
  const std::string kept = KeptFolder(library.root);
  std::string name = FileNameOf(slashed);
  const std::size_t dot = name.rfind('.');
  const std::string stamp = " (kept " + LocalTimeText(when, "%Y-%m-%d %H-%M-%S") + ")";
  // The stamp goes before the extension, so "Song.htm" keeps its kind as "Song (kept ...).htm". A
  // name without a dot, or with its only dot in front, gets the stamp at the end.
  name.insert(dot == std::string::npos || dot == 0 ? name.size() : dot, stamp);
  // The record's path was checked on arrival; data/Kept is the program's own folder.
  const std::string to = kept + library.name + "/" + FolderOf(slashed) + name;
  if (from.empty() || !MakeFolders(FolderOf(to))) return {};
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) {
    // Another file system: the copy must be whole before the original goes.
    if (!WriteWholeFile(to, ReadWholeFile(from)) || std::remove(from.c_str()) != 0) return {};
  }
  // One tab-separated line per kept document: time, library, original path, new path. A log that
  // cannot be written does not change the result, because the document has already been moved by
  // then.
  std::ofstream log(kept + "kept.log", std::ios::app | std::ios::binary);
  log << (LocalTimeText(when, "%Y-%m-%d %H:%M:%S") + "\t" + library.name + "\t" + slashed + "\t" +
          to + "\n");
  return to;
}

}  // namespace

void SetDownloadMessage(const std::string& text) {
  std::lock_guard lock(gDownloadMessageMutex);
  gDownloadMessage = text;
}

std::string DownloadMessage() {
  std::lock_guard lock(gDownloadMessageMutex);
  return gDownloadMessage;
}

// Carries over just the three fields named here, so extras such as the "localLen" added during the
// analysis are dropped. The library comes first because ReadQueueEntry insists on that:
// "language=English;file=A\B.htm;crc=7;len=120".
std::string DownloadQueueEntry(const std::string& library, const std::string& record) {
  return "language=" + library + ";file=" + ReadRecordField(record, "file") +
         ";crc=" + ReadRecordField(record, "crc") + ";len=" + ReadRecordField(record, "len");
}

std::optional<TQueueEntry> ReadQueueEntry(const std::string& entry) {
  constexpr std::string_view kLead = "language=";
  if (entry.size() < kLead.size() ||
      !EqualIgnoringCase(std::string_view(entry).substr(0, kLead.size()), kLead))
    return std::nullopt;
  // The first semicolon after the lead ends the library name, and the rest is kept whole as the
  // record: "language=English;file=B.htm;len=5" splits into "English" and "file=B.htm;len=5".
  const std::size_t end = entry.find(';', kLead.size());
  if (end == std::string::npos) return std::nullopt;
  TQueueEntry parsed{entry.substr(kLead.size(), end - kLead.size()), entry.substr(end + 1)};
  if (!IsLibraryName(parsed.library)) return std::nullopt;
  return parsed;
}

TLibraryPlace LibraryPlace(const std::string& root, const std::string& name) {
  TLibraryPlace place;
  // Both root and folder end with a slash, and the rest of the code appends names to them
  // directly.
  place.root = WithTrailingSlash(root);
  place.name = name;
  place.folder = place.root + name + "/";
  return place;
}

// Reads the list that RefreshAvailableLibraries stored and does not contact the server, so the age
// is only as recent as the last refresh. A library that is not listed has age 0.
int64_t ServerLibraryAge(const std::string& name) {
  for (const std::string& record : ReadRegList(std::string(kRegRoot) + "\\Available Libraries"))
    if (EqualIgnoringCase(TrimBlanks(Field(record, "name")), TrimBlanks(name)))
      return TextToIntDef(Field(record, "age"), 0);
  return 0;
}

TRpcProgressEvent LibraryProgressHandler(const TOnlineHost& host) {
  // The handler keeps a reference to host, so host must outlive the client that holds the handler.
  // While the program is closing it returns at once and touches neither the status line nor the
  // message pump.
  return [&host](TlxRPCClient& client) {
    if (host.Closing()) return;
    if (host.Cancelled()) {
      client.Cancel();
      host.Status(host.Tr("Cancelling task."));
    } else {
      std::string text = DownloadMessage();
      if (client.Percent > 0) text += ", " + std::to_string(client.Percent) + "%";
      host.Status(text);
    }
    host.Pump();
  };
}

bool MoveManagedFile(const std::string& from, const std::string& to, const TOnlineHost& host) {
  MakeFolders(FolderOf(to));
  ClearFileAttributes(from);
  ClearFileAttributes(to);
  if (!FileExists(from)) {
    host.Warning(host.Tr("File not found: ") + from);
    return false;
  }
  // Read now because the source is gone by the time the copy gets its stamp.
  const uint32_t stamp = FileDosDateTime(from);
  // The source goes only once its copy is safely written.
  if (!WriteWholeFile(to, ReadWholeFile(from))) return false;
  std::remove(from.c_str());
  SetFileDosDateTime(to, stamp);
  // The kind is judged by the target path, since a move may also change the extension; the copied
  // bytes are brought into the form that the new name calls for.
  if (IsScrambledKind(to))
    ScrambleFileInPlace(to);
  else
    UnscrambleFileInPlace(to);
  // Comes after the scrambling, because rewriting the file would change its modification time
  // again.
  SetLibraryTimeStamp(to);
  return true;
}

bool PatchLibraryFile(const std::string& path, const std::string& diffSet,
                      const std::string& libraryRoot, const TOnlineHost& host) {
  if (TrimBlanks(diffSet).empty()) return false;
  // The patch is applied in memory and the file is written only if it fits, so a refused diff set
  // leaves the document as it was and the caller can fetch it whole. If the run is killed between
  // the write and the later steps, the next analysis finds the text equal to the server's and
  // completes the scrambling, stamp and pictures.
  std::string text = ReadDocumentText(path);
  if (!ApplyDiffSet(text, diffSet)) return false;
  ClearFileAttributes(path);
  if (!WriteWholeFile(path, text)) return false;
  if (IsScrambledKind(path)) ScrambleFileInPlace(path);
  SetLibraryTimeStamp(path);
  if (IsOwnHtmlDocument(path)) FetchDocumentImages(path, libraryRoot, host);
  return true;
}

// Asks for diff sets in batches, with i as the next record without an answer. The server may
// answer fewer items than were asked; i moves on only by the answers received, so the rest go into
// the next request. Answers carry no names and are matched to records by position alone. Records
// not reached when the loop breaks off are neither patched nor put in newList.
int UpdateChangedFiles(const TOnlineHost& host, const TLibraryPlace& library,
                       const TStringArray& changed, TStringArray& newList, int64_t* patchBytes) {
  int patched = 0;
  std::size_t i = 0;
  while (i < changed.size()) {
    std::string items;
    std::size_t inRequest = 0;
    for (std::size_t k = i; k < changed.size(); ++k) {
      const std::string file = Field(changed[k], "file");
      const std::string path = SafeJoin(library.folder, file);
      // The check value is that of the text on disk, not the one in the server's record. The "b"
      // is added here so that the length test below counts it, and the last one is trimmed after
      // the loop.
      const std::string item = DiffSetItem(file, Crc32Register(ReadDocumentText(path))) + "b";
      // Keeps a request to 999 characters: with 980 collected, an item of 19 still fits and one of
      // 20 waits for the next round.
      if (items.size() + item.size() > 999) break;
      items += item;
      ++inRequest;
    }
    while (!items.empty() && items.back() == 'b') items.pop_back();
    if (TrimBlanks(items).empty()) break;

    auto client = NewLibrarianClient(LibraryProgressHandler(host), host.StopToken());
    SetDownloadMessage(" Downloading update package (" + std::to_string(i + 1) + "-" +
                       std::to_string(i + 50) + ") ");
    std::string answer;
    // The second call runs only if the first failed. A stop also ends in this branch, but without
    // the warning.
    if (!client->RequestDiffSets(library.name, items, kDiffSetMaxSize, answer) &&
        !client->RequestDiffSets(library.name, items, kDiffSetMaxSize, answer)) {
      if (!host.Stopped()) host.Warning(host.Tr("RPC Error, shorten string!"));
      break;
    }
    if (host.Stopped()) break;
    host.Pump();
    TStringArray records = SplitDiffSetAnswer(answer);
    // More answers than questions would patch documents nobody asked about.
    if (records.size() > inRequest) records.resize(inRequest);
    // Without an answer i would not move, and the same request would be sent again without end.
    if (records.empty()) break;
    for (const std::string& diffSet : records) {
      // In range because there are no more answers than items asked for, and those were taken from
      // changed starting at i.
      const std::string& record = changed[i];
      const std::string path = SafeJoin(library.folder, Field(record, "file"));
      host.Status(host.Tr("Attempting to update") + " (" + std::to_string(i + 1) + "/" +
                  std::to_string(changed.size()) + ") --  <i>\"" + BareName(path) + "\"</i>");
      if (!path.empty() && PatchLibraryFile(path, diffSet, library.root, host)) {
        ++patched;
        if (patchBytes) *patchBytes += static_cast<int64_t>(diffSet.size());
      } else {
        newList.push_back(record);
      }
      ++i;
    }
  }
  return patched;
}

TLibraryUpdateResult LibraryUpdate(const TOnlineHost& host, const TLibraryPlace& library) {
  TLibraryUpdateResult result;
  if (host.Closing() || !IsLibraryName(library.name)) return result;
  // Bound to a name so that the run object lives until the function returns, through the downloads
  // at the end as well.
  const TOnlineStops::TRun run = host.StartWork();
  DeleteLegacyFiles();
  // Dropping the queue of an earlier run loses nothing for this library: a document still missing
  // on disk is found as new again below.
  DeleteRegKeyTree(kRegDownloadList);
  host.Timer(false);
  const std::string& folder = library.folder;

  TStringArray serverList;
  TStringArray changed;
  TStringArray newList;
  auto stopped = [&] { return host.Stopped(); };

  // Everything after the file list ends here, however it ends.
  auto finish = [&] {
    // Undoes the Timer(false) above, so each return after that point has to call finish first.
    host.Timer(true);
    if (host.refreshResults) host.refreshResults();
    // Makes the local age equal to the server's, which silences LibraryUpdateReminder until the
    // server's age rises: local 5 against server 7 prompts, 7 against 7 does not. A cancelled run
    // keeps the old age, so the reminder can come back.
    if (!host.Cancelled())
      WriteRegInteger(kRegRoot, library.name + " Library Age", ServerLibraryAge(library.name));
  };

  host.Status(host.Tr("Fetching online library list..."));
  TStringArray fetched;
  // An empty list is treated like a failed call. If it went on, each local document would be
  // without a record and would count as outdated.
  if (!FetchLibraryFileList(library.name, kLibraryFileMask, fetched, host.StopToken()) ||
      fetched.empty()) {
    // A stop is no failure of the connection.
    if (!host.Stopped()) ShowCommunicationFailure(host);
    finish();
    return result;
  }
  result.reached = true;
  // A record whose path would leave the library is skipped, whatever else it says.
  for (const std::string& record : fetched)
    if (!SafeJoin(folder, Field(record, "file")).empty()) serverList.push_back(record);

  host.Status(host.Tr("Gathering data from local files..."));
  RemoveWriteLeftovers(folder);
  const TStringArray local = LocalDocuments(folder);
  for (const std::string& relative : local) {
    const std::string path = SafeJoin(folder, relative);
    // Puts the local documents of a scrambled kind into that form before anything is compared. The
    // analysis does the same again for documents that match, so the call has to tolerate a file
    // that is already scrambled.
    if (!path.empty() && IsScrambledKind(path)) ScrambleFileInPlace(path);
  }
  std::vector<TUnmatched> unmatched;
  for (const std::string& relative : local)
    unmatched.push_back({AsciiLower(relative), relative, {}});

  // Analysis.
  for (std::size_t n = 0; n < serverList.size(); ++n) {
    if (stopped()) {
      finish();
      return result;
    }
    const std::string& record = serverList[n];
    const int percent = static_cast<int>(std::lround(n * 100.0 / serverList.size()));
    host.Status(host.Tr("Analyzing your library") + ", " + std::to_string(percent) + "%");
    const std::string file = Field(record, "file");
    const std::string lower = AsciiLower(file);
    for (auto it = unmatched.begin(); it != unmatched.end(); ++it) {
      if (it->lower == lower) {
        // The erase invalidates the iterator, so the loop must end here. Names are compared in
        // lower case, so a difference in letter case alone does not make a document unmatched.
        unmatched.erase(it);
        break;
      }
    }
    const std::string path = SafeJoin(folder, file);
    // The cheap tests come first: a missing file is new, another length means changed, and only at
    // equal length is the whole text read for its check value. A missing or unreadable "len"
    // becomes -1, which matches no real size, so the record counts as changed.
    if (!FileExists(path)) {
      newList.push_back(record);
    } else if (const int64_t size = DocumentTextSize(path);
               TextToIntDef(Field(record, "len"), -1) != size) {
      changed.push_back(record + ";localLen=" + std::to_string(size));
    } else if (Field(record, "crc") != CrcText(path)) {
      changed.push_back(record);  // a change that kept the length
    } else {
      // The server's text, but maybe left half done by a killed run: no trailer, no time
      // stamp, or pictures not yet fetched.
      if (IsScrambledKind(path)) ScrambleFileInPlace(path);
      // Length and check value agree with the server's, so the text counts as unedited and the
      // stamp hides no work of the reader.
      if (!IsLibraryDocument(path)) SetLibraryTimeStamp(path);
      if (IsOwnHtmlDocument(path)) FetchDocumentImages(path, library.root, host);
    }
    host.Pump();
  }
  host.Status(host.Tr("Analyzing your library") + ", 100% ");
  host.Pump();

  // Two passes for documents that were moved or renamed here: first by name, then by
  // size and check value.
  for (int pass = 1; pass <= 2; ++pass) {
    const std::string status =
        pass == 1 ? "Checking if a file has been moved but not renamed"
                  : "Checking if a file has been moved or renamed but not modified";
    // Worked out once per document, and only for those the first pass left over, because the inner
    // loop compares the value with each new record.
    if (pass == 2)
      for (TUnmatched& x : unmatched) x.crc = CrcText(SafeJoin(folder, x.relative));
    const std::size_t total = unmatched.size();
    // Runs backwards so that erasing entry i does not shift the entries still to be visited; the
    // inner loop over newList does the same.
    for (std::size_t i = total; i-- > 0;) {
      if (stopped()) {
        finish();
        return result;
      }
      host.Status(status + ", " + std::to_string(total - i) + " of " + std::to_string(total));
      host.Pump();
      if (i >= unmatched.size()) continue;
      const TUnmatched x = unmatched[i];
      const std::string xPath = SafeJoin(folder, x.relative);
      for (std::size_t r = newList.size(); r-- > 0;) {
        const std::string& record = newList[r];
        bool match;
        if (pass == 1) {
          match = EqualIgnoringCase(BareName(Field(record, "file")), BareName(x.relative));
        } else {
          match = TextToIntDef(Field(record, "len"), -1) == DocumentTextSize(xPath) &&
                  Field(record, "crc") == x.crc;
        }
        if (!match) continue;
        // A document with the same name but another text is moved and then patched as well. The
        // check value must be read before the move takes xPath away, and the record copied before
        // the erase below ends the reference to it.
        if (pass == 1 && Field(record, "crc") != CrcText(xPath)) changed.push_back(record);
        if (MoveManagedFile(xPath, SafeJoin(folder, Field(record, "file")), host)) ++result.moved;
        newList.erase(newList.begin() + static_cast<std::ptrdiff_t>(r));
        unmatched.erase(unmatched.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }

  // A changed document without the library time stamp was edited here: the reader's version
  // is set aside before the server's replaces it, and the server's is then fetched whole.
  const std::time_t now = std::time(nullptr);
  // Returning true takes the record out of changed. What stays in the list still has its library
  // stamp and is patched in place; a kept document has left its path, so there is no text to patch
  // and its record goes to newList.
  std::erase_if(changed, [&](const std::string& record) {
    const std::string file = Field(record, "file");
    if (IsLibraryDocument(SafeJoin(folder, file))) return false;
    const std::string kept = KeepEditedCopy(library, file, now);
    if (kept.empty()) return true;  // neither kept nor replaced
    result.kept.push_back(kept);
    host.Status(host.Tr("Kept your edited copy of") + " <i>\"" + BareName(file) + "\"</i>");
    newList.push_back(record);
    return true;
  });

  // Has to run before newList is reported and queued, because records whose patch fails are added
  // to it here.
  const int count = UpdateChangedFiles(host, library, changed, newList, &result.patchBytes);
  result.patched = count;
  if (count >= 1) host.Status(host.TrCounts("Updated [x] [document]", {{'x', count}}));

  // Outdated documents: local library documents of the listed kinds the server dropped.
  const std::string mask = kLibraryFileMask;
  // The server was asked for the kinds in the mask only, so a missing record says nothing about a
  // document of another kind; such documents are taken off the deletion list.
  std::erase_if(unmatched, [&](const TUnmatched& x) {
    const std::string extension = FileExtension(x.relative);
    return extension.empty() || mask.find(extension) == std::string::npos;
  });
  // Up to 49 outdated documents are deleted without a question; from 50 on the user decides, since
  // so many may point to something other than ordinary changes on the server.
  bool remove = !unmatched.empty();
  if (unmatched.size() >= 50)
    remove = host.Ask(host.TrCounts("[x] [document] seem to be outdated. Delete these now?",
                                    {{'x', static_cast<int64_t>(unmatched.size())}}));
  // True only when the question was asked and answered with no.
  result.deleteDeclined = !unmatched.empty() && !remove;
  if (remove) {
    for (const TUnmatched& x : unmatched) {
      const std::string path = SafeJoin(folder, x.relative);
      if (path.empty()) continue;
      ClearFileAttributes(path);
      if (std::remove(path.c_str()) == 0) ++result.deleted;
    }
  }

  // Empty folders, children before their parents.
  const TStringArray folders = FoldersBelow(folder);
  // FoldersBelow lists parents first, so walking backwards empties from the inside: with A holding
  // only an empty A/B, A/B goes first and A can then go too.
  for (std::size_t i = folders.size(); i-- > 0;) {
    if (stopped()) {
      finish();
      return result;
    }
    host.Pump();
    if (!TreeHasExtension(folders[i], mask)) {
      std::error_code ec;
      fs::remove(folders[i], ec);  // only an empty folder goes
    }
  }

  if (!newList.empty()) {
    std::string lead = " ";
    if (count > 0) lead += host.TrCounts("[x] [document] updated.", {{'x', count}}) + " ";
    host.Status(lead + host.TrCounts("Found [x] new [document] online.",
                                     {{'x', static_cast<int64_t>(newList.size())}}));
  } else if (count > 0) {
    host.Information(
        host.TrCounts("[x] [document] updated. Your library is now up-to-date.", {{'x', count}}));
  } else {
    const std::string text = host.Tr("Your library appears up-to-date.");
    host.Status(text);
    host.Information(text);
  }

  if (!result.kept.empty()) {
    std::string list;
    for (const std::string& kept : result.kept) list += "\n" + kept;
    host.Information(host.Tr("Kept your edited copy of") + list);
  }

  SetAsideLegacyFolders(library.root);

  for (std::string& record : newList) record = DownloadQueueEntry(library.name, record);
  result.queued = static_cast<int>(newList.size());
  // The old queue was deleted at the start, so with nothing new the key simply stays absent.
  if (!newList.empty()) WriteRegList(kRegDownloadList, newList);
  // Called before the downloads, so cancelling them no longer holds back the library age.
  finish();
  result.completed = true;
  result.queueRan = DownloadNewDocuments(host, library.root, &result.queue);
  return result;
}

// The tests run from cheap to costly: stored ages, then the date of the last reminder, and only
// then the server probe. Returns true once the question has been put, whatever the answer.
bool LibraryUpdateReminder(const TOnlineHost& host, const TLibraryPlace& library) {
  if (host.Closing() || host.Searching()) return false;
  const int64_t serverAge = ServerLibraryAge(library.name);
  const int64_t localAge = ReadRegInteger(kRegRoot, library.name + " Library Age", 0);
  if (localAge >= serverAge) return false;
  const std::string reminder = library.name + " Library Update Reminder";
  const double last = ReadRegDate(kRegRoot, reminder, 0);
  // Counts whole days: 1.9 days since the last reminder floor to 1 and stay quiet, 2.0 pass. With
  // no date stored, last is 0 and the test passes.
  if (std::floor(NowAsDateTime() - last) < 2) return false;
  if (!IsServerReachable(false, host.StopToken())) return false;
  // Written before the question, so that a refusal also gives two days of quiet.
  WriteRegDate(kRegRoot, reminder, NowAsDateTime());
  if (host.Ask(host.Tr(
          "A library update may be available, would you like [veltra] to update its library now?")))
    LibraryUpdate(host, library);
  return true;
}
