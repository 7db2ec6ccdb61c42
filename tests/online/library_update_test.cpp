// The library update and the download queue against veltra-librarian on the loopback.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "common/files.h"
#include "common/version.h"
#include "gdiff_encoder.h"
#include "librarian_child.h"
#include "loopback.h"
#include "test_env.h"
#include "veltra/documents/document_files.h"
#include "veltra/online/app_update.h"
#include "veltra/online/librarian_client.h"
#include "veltra/online/library_update.h"
#include "veltra/online/rpc_codec.h"
#include "veltra/online/web_downloads.h"
#include "veltra/settings/settings_store.h"

namespace {

// A host that records what the user would see and answers questions as told.
struct TRecordingHost {
  TOnlineStops stops;
  std::atomic<bool> closing{false};
  TStringArray status;
  TStringArray warnings;
  TStringArray information;
  TStringArray questions;
  bool answer = false;
  std::function<void(const std::string&)> onStatus;
  TOnlineHost host;

  // The callbacks capture this and the host points at the recorder's own stops and closing, so a
  // recorder has to stay where it was built: a copy or a move would leave its host writing into
  // the old object.
  TRecordingHost() {
    host.showStatus = [this](const std::string& text) {
      status.push_back(text);
      // The text is recorded before the hook runs, and the hook runs inside the caller's
      // showStatus call. A test can therefore stop the work at an exact message and still find
      // that message in status.
      if (onStatus) onStatus(text);
    };
    host.showWarning = [this](const std::string& text) { warnings.push_back(text); };
    host.showInformation = [this](const std::string& text) { information.push_back(text); };
    host.askYesNo = [this](const std::string& text) {
      questions.push_back(text);
      return answer;
    };
    host.stops = &stops;
    host.closing = &closing;
  }
  // Matches a part of a message and looks through the whole history, so a test need not know the
  // surrounding markup or when the message came.
  bool Saw(const std::string& part) const {
    for (const std::string& text : status)
      if (text.find(part) != std::string::npos) return true;
    return false;
  }
};

// The same base and count give the same bytes, so a test can rebuild the expected text instead of
// keeping it. The line numbers keep the lines of one text distinct.
std::string Doc(const std::string& base, int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i)
    text += base + " line " + std::to_string(i) + " of a book that is long enough to patch.\n";
  return text;
}

// Stamps the file after writing it, because the time stamp marks it as a library document and a
// later write would lose that mark. A file made with MakeFile alone counts as the reader's own.
std::string LibraryDoc(const std::string& path, const std::string& text) {
  MakeFile(path, text);
  SetLibraryTimeStamp(path);
  return path;
}

const std::string kList = kRegDownloadList;

}  // namespace

class LibraryUpdateTest : public ::testing::Test {
 protected:
  // The registry outlives a single test, so the queue, the list of available libraries and the
  // stored age are cleared here. Tests that depend on other values, such as the last reminder, set
  // or delete those themselves.
  void SetUp() override {
    DeleteRegKeyTree(kRegDownloads);
    DeleteRegKeyTree(std::string(kRegRoot) + "\\Available Libraries");
    DeleteRegValue(kRegRoot, "English Library Age");
  }
  // The environment belongs to the whole process. Left set, the variable would point the next test
  // at a server that is gone.
  void TearDown() override { unsetenv("VELTRA_SERVER_URL"); }
  TTempDir server;
  TTempDir program;
  // The library root lies one level below the program folder, so a path that climbs two levels out
  // of a language folder would still land in a temporary folder where a test can look for it. It
  // is built from program and so must be declared after it.
  std::string root = program / "Library/";
};

// Gives the update one document for each outcome at once: changed, unchanged, renamed, moved, new,
// dropped and the reader's own. The counts below add up only if each is sorted into its proper
// class.
TEST_F(LibraryUpdateTest, BringsTheLibraryLevelWithTheServer) {
  const std::string changedV1 = Doc("changed", 400);
  std::string changedV2 = changedV1;
  // One sentence in the middle leaves nearly all of the 400 lines as they were, so a patch is far
  // smaller than the document.
  changedV2.insert(changedV2.size() / 2, "A sentence the publisher corrected.\n");
  const std::string same = Doc("same", 50);
  const std::string renamed = Doc("renamed", 60);
  const std::string moved = Doc("moved", 70);
  const std::string fresh = Doc("new", 30);

  MakeFile(server / "English/Authors/Changed.txt", changedV1);
  // The snapshot must be taken while the server folder still holds the first version. After the
  // next line overwrites it, the server would have no old text to make a patch from.
  ASSERT_EQ(SnapshotLibrary(server.path()), 0);
  MakeFile(server / "English/Authors/Changed.txt", changedV2);
  MakeFile(server / "English/Authors/Same.txt", same);
  MakeFile(server / "English/Authors/Renamed.txt", renamed);
  MakeFile(server / "English/Other/Moved.txt", moved);
  MakeFile(server / "English/Authors/New.txt", fresh);
  MakeFile(server / "English/library.ini", "age=3\n");

  const std::string lib = root + "English/";
  LibraryDoc(lib + "Authors/Changed.txt", changedV1);
  LibraryDoc(lib + "Authors/Same.txt", same);
  LibraryDoc(lib + "Authors/Renamed by me.txt", renamed);               // same folder, other name
  LibraryDoc(lib + "Elsewhere/Moved.txt", moved + "a local change\n");  // other folder
  LibraryDoc(lib + "Authors/Dropped.txt", "the server no longer has this");
  LibraryDoc(lib + "Gone/Old.txt", "a whole folder the server dropped");
  const std::string mine = MakeFile(lib + "Authors/My notes.txt", "the reader's own notes");

  WriteRegString(kRegRoot, "Scramble Key", "cedar");
  // The child gets the same key as the registry value set just before. The two must agree, since
  // requests are encoded with the key on one side and decoded with it on the other.
  TLibrarianProcess child(server.path(), "cedar");
  ASSERT_FALSE(child.url().empty());
  setenv("VELTRA_SERVER_URL", child.url().c_str(), 1);
  ASSERT_TRUE(RefreshAvailableLibraries(true, [](bool) { return true; }));

  TRecordingHost recorder;
  const TLibraryUpdateResult result = LibraryUpdate(recorder.host, LibraryPlace(root, "English"));
  EXPECT_TRUE(result.completed);
  // Renamed by me.txt goes back to its server name and Elsewhere/Moved.txt goes to Other. The
  // second counts as moved although its text must be fetched as well.
  EXPECT_EQ(result.moved, 2);
  // Changed.txt arrives as a patch; the moved copy's local text is one the server never saw,
  // so it has no patch and is fetched whole with the new document.
  EXPECT_EQ(result.patched, 1);
  EXPECT_GT(result.patchBytes, 0);
  // The new text has 22726 bytes, so the patch must stay under 2272. A whole document sent in
  // place of a patch would fail here.
  EXPECT_LT(result.patchBytes, static_cast<int64_t>(changedV2.size() / 10));
  EXPECT_EQ(result.queued, 2);
  // Dropped.txt and Gone/Old.txt. The old places of the two moved documents are empty afterwards
  // but do not count as deletions.
  EXPECT_EQ(result.deleted, 2);
  // Two deletions are far below the fifty from which the update asks first.
  EXPECT_TRUE(recorder.questions.empty());
  // The text after the check is built only when the check fails, so the first warning is not read
  // from an empty list.
  EXPECT_TRUE(recorder.warnings.empty()) << recorder.warnings[0];

  const std::pair<const char*, std::string> expected[] = {{"Authors/Changed.txt", changedV2},
                                                          {"Authors/Same.txt", same},
                                                          {"Authors/Renamed.txt", renamed},
                                                          {"Other/Moved.txt", moved},
                                                          {"Authors/New.txt", fresh}};
  for (const auto& [path, text] : expected) {
    EXPECT_EQ(ReadWholeFile(lib + path), text) << path;
    EXPECT_TRUE(IsLibraryDocument(lib + path)) << path;
  }
  for (const char* gone :
       {"Authors/Renamed by me.txt", "Elsewhere/Moved.txt", "Authors/Dropped.txt", "Gone/Old.txt"})
    EXPECT_FALSE(FileExists(lib + gone)) << gone;
  EXPECT_FALSE(FolderExists(lib + "Gone")) << "empty folders go";
  EXPECT_FALSE(FolderExists(lib + "Elsewhere"));
  EXPECT_EQ(ReadWholeFile(mine), "the reader's own notes");
  EXPECT_FALSE(IsLibraryDocument(mine));
  EXPECT_FALSE(RegKeyExists(kRegDownloads)) << "the queue emptied";
  // The default of -1 tells a missing value from a stored age. The 3 comes from the server's
  // library.ini.
  EXPECT_EQ(ReadRegInteger(kRegRoot, "English Library Age", -1), 3);
  EXPECT_TRUE(recorder.Saw("1 document updated. Found 2 new documents online."));
  EXPECT_TRUE(recorder.Saw("Completed download of 2 new documents."));

  // A second run finds nothing to do and says so twice.
  TRecordingHost again;
  // Runs against the same server and registry but with a fresh recorder, since the first one still
  // holds the messages of the first run.
  const TLibraryUpdateResult second = LibraryUpdate(again.host, LibraryPlace(root, "English"));
  EXPECT_TRUE(second.completed);
  EXPECT_EQ(second.patched + second.moved + second.deleted + second.queued, 0);
  EXPECT_TRUE(again.Saw("Your library appears up-to-date."));
  // Compares the whole list, so a second message box would fail the test as well as a missing one.
  EXPECT_EQ(again.information, TStringArray{"Your library appears up-to-date."});
  // The fixture does not clear this value, and tests that set no key of their own would otherwise
  // send requests their servers cannot decode.
  DeleteRegValue(kRegRoot, "Scramble Key");
}

TEST_F(LibraryUpdateTest, StopDuringAnalysisLeavesNoListAndKeepsTheAge) {
  for (int i = 0; i < 20; ++i)
    MakeFile(server / ("English/Books/Book " + std::to_string(i) + ".txt"), Doc("b", 3));
  MakeFile(server / "English/library.ini", "age=7\n");
  TLoopbackLibrarian librarian(server.path());
  ASSERT_TRUE(librarian.started);
  setenv("VELTRA_SERVER_URL", librarian.server->BaseUrl().c_str(), 1);
  ASSERT_TRUE(RefreshAvailableLibraries(true, [](bool) { return true; }));
  // An age below the server's 7, so that a stopped update which stored the new age would show.
  WriteRegInteger(kRegRoot, "English Library Age", 2);
  MakeFolders(root + "English");

  TRecordingHost recorder;
  // The hook is called from within LibraryUpdate, so the stop arrives exactly at the halfway
  // message and does not depend on timing. Twenty documents give the analysis enough steps to
  // report 50%.
  recorder.onStatus = [&](const std::string& text) {
    if (text.find("Analyzing your library, 50%") != std::string::npos) recorder.stops.RequestStop();
  };
  const TLibraryUpdateResult result = LibraryUpdate(recorder.host, LibraryPlace(root, "English"));
  EXPECT_FALSE(result.completed);
  EXPECT_FALSE(recorder.Saw("Analyzing your library, 100%"));
  // A list from half an analysis must not stay behind, or the next download would work from it.
  EXPECT_EQ(CountRegValues(kList), 0);
  // Had the age moved on to 7, the library would count as level with the server although no
  // document had arrived, and the reminder would stay silent.
  EXPECT_EQ(ReadRegInteger(kRegRoot, "English Library Age", -1), 2);
  EXPECT_TRUE(SubFolders(root + "English").empty());
  // The request stopped that update only: the next one runs to its end.
  recorder.onStatus = nullptr;
  // The same recorder is used on purpose: its stops object has already taken a request, and that
  // request must not end a later update.
  EXPECT_TRUE(LibraryUpdate(recorder.host, LibraryPlace(root, "English")).completed);
  EXPECT_EQ(ReadRegInteger(kRegRoot, "English Library Age", -1), 7);
}

// Checks both sides of the limit: 49 outdated documents go without a question, 50 are deleted only
// after a yes.
TEST_F(LibraryUpdateTest, FiftyOutdatedDocumentsNeedAYes) {
  MakeFile(server / "English/Kept.txt", "kept");
  TLoopbackLibrarian librarian(server.path());
  ASSERT_TRUE(librarian.started);
  setenv("VELTRA_SERVER_URL", librarian.server->BaseUrl().c_str(), 1);
  // This document is the same on both sides, so the only outdated ones are those the loop puts in
  // Old.
  LibraryDoc(root + "English/Kept.txt", "kept");
  // The order matters. The 49 are deleted, so the next round starts from an empty Old folder. With
  // 50 first, the refused files would stay and the round of 49 would find 50 again.
  for (int count : {49, 50}) {
    for (int i = 0; i < count; ++i)
      LibraryDoc(root + "English/Old/" + std::to_string(i) + ".txt", "old");
    TRecordingHost recorder;
    recorder.answer = false;
    const TLibraryUpdateResult result = LibraryUpdate(recorder.host, LibraryPlace(root, "English"));
    if (count == 49) {
      EXPECT_TRUE(recorder.questions.empty());
      EXPECT_EQ(result.deleted, 49);
    } else {
      EXPECT_EQ(recorder.questions,
                TStringArray{"50 documents seem to be outdated. Delete these now?"});
      EXPECT_EQ(result.deleted, 0);
      // A no must leave the documents on disk as well as report none deleted.
      EXPECT_EQ(FilesByExtension(root + "English/Old", "").size(), 50u);
    }
  }
}

namespace {

// A library server whose answers the test writes: answer(request) gives the payload.
class TScriptedServer {
 public:
  using TAnswer = std::function<std::string(const TRpcRequest&)>;
  // Binds the port first, then listens on a second thread, and returns only once the server is
  // running, so a test can use Url() at once. The answer function is called from the server's
  // threads and not from the test's, so state it shares with the test needs a lock.
  explicit TScriptedServer(TAnswer answer) : answer_(std::move(answer)) {
    svr_.Get("/products/veltra/Veltra_Librarian.exe", [this](const httplib::Request& req,
                                                             httplib::Response& res) {
      // Decoding may fail, for instance when the key differs. Such a request gets the plain answer
      // 1 and does not reach the test's function.
      const auto request = DecodeRpcRequest(req.get_param_value("data"), "quill");
      res.set_content(FrameRpcAnswer(request ? answer_(*request) : std::string("1")), "text/plain");
    });
    // Any free port is taken, so tests running side by side do not collide. The number is known
    // before the thread starts.
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TScriptedServer() {
    // Stop must come before join: listen_after_bind returns only when the server is stopped, and
    // join would otherwise wait forever.
    svr_.stop();
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  TAnswer answer_;
  httplib::Server svr_;
  std::thread thread_;
  int port_ = 0;
};

// A server that lists paths leading out of the library and delivers anything asked for.
TScriptedServer::TAnswer HostileAnswers(TStringArray records) {
  // The records are captured by value because the returned function outlives this call and its
  // parameter.
  return [records](const TRpcRequest& request) {
    if (request.operation == "FetchFileList") {
      std::string payload;
      for (const std::string& r : records) payload += r + "\r\n";
      return payload;
    }
    if (request.operation == "FetchDocumentText") return std::string("WRITTEN BY THE SERVER");
    return std::string("1");
  };
}

}  // namespace

TEST_F(LibraryUpdateTest, HostileRecordsWriteNothingOutside) {
  // The checksum and the length of 21 are the true ones for the text the server delivers, so a
  // record cannot be turned down for its content. What keeps a file from being written is its path
  // alone.
  const std::string crc = std::to_string(Crc32Register("WRITTEN BY THE SERVER"));
  const std::string tail = ";crc=" + crc + ";len=21";
  // Besides paths that climb out: records whose own "language" field names another library
  // or the library root, and a name that would paint the reader's terminal.
  TScriptedServer hostile(
      HostileAnswers({"file=..\\..\\evil.txt" + tail, "file=..\\Other\\evil.txt" + tail,
                      "file=/tmp/evil.txt" + tail, "file=C:\\evil.txt" + tail,
                      "file=mynotes.txt;language=French" + tail, "file=evil.run;language=." + tail,
                      "file=ctl\x1b[31mred\x07\x08.txt" + tail, "file=Fine\\Good.txt" + tail}));
  setenv("VELTRA_SERVER_URL", hostile.Url().c_str(), 1);
  MakeFolders(root + "English");
  // The neighbouring folder exists, so a missing folder cannot be the reason why nothing is
  // written there.
  MakeFolders(root + "Other");
  // A file of the same name as in the record with language=French. If that field chose the
  // library, these notes would be overwritten.
  MakeFile(root + "French/mynotes.txt", "the reader's own notes");

  TRecordingHost recorder;
  const TLibraryUpdateResult result = LibraryUpdate(recorder.host, LibraryPlace(root, "English"));
  EXPECT_TRUE(result.completed);
  // Fine\Good.txt, mynotes.txt and evil.run. The four records with climbing or absolute paths and
  // the one with control characters are left out before the queue is written.
  EXPECT_EQ(result.queued, 3);
  // The backslash in the record becomes a folder on disk.
  EXPECT_EQ(ReadWholeFile(root + "English/Fine/Good.txt"), "WRITTEN BY THE SERVER");
  // Where ..\..\evil.txt would end up: from Library/English one step up is Library, two steps up
  // is the program folder.
  EXPECT_FALSE(FileExists(program / "evil.txt"));
  EXPECT_FALSE(FileExists(root + "evil.txt"));
  EXPECT_FALSE(FileExists(root + "Other/evil.txt"));
  EXPECT_EQ(ReadWholeFile(root + "French/mynotes.txt"), "the reader's own notes");
  EXPECT_FALSE(FileExists(root + "evil.run"));
  // Both land in the library being updated, where nothing is run.
  EXPECT_TRUE(FileExists(root + "English/mynotes.txt"));
  EXPECT_TRUE(FileExists(root + "English/evil.run"));
  // Only files directly in English are counted, so Good.txt in its subfolder is not among the two.
  EXPECT_EQ(FilesByExtension(root + "English/", "").size(), 2u)
      << "a name with control characters was written";

  // Queue entries that name another place fare no better, nor entries in the form that
  // let a record's own field choose the library.
  WriteRegList(kList,
               {"language=..;file=evil.txt;crc=1", "language=English;file=..\\evil.txt;crc=1",
                "language=English/../..;file=x.txt;crc=1", "language=.;file=y.txt;crc=1",
                "file=z.txt;language=English;crc=1", "language=English;file=ctl\x1b[31m.txt;crc=1",
                "language=English;file=Fine\\Two.txt;crc=1"});
  TDownloadQueueResult queue;
  EXPECT_TRUE(DownloadNewDocuments(recorder.host, root, &queue));
  // Of the seven entries only Fine\Two.txt is fetched. The queue is checked again here because its
  // entries come from the registry and need not have passed the analysis of an update.
  EXPECT_EQ(queue.fetched, 1);
  // This entry names a proper library and a harmless file, but has file before language. The
  // library must stand first, where a field inside a record cannot take its place.
  EXPECT_FALSE(FileExists(root + "English/z.txt"));
  EXPECT_FALSE(FileExists(root + "y.txt"));
  EXPECT_TRUE(FileExists(root + "English/Fine/Two.txt"));
  EXPECT_FALSE(FileExists(program / "evil.txt"));
  EXPECT_FALSE(FileExists(root + "evil.txt"));
  // Refused entries leave the queue too, so they do not come up again at the next download.
  EXPECT_FALSE(RegKeyExists(kRegDownloads));
}

TEST_F(LibraryUpdateTest, QueueCleansCountsAndResumes) {
  for (const char* name : {"A", "B", "C", "D", "E"})
    MakeFile(server / ("English/" + std::string(name) + ".txt"), std::string("text of ") + name);
  TLoopbackLibrarian librarian(server.path());
  ASSERT_TRUE(librarian.started);
  setenv("VELTRA_SERVER_URL", librarian.server->BaseUrl().c_str(), 1);
  const std::string lib = root + "English/";
  // Builds an entry that matches the server's file exactly, for example length 9 for "text of A".
  // The same string later serves to look for the entry in what is left of the queue, so its form
  // must be the one the queue keeps.
  auto entry = [](const char* name) {
    const std::string text = std::string("text of ") + name;
    return "language=English;file=" + std::string(name) +
           ".txt;crc=" + std::to_string(Crc32Register(text)) +
           ";len=" + std::to_string(text.size());
  };

  // Duplicates are fetched once; an entry already current is dropped without a request,
  // except the first after sorting, which is always fetched.
  LibraryDoc(lib + "A.txt", "text of A");
  LibraryDoc(lib + "C.txt", "text of C");
  // Sorted and without the duplicate this is A, B, C. C is current and dropped, A is current but
  // fetched as the first, and B is missing, which makes two downloads.
  WriteRegList(kList, {entry("C"), entry("B"), entry("A"), entry("B")});
  TRecordingHost recorder;
  TStringArray messages;
  // Reads the download message at each status call and keeps it only when it differs from the last
  // one, so repeated calls for one document count once.
  recorder.onStatus = [&](const std::string&) {
    const std::string message = DownloadMessage();
    if (messages.empty() || messages.back() != message) messages.push_back(message);
  };
  TDownloadQueueResult result;
  ASSERT_TRUE(DownloadNewDocuments(recorder.host, root, &result));
  EXPECT_EQ(result.fetched, 2);
  // The queue is worked from its end, so B comes before A. The total of 2 already leaves out the
  // dropped C.
  EXPECT_EQ(messages, (TStringArray{" Downloading 1 of 2  <i>\"B\"</i>",
                                    " Downloading 2 of 2  <i>\"A\"</i>"}));
  EXPECT_FALSE(RegKeyExists(kRegDownloads));
  EXPECT_FALSE(DownloadNewDocuments(recorder.host, root, &result)) << "nothing to do";

  // Stopped while the third of five is on its way. Whether that request still completes on
  // the loopback is a race, so the test holds what must be true either way: the first two
  // stay queued, nothing queued is on disk and nothing fetched stays queued.
  WriteRegList(kList, {entry("A"), entry("B"), entry("C"), entry("D"), entry("E")});
  // With the files gone no entry is current, and a file found later proves that its download
  // finished.
  for (const char* name : {"A", "B", "C", "D", "E"}) std::remove((lib + name + ".txt").c_str());
  TRecordingHost stopping;
  // Working from the end, E and D are finished first and C is the third, so the stop comes while C
  // is on its way.
  stopping.onStatus = [&](const std::string&) {
    if (DownloadMessage().find("3 of 5") != std::string::npos) stopping.stops.RequestStop();
  };
  // A stopped download still returns true, because there was work to do; the stopped flag tells
  // the difference. The result object is reused and holds the counts of the last call only.
  ASSERT_TRUE(DownloadNewDocuments(stopping.host, root, &result));
  EXPECT_TRUE(result.stopped);
  const TStringArray left = ReadRegList(kList);
  ASSERT_GE(left.size(), 2u);
  ASSERT_LE(left.size(), 3u);
  // If C was still delivered, two entries are left and three were fetched; if not, three are left
  // and two were fetched.
  EXPECT_EQ(result.fetched, 5 - static_cast<int>(left.size()));
  for (const char* name : {"A", "B", "C", "D", "E"}) {
    const bool queued = std::find(left.begin(), left.end(), entry(name)) != left.end();
    // For two bools, not equal means exactly one is true: a document is either still queued or on
    // disk, not both and not neither.
    EXPECT_NE(queued, FileExists(lib + name + ".txt")) << name;
  }
  EXPECT_TRUE(FileExists(lib + "E.txt"));
  EXPECT_TRUE(FileExists(lib + "D.txt"));

  // Resumed later; a document the server cannot deliver is skipped and leaves the queue.
  std::remove((server / "English/A.txt").c_str());
  TRecordingHost resumed;
  ASSERT_TRUE(DownloadNewDocuments(resumed.host, root, &result));
  // A was taken off the server, so the other entries left are fetched: B alone, or B and C when
  // the stop cut C off.
  EXPECT_EQ(result.fetched, static_cast<int>(left.size()) - 1);
  EXPECT_EQ(result.skipped, 1);
  EXPECT_FALSE(RegKeyExists(kRegDownloads));
}

// Walks through the reasons to stay silent, then through a no and a yes. The reminder returns true
// when it has asked, whatever the answer was.
TEST_F(LibraryUpdateTest, ReminderAsksEveryTwoDaysWhileTheServerIsNewer) {
  MakeFile(server / "English/a.txt", "a");
  MakeFile(server / "English/library.ini", "age=5\n");
  TLoopbackLibrarian librarian(server.path());
  ASSERT_TRUE(librarian.started);
  setenv("VELTRA_SERVER_URL", librarian.server->BaseUrl().c_str(), 1);
  ASSERT_TRUE(RefreshAvailableLibraries(true, [](bool) { return true; }));
  const TLibraryPlace place = LibraryPlace(root, "English");
  MakeFolders(place.folder);
  WriteRegInteger(kRegRoot, "English Library Age", 5);
  // With no earlier reminder on record, only the equal ages can be the reason for the silence that
  // follows.
  DeleteRegValue(kRegRoot, "English Library Update Reminder");
  TRecordingHost recorder;
  EXPECT_FALSE(LibraryUpdateReminder(recorder.host, place)) << "level with the server";

  WriteRegInteger(kRegRoot, "English Library Age", 4);
  // Dates are counted in days, so 1.9 is 45 hours and 36 minutes, just short of the limit.
  WriteRegDate(kRegRoot, "English Library Update Reminder", NowAsDateTime() - 1.9);
  EXPECT_FALSE(LibraryUpdateReminder(recorder.host, place)) << "asked under two days ago";
  EXPECT_TRUE(recorder.questions.empty());
  // The extra 0.01 is a little over 14 minutes, enough to stay past two days when the stored time
  // loses its seconds.
  WriteRegDate(kRegRoot, "English Library Update Reminder",
               NowAsDateTime() - 2.01);  // stored in whole minutes
  EXPECT_TRUE(LibraryUpdateReminder(recorder.host, place));
  ASSERT_EQ(recorder.questions.size(), 1u);
  EXPECT_FALSE(FileExists(place.folder + "a.txt")) << "no means no update";
  // Asking stores the time even when the answer is no, so the reader is left alone for another two
  // days.
  EXPECT_FALSE(LibraryUpdateReminder(recorder.host, place)) << "just asked";

  recorder.answer = true;
  // A zero date lies far in the past, which makes the question due again.
  WriteRegDate(kRegRoot, "English Library Update Reminder", 0);
  EXPECT_TRUE(LibraryUpdateReminder(recorder.host, place));
  EXPECT_EQ(ReadWholeFile(place.folder + "a.txt"), "a");
  EXPECT_EQ(ReadRegInteger(kRegRoot, "English Library Age", 0), 5);
}

// A server may answer fewer items than it was asked for. The client then has to ask again from the
// first item without an answer, and must neither skip it nor ask for the answered ones again.
TEST_F(LibraryUpdateTest, ShortDiffAnswersAreFollowedFromTheFirstUnanswered) {
  const std::string lib = root + "English/";
  TStringArray changed;
  std::map<std::string, std::string> diffSets;  // identity item -> diff set
  for (const char* name : {"One", "Two", "Three"}) {
    const std::string oldText = Doc(name, 40);
    const std::string newText = oldText + "A corrected last line.\n";
    LibraryDoc(lib + name + ".txt", oldText);
    // The record describes the new text, while localLen gives the length of the copy on disk. The
    // diff set below is filed under the checksum of the old text, which is what the patch starts
    // from.
    changed.push_back(
        "file=" + std::string(name) + ".txt;crc=" + std::to_string(Crc32Register(newText)) +
        ";len=" + std::to_string(newText.size()) + ";localLen=" + std::to_string(oldText.size()));
    diffSets[DiffSetItem(std::string(name) + ".txt", Crc32Register(oldText))] =
        MakeDiffSet(oldText, newText);
  }
  TStringArray requests;
  std::mutex mutex;
  // Answers only the first item of each request.
  TScriptedServer scripted([&](const TRpcRequest& request) {
    if (request.operation != "RequestDiffSets") return std::string("1");
    const std::string items = request.Param("items");
    {
      // The handler runs on a server thread, so the list of requests is filled under the lock.
      std::lock_guard<std::mutex> lock(mutex);
      requests.push_back(items);
    }
    // Items are joined with the letter b. For a single item find returns npos, and substr then
    // takes the whole string.
    const std::string set = diffSets[items.substr(0, items.find('b'))];
    std::string record(4, '\0');
    // Each set is preceded by its length in four bytes, lowest byte first: a set of 300 bytes
    // starts with 2C 01 00 00.
    for (int i = 0; i < 4; ++i) record[i] = static_cast<char>((set.size() >> (8 * i)) & 0xFF);
    return record + set;
  });
  setenv("VELTRA_SERVER_URL", scripted.Url().c_str(), 1);

  TRecordingHost recorder;
  TStringArray newList;
  // All three are patched and newList stays empty, so no document fell back to a full download.
  EXPECT_EQ(UpdateChangedFiles(recorder.host, LibraryPlace(root, "English"), changed, newList), 3);
  EXPECT_TRUE(newList.empty());
  ASSERT_EQ(requests.size(), 3u);
  // Two separators mean three items. The requests shrink from three items to two to one, as each
  // answer settles one document.
  EXPECT_EQ(std::count(requests[0].begin(), requests[0].end(), 'b'), 2);
  EXPECT_EQ(std::count(requests[1].begin(), requests[1].end(), 'b'), 1);
  EXPECT_EQ(std::count(requests[2].begin(), requests[2].end(), 'b'), 0);
  for (const char* name : {"One", "Two", "Three"}) {
    EXPECT_EQ(ReadWholeFile(lib + name + ".txt"), Doc(name, 40) + "A corrected last line.\n");
    EXPECT_TRUE(IsLibraryDocument(lib + name + ".txt"));
  }
}

TEST_F(LibraryUpdateTest, CheckForUpdatesGoesOnToTheLibrary) {
  MakeFile(server / "English/Book.txt", "a book");
  // This number, the one in the status message and the stored value below go together and have to
  // be changed together.
  MakeFile(server / "librarian.ini", "version=218\n");
  TLoopbackLibrarian librarian(server.path());
  ASSERT_TRUE(librarian.started);
  setenv("VELTRA_SERVER_URL", librarian.server->BaseUrl().c_str(), 1);
  DeleteRegValue(kRegRoot, "Latest Version");
  DeleteRegValue(kRegRoot, "Last AppVersion Check");
  MakeFolders(root + "English");
  TRecordingHost recorder;
  int downloads = 0;
  TAppUpdateActions actions;
  // Counts the calls and reports success, so a program update started by mistake would show in the
  // count.
  actions.startProgram = [&](const std::string&) { return ++downloads > 0; };
  CheckForUpdates(recorder.host, actions, LibraryPlace(root, "English"));
  EXPECT_TRUE(
      recorder.Saw("You are using the most recent version of [veltra] (v 218). Compiled: "));
  EXPECT_EQ(ReadRegInteger(kRegRoot, "Latest Version", 0), 218);
  EXPECT_EQ(ReadWholeFile(root + "English/Book.txt"), "a book");
  EXPECT_EQ(downloads, 0);
}

// What a reader's library looks like after an earlier round, a killed run and some editing
// of their own, and what one update makes of it.
TEST_F(LibraryUpdateTest, EqualLengthFixesEditedCopiesAndLeftovers) {
  const std::string ruthV1 = Doc("Ruth", 80);
  std::string ruthV2 = ruthV1;
  // The replaced piece and its replacement both have 17 characters, and the piece occurs once in
  // the text. Length alone cannot reveal this change; the checksum has to.
  ruthV2.replace(ruthV2.find("line 40 of a book"), 17, "line 40 of a bOOk");  // same length
  const std::string untouched = Doc("untouched", 40);
  const std::string bothV1 = Doc("both", 60);
  const std::string bothV2 = bothV1 + "The publisher's new closing line.\n";
  const std::string scrambled = Doc("scrambled", 20);
  const std::string page =
      "<html><head><link rel=\"stylesheet\" href=\"vlt.css\"></head>"
      "<body><p>A page.</p><img src=\"map.png\"></body></html>";

  MakeFile(server / "English/Law/Ruth.txt", ruthV1);
  MakeFile(server / "English/Law/Both.txt", bothV1);
  ASSERT_EQ(SnapshotLibrary(server.path()), 0);
  MakeFile(server / "English/Law/Ruth.txt", ruthV2);
  MakeFile(server / "English/Law/Both.txt", bothV2);
  MakeFile(server / "English/Law/Untouched.txt", untouched);
  MakeFile(server / "English/Law/Book 0026.vlt", scrambled);
  MakeFile(server / "English/Web/Page.html", page);
  MakeFile(server / "English/Web/map.png", "\x89PNG a picture");

  const std::string lib = root + "English/";
  LibraryDoc(lib + "Law/Ruth.txt", ruthV1);
  const std::string readerUntouched = untouched + "The reader's own remark.\n";
  const std::string readerBoth = bothV1 + "The reader's own remark.\n";
  // Written without the stamp, which is how a copy edited by the reader appears to the update.
  MakeFile(lib + "Law/Untouched.txt", readerUntouched);  // edited: the time stamp went
  MakeFile(lib + "Law/Both.txt", readerBoth);
  const std::string mine = MakeFile(lib + "Law/Mine.txt", "the reader's own notes");
  // A killed run: a half-written file, a document written but neither scrambled nor stamped,
  // a page whose picture never came.
  MakeFile(lib + "Law/Ruth.txt.tmpQx81Zb", "half a book");
  // The name also ends in .tmp and six characters, yet this file must survive while the leftover
  // of Ruth.txt goes.
  const std::string readerTmp = MakeFile(lib + "Law/draft.tmp123456", "a reader's file");
  // The text is already right, so a comparison of contents finds no difference. The update still
  // has to scramble and stamp the file.
  MakeFile(lib + "Law/Book 0026.vlt", scrambled);
  // The page itself is current and stamped, so the missing picture must be noticed although the
  // page needs no download.
  LibraryDoc(lib + "Web/Page.html", page);

  WriteRegString(kRegRoot, "Scramble Key", "cedar");
  TLibrarianProcess child(server.path(), "cedar");
  ASSERT_FALSE(child.url().empty());
  setenv("VELTRA_SERVER_URL", child.url().c_str(), 1);
  ASSERT_TRUE(RefreshAvailableLibraries(true, [](bool) { return true; }));

  TRecordingHost recorder;
  const TLibraryUpdateResult result = LibraryUpdate(recorder.host, LibraryPlace(root, "English"));
  ASSERT_TRUE(result.completed);
  EXPECT_EQ(result.patched, 1) << "the fix that kept the length arrives as a patch";
  EXPECT_EQ(ReadWholeFile(lib + "Law/Ruth.txt"), ruthV2);
  for (const auto& [path, text] :
       {std::pair<std::string, std::string>{"Law/Untouched.txt", untouched},
        {"Law/Both.txt", bothV2}}) {
    EXPECT_EQ(ReadWholeFile(lib + path), text) << path;
    EXPECT_TRUE(IsLibraryDocument(lib + path)) << path;
  }

  // Both edited copies are kept, named with the update's time, listed and logged.
  ASSERT_EQ(result.kept.size(), 2u);
  TStringArray keptTexts;
  for (const std::string& kept : result.kept) {
    // A match at position 0 means the path starts with this folder. It lies outside the library,
    // so kept copies are not taken for library files at the next update.
    EXPECT_EQ(kept.rfind(program / "data/Kept/English/Law/", 0), 0u) << kept;
    EXPECT_NE(kept.find(" (kept 20"), std::string::npos) << kept;
    EXPECT_EQ(FileExtension(kept), ".txt");
    keptTexts.push_back(ReadWholeFile(kept));
  }
  // Both lists are sorted because the order in which copies are kept is not part of what is
  // checked.
  std::sort(keptTexts.begin(), keptTexts.end());
  TStringArray readerTexts{readerBoth, readerUntouched};
  std::sort(readerTexts.begin(), readerTexts.end());
  EXPECT_EQ(keptTexts, readerTexts);
  EXPECT_TRUE(recorder.Saw("Kept your edited copy of <i>\"Untouched\"</i>"));
  ASSERT_FALSE(recorder.information.empty());
  EXPECT_NE(recorder.information.front().find(result.kept[0]), std::string::npos);
  const std::string log = ReadWholeFile(program / "data/Kept/kept.log");
  // The fields of the log are separated by tabs, with the library before the path inside it.
  EXPECT_NE(log.find("\tEnglish\tLaw/Both.txt\t"), std::string::npos) << log;
  EXPECT_NE(log.find("\tEnglish\tLaw/Untouched.txt\t"), std::string::npos) << log;

  EXPECT_EQ(ReadWholeFile(mine), "the reader's own notes");
  EXPECT_FALSE(FileExists(lib + "Law/Ruth.txt.tmpQx81Zb"));
  EXPECT_EQ(ReadWholeFile(readerTmp), "a reader's file");
  EXPECT_TRUE(IsScrambledFile(lib + "Law/Book 0026.vlt"));
  EXPECT_TRUE(IsLibraryDocument(lib + "Law/Book 0026.vlt"));
  // The file is scrambled on disk, so its raw bytes would not match; ReadDocumentText gives back
  // the plain text.
  EXPECT_EQ(ReadDocumentText(lib + "Law/Book 0026.vlt"), scrambled);
  EXPECT_EQ(ReadWholeFile(lib + "Web/map.png"), "\x89PNG a picture");

  // Nothing is left to do, and nothing more is kept.
  TRecordingHost again;
  const TLibraryUpdateResult second = LibraryUpdate(again.host, LibraryPlace(root, "English"));
  EXPECT_TRUE(second.completed);
  EXPECT_EQ(second.patched + second.moved + second.deleted + second.queued, 0);
  // The edited copies were replaced by stamped documents in the first run, so a second one finds
  // nothing to set aside.
  EXPECT_TRUE(second.kept.empty());
  EXPECT_EQ(again.information, TStringArray{"Your library appears up-to-date."});
  DeleteRegValue(kRegRoot, "Scramble Key");
}

TEST_F(LibraryUpdateTest, CheckForUpdatesUpdatesTheLibraryWhenTheProgramCannotBe) {
  MakeFile(server / "English/Book.txt", "a book");
  // One above the running version, so the server offers a newer program whatever the current
  // number is.
  MakeFile(server / "librarian.ini", "version=" + std::to_string(AppVersion() + 1) + "\n");
  TLibrarianProcess child(server.path(), "quill");
  ASSERT_FALSE(child.url().empty());
  setenv("VELTRA_SERVER_URL", child.url().c_str(), 1);
  DeleteRegValue(kRegRoot, "Latest Version");
  DeleteRegValue(kRegRoot, "Last AppVersion Check");
  MakeFolders(root + "English");
  int started = 0;
  TAppUpdateActions actions;
  actions.startProgram = [&](const std::string&) { return ++started > 0; };
  // No key: this build has no program update at all; a key with the program file not
  // replaceable is the packaged install's case and ends the same way.
  TRecordingHost recorder;
  CheckForUpdates(recorder.host, actions, LibraryPlace(root, "English"));
  EXPECT_EQ(ReadRegInteger(kRegRoot, "Latest Version", 0), AppVersion() + 1);
  EXPECT_EQ(started, 0);
  // Counts this one message, because the library update that follows may add its own to the list.
  EXPECT_EQ(std::count(recorder.information.begin(), recorder.information.end(),
                       "Application updates are off in this build of [veltra]."),
            1);
  // The library must still be updated after the program update was turned down.
  EXPECT_EQ(ReadWholeFile(root + "English/Book.txt"), "a book");
  EXPECT_TRUE(IsLibraryDocument(root + "English/Book.txt"));
}
