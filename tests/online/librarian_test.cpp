// The library server's operations, its patches and its refusals, through the real client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/bzip.h"
#include "common/checksums.h"
#include "common/files.h"
#include "loopback.h"
#include "veltra/online/gdiff.h"
#include "veltra/online/librarian_client.h"
#include "veltra/online/rpc_client.h"

namespace {

// Tests the library server as a whole: TLoopbackLibrarian serves a scratch directory on a loopback
// port, and requests go through the real client, through plain HTTP, or straight into Answer where
// a test needs the raw bytes or a client address of its choice. The fixture lays out the same
// small library for each test, and many tests then edit its files while the server runs. Tests
// that need other settings drop the server, write librarian.ini and start a new one on the same
// directory. Document makes long text that repeats itself, so it compresses and patches well.
std::string Document(int seed, int paragraphs) {
  std::string text;
  for (int p = 0; p < paragraphs; ++p)
    text += "Paragraph " + std::to_string(p) + " of book " + std::to_string(seed) +
            ": and it came to pass that the words were many and the days were long.\r\n";
  return text;
}

class LibrarianTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeFile(root / "English/library.ini", "age=7\ncode=\n");
    MakeFile(root / "English/Some Author/Some Title.txt", Document(1, 200));
    MakeFile(root / "English/Some Author/Other.htm", "<html>short</html>");
    MakeFile(root / "English/Some Author/images/a.gif", "GIF89a-bytes");
    // The refusal tests use the next three files: Hidden is a separate library that a link in
    // English must not reach, and outside.txt lies in the root but in no library.
    MakeFile(root / "Hidden/library.ini", "age=2\ncode=staff\n");
    MakeFile(root / "Hidden/x.txt", "secret shelf");
    MakeFile(root / "outside.txt", "not in any library");
    librarian = std::make_unique<TLoopbackLibrarian>(root.path());
    ASSERT_TRUE(librarian->started);
  }
  // Gives the caller a new client, whose key has to match the one the server unscrambles requests
  // with.
  std::unique_ptr<TlxLibrarianClient> Client() {
    return std::make_unique<TlxLibrarianClient>(librarian->RpcUrl(), nullptr, "quill");
  }
  // Members are destroyed in reverse order, so the server is gone before the directory it serves;
  // keep root declared first.
  TTempDir root;
  std::unique_ptr<TLoopbackLibrarian> librarian;
};

}  // namespace

TEST_F(LibrarianTest, ListsLibrariesAndFiles) {
  auto client = Client();
  EXPECT_TRUE(client->Ping());
  EXPECT_EQ(client->lagTimeout, 5);

  TStringArray libraries;
  ASSERT_TRUE(client->GetLanguageList(libraries));
  // Age and code come from each library.ini. The plain file outside.txt in the root makes no
  // library.
  EXPECT_EQ(libraries, (TStringArray{"name=English;age=7;code=", "name=Hidden;age=2;code=staff"}));

  TStringArray files;
  ASSERT_TRUE(client->FetchFileList("English", kLibraryFileMask, files));
  ASSERT_EQ(files.size(), 2u);  // the picture and library.ini are not documents of the mask
  const std::string title = Document(1, 200);
  // Records come in name order, Other before Some, and their paths use backslashes whatever
  // separator the server's file system has.
  EXPECT_EQ(files[1],
            "file=Some Author\\Some Title.txt;crc=" + std::to_string(Crc32Register(title)) +
                ";len=" + std::to_string(title.size()));
  EXPECT_EQ(ReadRecordField(files[0], "file"), "Some Author\\Other.htm");

  ASSERT_TRUE(client->FetchFileList("English", ".txt", files));
  EXPECT_EQ(files.size(), 1u);

  // A failed call leaves the list empty.
  EXPECT_FALSE(client->FetchFileList("Klingon", ".txt", files));
  EXPECT_TRUE(files.empty());
  EXPECT_EQ(client->LastError, "Unknown library");
}

TEST_F(LibrarianTest, ListsOnlyNamesARecordCanCarry) {
  // Each listed record must read back as the file it describes; names that would be cut
  // at ";" or a line break, or that hold another field's name, are left out.
  for (const char* name : {"odd/a;b.txt", "odd/crc=1.txt", "odd/len=2.txt", "odd/two\nlines.txt",
                           "odd/a=b.txt", "odd/plain.txt"})
    MakeFile(root / (std::string("English/") + name), "text");
  auto client = Client();
  TStringArray files;
  ASSERT_TRUE(client->FetchFileList("English", ".txt", files));
  TStringArray odd;
  for (const std::string& record : files) {
    const std::string file = ReadRecordField(record, "file");
    // The list also holds the fixture's own book, which is not part of this check.
    if (file.rfind("odd\\", 0) != 0) continue;
    odd.push_back(file);
    EXPECT_EQ(ReadRecordField(record, "len"), "4") << record;
    EXPECT_EQ(ReadRecordField(record, "crc"), std::to_string(Crc32Register("text"))) << record;
  }
  // Two of the six names survive. The "=" in "a=b.txt" does no harm because "a" is not the name of
  // a record field, unlike "crc" and "len".
  EXPECT_EQ(odd, (TStringArray{"odd\\a=b.txt", "odd\\plain.txt"}));

  // The same holds for library names.
  for (const char* name : {"Odd;Name", "age=9", "Line\nBreak", "Plain=Name"})
    MakeFile(root / (std::string(name) + "/a.txt"), "text");
  TStringArray libraries;
  // Plain=Name has no library.ini and is still listed, with age 0 and an empty code.
  ASSERT_TRUE(client->GetLanguageList(libraries));
  EXPECT_EQ(libraries, (TStringArray{"name=English;age=7;code=", "name=Hidden;age=2;code=staff",
                                     "name=Plain=Name;age=0;code="}));
}

TEST_F(LibrarianTest, FetchesDocumentsPlainOrScrambled) {
  // A scrambled copy (letters rotated, trailer) is served as its plain text.
  MakeFile(root / "English/Rot/Book.vlt", "Uryyb, Jbeyq! 123(vlt)");
  auto client = Client();
  // Letters are rotated by 13 places, so "Uryyb" reads "Hello", while digits and punctuation stay;
  // the "(vlt)" trailer is not part of the text.
  EXPECT_EQ(client->FetchDocumentText("English", "Rot\\Book.vlt"), "Hello, World! 123");
  const std::string big = Document(1, 200);
  EXPECT_EQ(client->FetchDocumentText("English", "Some Author\\Some Title.txt"), big);
  // Large answers travel compressed.
  const std::string wire = librarian->server->Answer(
      [&] {
        std::string t = "FetchDocumentText;language=English;filepath=Some Author\\Some Title.txt";
        XorScramble(t, "quill");
        return Base64Encode(t);
      }(),
      "");
  // BZh9 is how a bzip2 stream with the largest block size begins.
  EXPECT_EQ(wire.substr(0, 4), "BZh9");
  EXPECT_LT(wire.size(), big.size() / 2);

  TStringArray files;
  ASSERT_TRUE(client->FetchFileList("English", ".vlt", files));
  ASSERT_EQ(files.size(), 1u);
  // The list gives the length of the plain text, the 17 characters of "Hello, World! 123", not the
  // 22 bytes of the stored file.
  EXPECT_EQ(ReadRecordField(files[0], "len"), "17");
}

TEST_F(LibrarianTest, RefusesPathsOutOfTheLibrary) {
  // Two links lead out of English, one to a file in the root and one to another library, and a
  // third stays inside. What counts is where a link ends, not where it lies.
  std::filesystem::create_symlink(root / "outside.txt", root / "English/link.txt");
  std::filesystem::create_directory_symlink(root / "Hidden", root / "English/linkdir");
  MakeFile(root / "English/Some Author/inner.txt", "inner");
  std::filesystem::create_symlink(root / "English/Some Author/inner.txt",
                                  root / "English/innerlink.txt");
  auto client = Client();
  struct TCase {
    const char* language;
    const char* path;
  };
  // Both separators are tried because the server takes either, and the library name is tried as
  // well because it, too, helps to choose the directory. An empty path and a directory are refused
  // like a missing file.
  const TCase refused[] = {
      {"English", "..\\outside.txt"},
      {"English", "../outside.txt"},
      {"English", "/etc/passwd"},
      {"English", "\\etc\\passwd"},
      {"English", "link.txt"},
      {"English", "linkdir/x.txt"},
      {"English", "Some Author\\..\\..\\outside.txt"},
      {"..", "outside.txt"},
      {"English/..", "outside.txt"},
      {"", "outside.txt"},
      {".", "outside.txt"},
      {"/tmp", "x"},
      {"English", ""},
      {"English", "Some Author"},
      {"English", "nothing.txt"},
  };
  for (const TCase& c : refused) {
    // The text starts out filled, so the empty result below shows that a refused call clears it
    // instead of leaving old content behind.
    std::string text = "unchanged";
    EXPECT_FALSE(client->FetchDocumentText(c.language, c.path, text))
        << c.language << " " << c.path;
    EXPECT_EQ(text, "");
    EXPECT_TRUE(ServerAnswered());
  }
  // A link that stays inside the library is fine.
  EXPECT_EQ(client->FetchDocumentText("English", "innerlink.txt"), "inner");
  TStringArray files;
  ASSERT_TRUE(client->FetchFileList("English", ".txt", files));
  for (const std::string& f : files) {
    const std::string file = ReadRecordField(f, "file");
    EXPECT_NE(file, "link.txt");
    EXPECT_NE(file.rfind("linkdir", 0), 0u) << file;
  }

  // Pictures below the library address: the same rule.
  httplib::Client http("127.0.0.1", librarian->server->Port());
  auto ok = http.Get("/products/Veltra/library/English/Some%20Author/images/a.gif");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "GIF89a-bytes");
  // %2e%2e is ".." in escaped form, so the rule has to hold after the address is decoded as well
  // as before.
  for (const char* path :
       {"/products/Veltra/library/English/../outside.txt",
        "/products/Veltra/library/English/%2e%2e/outside.txt",
        "/products/Veltra/library/English/link.txt", "/products/Veltra/library/../../etc/passwd"}) {
    auto res = http.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
  }
}

TEST_F(LibrarianTest, SurvivesGarbageAndOversizedRequests) {
  httplib::Client http("127.0.0.1", librarian->server->Port());
  const std::string rpc = "/products/veltra/Veltra_Librarian.exe";
  struct TCase {
    std::string target;
    std::string error;
  };
  // The bytes FF FE are not Base64 letters, so that request fails on decoding. The last case is
  // valid Base64 and gets far enough to fail on its operation name.
  const TCase cases[] = {
      {rpc + "?type=RPC&data=%FF%FE", "Bad request"},
      {rpc + "?type=RPC", "Bad request"},
      {rpc, "Bad request"},
      {rpc + "?type=RPC&data=" + FormUrlEncode(Base64Encode("\x01\x02\x03")), "Unknown operation"},
  };
  for (const TCase& c : cases) {
    auto res = http.Get(c.target);
    ASSERT_TRUE(res) << c.target;
    // These refusals are framed as RPC answers, so the error is read from the body and not from
    // the HTTP status.
    TRpcDecoded d = DecodeRpcAnswer(res->body, false);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, c.error) << c.target;
  }
  // A request far beyond any real item list is turned away.
  auto huge = http.Get(rpc + "?type=RPC&data=" + std::string(100000, 'A'));
  ASSERT_TRUE(huge);
  // The next two refusals come as HTTP statuses instead: 414 for an address that is too long and
  // 405 for a POST.
  EXPECT_EQ(huge->status, 414);
  auto post = http.Post(rpc, "x", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  // Bytes that are not HTTP at all get a refusal, not a crash.
  for (const std::string& junk : {std::string("\x00\x01\x02\xFF\r\n\r\n", 8),
                                  std::string("GET\r\n\r\n"), std::string(20000, 'x')}) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const sockaddr_in addr = LoopbackAddress(librarian->server->Port());
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    (void)!write(fd, junk.data(), junk.size());
    // Closing the sending side tells the server that nothing more will come, so it need not wait
    // for the rest of a request; a reply can still be read.
    shutdown(fd, SHUT_WR);
    char reply[64] = {0};
    const ssize_t n = read(fd, reply, sizeof reply - 1);
    close(fd);
    // A close without a reply is accepted too, but a reply that does come has to be a 4xx.
    if (n > 0) {
      EXPECT_EQ(std::string(reply).rfind("HTTP/1.1 4", 0), 0u) << reply;
    }
  }
  auto client = Client();
  EXPECT_TRUE(client->Ping());

  // Bad item lists and unknown libraries are reported, not guessed.
  std::string answer;
  // The two calls fail for different reasons: the first names a real library with a malformed item
  // list, the second a library name that leads out of the root.
  EXPECT_FALSE(client->RequestDiffSets("English", "12x34", 200000, answer));
  EXPECT_EQ(client->LastError, "Bad item list");
  EXPECT_FALSE(client->RequestDiffSets("..", "1a2", 200000, answer));
  EXPECT_EQ(client->LastError, "Unknown library");
}

TEST_F(LibrarianTest, ServesSeveralClientsAtOnce) {
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  const std::string expected = Document(1, 200);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        // Each round makes its own client, so the threads share no connection or result text. 6
        // threads with 5 rounds each give the 30 expected below.
        TlxLibrarianClient client(librarian->RpcUrl(), nullptr, "quill");
        std::string text;
        if (client.FetchDocumentText("English", "Some Author/Some Title.txt", text) &&
            text == expected)
          ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 30);
}

TEST_F(LibrarianTest, PatchesChangedDocumentsFromTheirHistory) {
  auto client = Client();
  const std::string v1 = Document(1, 200);
  TStringArray files;
  ASSERT_TRUE(client->FetchFileList("English", kLibraryFileMask, files));  // server notes v1

  // The publisher edits the document while the server runs.
  std::string v2 = v1;
  v2.replace(v2.find("Paragraph 50"), 12, "Section fifty, much longer than before");
  v2 += "A closing line.\r\n";
  MakeFile(root / "English/Some Author/Some Title.txt", v2);
  MakeFile(root / "English/Some Author/Other.htm", "<html>a longer text now</html>");

  // The items ask for a version the server has noted, for a check value no version had, and for a
  // second document. The answer has one record for each, in the same order, so an empty record has
  // to stand where no patch can be made.
  const std::string items = JoinDiffSetItems(
      {DiffSetItem("Some Author\\Some Title.txt", Crc32Register(v1)),
       DiffSetItem("Some Author\\Some Title.txt", 12345),
       DiffSetItem("Some Author\\Other.htm", Crc32Register("<html>short</html>"))});
  std::string answer;
  ASSERT_TRUE(client->RequestDiffSets("English", items, kDiffSetMaxSize, answer));
  TStringArray records = SplitDiffSetAnswer(answer);
  ASSERT_EQ(records.size(), 3u);
  std::string text = v1;
  EXPECT_TRUE(ApplyDiffSet(text, records[0]));
  EXPECT_EQ(text, v2);
  // The document has 200 paragraphs and v2 differs from it in two places, so a patch of copies
  // stays far smaller than the text.
  EXPECT_LT(records[0].size(), 200u);  // a patch, not the document
  EXPECT_EQ(records[1], "");           // a version the server never had
  // The first version of Other.htm was recorded at the file listing above.
  std::string other = "<html>short</html>";
  EXPECT_TRUE(ApplyDiffSet(other, records[2]));
  EXPECT_EQ(other, "<html>a longer text now</html>");

  // A version a client fetched whole, which no listing saw, can still be patched later.
  std::string v3 = v2 + "Third edition.\r\n";
  MakeFile(root / "English/Some Author/Some Title.txt", v3);
  EXPECT_EQ(client->FetchDocumentText("English", "Some Author\\Some Title.txt"), v3);
  MakeFile(root / "English/Some Author/Some Title.txt", v3 + "Fourth.\r\n");
  ASSERT_TRUE(client->RequestDiffSets("English",
                                      DiffSetItem("Some Author\\Some Title.txt", Crc32Register(v3)),
                                      kDiffSetMaxSize, answer));
  ASSERT_EQ(SplitDiffSetAnswer(answer).size(), 1u);
  text = v3;
  EXPECT_TRUE(ApplyDiffSet(text, SplitDiffSetAnswer(answer)[0]));
  EXPECT_EQ(text, v3 + "Fourth.\r\n");
  // Goes back to v2 so that the patch for the first item has the size measured above, which the
  // next limit is computed from.
  MakeFile(root / "English/Some Author/Some Title.txt", v2);

  // A small maximum size cuts the answer after whole records; the client asks again from
  // the first record it did not get.
  ASSERT_TRUE(client->RequestDiffSets("English", items, int(4 + records[0].size() + 4), answer));
  // The limit leaves room for the patch and the empty record after it, but not for the third
  // record.
  EXPECT_EQ(SplitDiffSetAnswer(answer).size(), 2u);
  // Even a first record larger than the maximum leaves progress: it comes back empty.
  ASSERT_TRUE(client->RequestDiffSets("English", items, 10, answer));
  // The patch does not fit into 10 bytes and becomes empty, the second record is empty anyway, and
  // the answer stops before the third. Without that empty first record a client asking again from
  // its first missing record would never get further.
  EXPECT_EQ(SplitDiffSetAnswer(answer), (TStringArray{"", ""}));

  // -1 is the check value of an empty text, a version no history holds: no "patch" that
  // carries the whole document, the client fetches it whole instead.
  ASSERT_TRUE(client->RequestDiffSets("English", DiffSetItem("Some Author\\Some Title.txt", -1),
                                      kDiffSetMaxSize, answer));
  EXPECT_EQ(SplitDiffSetAnswer(answer), (TStringArray{""}));
}

TEST_F(LibrarianTest, RepeatedListsAndBooksAreMadeOnceAndNeverServedStale) {
  auto client = Client();
  TStringArray first, again;
  ASSERT_TRUE(client->FetchFileList("English", kLibraryFileMask, first));
  const std::string book = "Some Author\\Some Title.txt";
  const std::string v1 = Document(1, 200);
  EXPECT_EQ(client->FetchDocumentText("English", book), v1);
  // The counters are read after both answers have been made once, so the five repeats below must
  // leave them where they are.
  const int made = librarian->server->AnswersMade();
  const int scans = librarian->server->Store().ScansMade();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(client->FetchFileList("English", kLibraryFileMask, again));
    EXPECT_EQ(client->FetchDocumentText("English", book), v1);
  }
  EXPECT_EQ(again, first);
  EXPECT_EQ(librarian->server->AnswersMade(), made) << "an unchanged answer was made again";
  EXPECT_EQ(librarian->server->Store().ScansMade(), scans) << "an unchanged library was walked";

  // The publisher changes the book: both answers follow at once.
  const std::string v2 = v1 + "A new closing line.\r\n";
  // The new text is one line longer, so the file's size shows the change even if its time stamp
  // were too coarse to do so.
  MakeFile(root / "English/Some Author/Some Title.txt", v2);
  EXPECT_EQ(client->FetchDocumentText("English", book), v2);
  ASSERT_TRUE(client->FetchFileList("English", kLibraryFileMask, again));
  EXPECT_NE(again, first);
  EXPECT_TRUE(std::find(again.begin(), again.end(),
                        "file=" + book + ";crc=" + std::to_string(Crc32Register(v2)) +
                            ";len=" + std::to_string(v2.size())) != again.end());
}

TEST_F(LibrarianTest, ServesOneRangeInsideTheFileAndRefusesTheRest) {
  const std::string gif = "GIF89a-bytes";  // 12 bytes
  httplib::Client http("127.0.0.1", librarian->server->Port());
  const std::string path = "/products/Veltra/library/English/Some%20Author/images/a.gif";
  std::string many = "bytes=0-11";
  // This makes 700 ranges, each of them valid alone; together they would send the 12-byte file 700
  // times, 8400 bytes for one request.
  for (int i = 0; i < 699; ++i) many += ",0-11";
  struct TCase {
    std::string range;
    int status;
    std::string body;
  };
  // Positions count from 0, so 0-11 is the whole file, 12- starts one past its end and -13 asks
  // for more than it has. Ranges are not clipped to the file: 0-1000000 gets a 416 and not the
  // bytes that exist. A list of ranges and a unit other than bytes are refused as well.
  const TCase cases[] = {
      {"bytes=0-3", 206, "GIF8"},
      {"bytes=6-", 206, "-bytes"},
      {"bytes=-5", 206, "bytes"},
      {"bytes=0-11", 206, gif},
      {many, 416, ""},
      {"bytes=0-1,4-5", 416, ""},
      {"bytes=0-1000000", 416, ""},
      {"bytes=12-", 416, ""},
      {"bytes=-13", 416, ""},
      {"bytes=5-2", 416, ""},
      {"bytes=abc", 416, ""},
      {"lines=0-3", 416, ""},
  };
  for (const TCase& c : cases) {
    auto res = http.Get(path.c_str(), {{"Range", c.range}});
    ASSERT_TRUE(res) << c.range;
    // Messages show the first 40 characters because the long list of ranges runs to about 3,500.
    EXPECT_EQ(res->status, c.status) << c.range.substr(0, 40);
    EXPECT_EQ(res->body, c.body) << c.range.substr(0, 40);
  }
  auto whole = http.Get(path.c_str());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, gif);
}

TEST_F(LibrarianTest, NoPatchWhenTheIdentityNamesTwoDocuments) {
  // "aca" and "bab" share their Fletcher16, so an item cannot say which of the two it means.
  ASSERT_EQ(Fletcher16("aca"), Fletcher16("bab"));
  const std::string shared = "an early text both documents once had\r\n";
  MakeFile(root / "English/bab.txt", shared);
  auto client = Client();
  TStringArray files;
  ASSERT_TRUE(client->FetchFileList("English", ".txt", files));  // the server notes it
  MakeFile(root / "English/bab.txt", "the text of bab now\r\n");
  MakeFile(root / "English/aca.txt", "the text of aca now\r\n");

  // A client whose aca.txt still holds the shared text must not be handed bab's patch.
  std::string answer;
  ASSERT_TRUE(client->RequestDiffSets("English", DiffSetItem("aca.txt", Crc32Register(shared)),
                                      kDiffSetMaxSize, answer));
  // With two documents behind one identity the server sends an empty record, even though a patch
  // from the shared text to bab's new text could be made.
  EXPECT_EQ(SplitDiffSetAnswer(answer), TStringArray{""});

  // Once the names no longer collide, bab's own patch goes out again.
  std::filesystem::remove(root / "English/aca.txt");
  ASSERT_TRUE(client->RequestDiffSets("English", DiffSetItem("bab.txt", Crc32Register(shared)),
                                      kDiffSetMaxSize, answer));
  const TStringArray records = SplitDiffSetAnswer(answer);
  ASSERT_EQ(records.size(), 1u);
  std::string text = shared;
  EXPECT_TRUE(ApplyDiffSet(text, records[0]));
  EXPECT_EQ(text, "the text of bab now\r\n");
}

TEST_F(LibrarianTest, VersionUpdateAndTypoOperations) {
  // The running server goes first, then the settings are written, and the new server starts with
  // them on the same directory.
  librarian.reset();
  MakeFile(root / "update.run", "new program bytes");
  MakeFile(root / "librarian.ini", "version=230\nupdate=update.run\n");
  librarian = std::make_unique<TLoopbackLibrarian>(root.path());
  ASSERT_TRUE(librarian->started);
  auto client = Client();
  EXPECT_EQ(client->FastVersionRequest(), 230);

  int32_t crc = 0;
  std::string url;
  ASSERT_TRUE(client->FetchAppUpdateData(crc, url));
  // The check value is that of the update file's bytes, and the address leads back to this server,
  // so the download below can be compared with both.
  EXPECT_EQ(crc, Crc32Register("new program bytes"));
  TDownloadFileThread download(url);
  download.WaitFor();
  EXPECT_TRUE(download.Succeeded());
  EXPECT_EQ(download.Data(), "new program bytes");

  // The report has a line break in its last field and markup in ref. The break would split the
  // entry in typos.txt, so it is stored as a space; the markup is stored as sent and escaped when
  // the page is made.
  const std::string report =
      "err=teh;rep=the;desc=;pos=1;lang=English;ref=<b>Book</b>;uName=A;sent=x\ny";
  EXPECT_TRUE(client->SubmitTypo(Base64Encode(report)));
  EXPECT_FALSE(client->SubmitTypo("%%%"));
  const std::string log = ReadWholeFile(root / "typos.txt");
  EXPECT_NE(
      log.find("\terr=teh;rep=the;desc=;pos=1;lang=English;ref=<b>Book</b>;uName=A;sent=x y\n"),
      std::string::npos)
      << log;
  // The reported errors page shows the report, escaped.
  httplib::Client http("127.0.0.1", librarian->server->Port());
  auto page = http.Get("/products/Veltra/Veltra_Librarian.exe?action=ShowErrorList");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("ref=&lt;b&gt;Book&lt;/b&gt;"), std::string::npos);
}

TEST(LibrarianAnswers, AppUpdateFieldsAsTheClientReadsThem) {
  TFaultServer peer;
  // A number that cannot be read becomes 0 and a missing address becomes empty, yet the call
  // succeeds; text after a second ";" is dropped.
  const std::tuple<std::string, int32_t, std::string> cases[] = {
      {"123;x", 123, "x"}, {"abc", 0, ""}, {"-5;http://h/u;extra", -5, "http://h/u"}};
  for (const auto& [payload, crc, url] : cases) {
    peer.SetBody(FrameRpcAnswer(payload));
    TlxLibrarianClient client(peer.Url("/fixed"), nullptr, "quill");
    // Both start with values that no case expects, so a call that left its outputs alone would be
    // noticed.
    int32_t gotCrc = 1;
    std::string gotUrl = "?";
    EXPECT_TRUE(client.FetchAppUpdateData(gotCrc, gotUrl)) << payload;
    EXPECT_EQ(gotCrc, crc) << payload;
    EXPECT_EQ(gotUrl, url) << payload;
  }
  peer.SetBody(FrameRpcError("none"));
  TlxLibrarianClient client(peer.Url("/fixed"), nullptr, "quill");
  int32_t gotCrc = 1;
  std::string gotUrl = "?";
  // When the server reports an error the call fails, and both outputs are still reset to 0 and
  // empty.
  EXPECT_FALSE(client.FetchAppUpdateData(gotCrc, gotUrl));
  EXPECT_EQ(gotCrc, 0);
  EXPECT_EQ(gotUrl, "");
  peer.SetBody(FrameRpcAnswer("not a number"));
  EXPECT_EQ(client.FastVersionRequest(), 0);
}

namespace {

// Returns a connected socket that the caller has to close, or -1; after a failed connect the
// descriptor is closed here.
int ConnectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in addr = LoopbackAddress(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Instrumented builds run several times slower; the probes' time limit allows for it.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kProbeSeconds = 3;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// GCC announces the sanitizer with a macro, while Clang answers through __has_feature. The nested
// test keeps that call away from compilers that could not parse it.
constexpr int kProbeSeconds = 3;
#else
constexpr int kProbeSeconds = 1;
#endif
#else
constexpr int kProbeSeconds = 1;
#endif

// Makes the data value for direct calls of Answer. When it goes into an address it must still pass
// through FormUrlEncode, because Base64 can contain "+", "/" and "=".
std::string RpcData(const std::string& operation, const std::vector<std::string>& names,
                    const std::vector<TRpcValue>& values) {
  // As the server gets the data parameter: scrambled and Base64, already URL-decoded.
  std::string text = BuildRpcRequestText(operation, names, values);
  XorScramble(text, "quill");
  return Base64Encode(text);
}

}  // namespace

TEST_F(LibrarianTest, ClientsThatTrickleHeadersHoldNoWorker) {
  // 64 connections that send a byte a second: their headers never end.
  std::vector<int> slow;
  for (int i = 0; i < 64; ++i) {
    const int fd = ConnectTo(librarian->server->Port());
    ASSERT_GE(fd, 0);
    // One letter starts a request line without finishing it, so the server has something to read
    // but no complete request to hand to a worker.
    ASSERT_EQ(send(fd, "G", 1, MSG_NOSIGNAL), 1);
    slow.push_back(fd);
  }
  std::atomic<bool> stop{false};
  std::thread trickler([&] {
    for (int second = 0; second < 8 && !stop.load(); ++second) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      // The server may have dropped a connection by now; MSG_NOSIGNAL turns the SIGPIPE this could
      // raise into an error that is ignored.
      for (int fd : slow) send(fd, "E", 1, MSG_NOSIGNAL);
    }
  });
  // Meanwhile everybody else is served, each within a second.
  int answered = 0;
  // Each probe opens a new connection, and the pauses of 250 ms spread the twelve over at least
  // three seconds of trickling.
  for (int i = 0; i < 12; ++i) {
    httplib::Client http("127.0.0.1", librarian->server->Port());
    http.set_connection_timeout(kProbeSeconds, 0);
    http.set_read_timeout(kProbeSeconds, 0);
    auto res = http.Get("/products/Veltra/library/English/Some%20Author/images/a.gif");
    if (res && res->status == 200 && res->body == "GIF89a-bytes") ++answered;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(answered, 12);
  // And the trickling connections are dropped at the header deadline, a few seconds in.
  int dropped = 0;
  for (int fd : slow) {
    pollfd p{fd, POLLIN, 0};
    char byte;
    // A dropped connection becomes readable, with recv giving 0 or an error. A timeout or a byte
    // of reply does not count, so the server has to close without answering.
    if (poll(&p, 1, 4000) > 0 && recv(fd, &byte, 1, 0) <= 0) ++dropped;
    close(fd);
  }
  stop = true;
  trickler.join();
  EXPECT_EQ(dropped, 64);
}

TEST_F(LibrarianTest, TypoFloodIsRefused) {
  librarian.reset();
  MakeFile(root / "librarian.ini", "typos_max_bytes=3000\n");
  librarian = std::make_unique<TLoopbackLibrarian>(root.path());
  ASSERT_TRUE(librarian->started);
  TLibrarianServer& server = *librarian->server;
  // Answer takes the client's address as an argument, which lets the test invent several; over
  // HTTP they would all be 127.0.0.1.
  auto submit = [&](const std::string& report, const std::string& client) {
    TRpcDecoded d = DecodeRpcAnswer(
        server.Answer(RpcData("SubmitTypo", {"item"}, {Base64Encode(report)}), client), false);
    return d.ok ? std::string("ok") : d.error;
  };
  const std::string report = "err=teh;rep=the;desc=;pos=1;lang=English;ref=Book;uName=A;sent=x";
  // One report may not be a book.
  EXPECT_EQ(submit(report + std::string(5000, 'y'), "10.0.0.1"), "Report too large");
  // One address gets a handful of reports per window; another is not held up by it.
  int accepted = 0;
  for (int i = 0; i < 30; ++i) accepted += submit(report, "10.0.0.1") == "ok";
  // One address gets 20 reports in a window, so the other 10 of the 30 are turned away.
  EXPECT_EQ(accepted, 20);
  EXPECT_EQ(submit(report, "10.0.0.1"), "Too many reports");
  EXPECT_EQ(submit(report, "10.0.0.2"), "ok");
  // Many addresses together fill typos.txt only up to its limit.
  for (int i = 0; i < 40; ++i) submit(report, "10.0.1." + std::to_string(i));
  EXPECT_LE(FileSize(root / "typos.txt"), 3000);
  // With the time stamp form used below, a line is 19 characters of time, a tab, 64 bytes of
  // report and a line break, 85 in all. 35 lines make 2975 bytes and a 36th would pass 3000, so
  // the file ends between the two bounds.
  EXPECT_GT(FileSize(root / "typos.txt"), 2800);
  // This address has sent nothing before, so the refusal comes from the full file and not from the
  // limit per address.
  EXPECT_EQ(submit(report, "10.0.2.1"), "Report not stored");

  // The reported errors page shows the newest reports only, however large the file.
  std::string many;
  // 60,000 lines of up to 33 bytes make nearly 2 MB, almost five times the page size allowed
  // below, so the page cannot hold them all.
  for (int i = 0; i < 60000; ++i) many += "2026-01-01 00:00:00\treport " + std::to_string(i) + "\n";
  MakeFile(root / "typos.txt", many);
  httplib::Client http("127.0.0.1", server.Port());
  auto page = http.Get("/products/Veltra/Veltra_Librarian.exe?action=ShowErrorList");
  ASSERT_TRUE(page);
  EXPECT_LT(page->body.size(), 400u * 1024);
  EXPECT_NE(page->body.find("<li>2026-01-01 00:00:00\treport 59999</li>\n</ul>"),
            std::string::npos);
  EXPECT_EQ(page->body.find("report 0<"), std::string::npos);
  EXPECT_EQ(page->body.rfind("<!DOCTYPE html>", 0), 0u);
}

TEST_F(LibrarianTest, RepeatedDiffSetItemsAreWorkedOnce) {
  auto client = Client();
  TStringArray files;
  ASSERT_TRUE(client->FetchFileList("English", kLibraryFileMask, files));
  const std::string v1 = Document(1, 200);
  MakeFile(root / "English/Some Author/Some Title.txt", v1 + "An added line.\r\n");
  const std::string item = DiffSetItem("Some Author\\Some Title.txt", Crc32Register(v1));
  const TStringArray repeated(300, item);
  std::string answer;
  // The limit of 1 << 24 bytes, 16 MiB, is far above what the patch needs, so the size cut has no
  // part in the result.
  ASSERT_TRUE(client->RequestDiffSets("English", JoinDiffSetItems(repeated), 1 << 24, answer));
  TStringArray records = SplitDiffSetAnswer(answer);
  ASSERT_EQ(records.size(), 300u);
  std::string text = v1;
  EXPECT_TRUE(ApplyDiffSet(text, records[0]));
  EXPECT_EQ(text, v1 + "An added line.\r\n");
  // The first copy of the item gets the patch and the other 299 get empty records, so the answer
  // still has one record for each item asked.
  EXPECT_EQ(std::count(records.begin(), records.end(), ""), 299);
  EXPECT_EQ(librarian->server->Store().PatchesMade(), 1);
  // Asked again, the patch comes from the cache.
  ASSERT_TRUE(client->RequestDiffSets("English", item, 1 << 24, answer));
  EXPECT_EQ(SplitDiffSetAnswer(answer), (TStringArray{records[0]}));
  EXPECT_EQ(librarian->server->Store().PatchesMade(), 1);
}

TEST_F(LibrarianTest, UpdateAddressIgnoresTheHostHeader) {
  librarian.reset();
  MakeFile(root / "update.run", "new program bytes");
  MakeFile(root / "librarian.ini", "update=update.run\n");
  librarian = std::make_unique<TLoopbackLibrarian>(root.path());
  ASSERT_TRUE(librarian->started);
  const std::string rpc = "/products/veltra/Veltra_Librarian.exe?type=RPC&data=" +
                          FormUrlEncode(RpcData("FetchAppUpdateData", {"nul"}, {0}));
  httplib::Client http("127.0.0.1", librarian->server->Port());
  // The caller chooses the Host header, so an address built from it could point a client at
  // another machine for its new program.
  auto res = http.Get(rpc, {{"Host", "attacker.example"}});
  ASSERT_TRUE(res);
  TRpcDecoded d = DecodeRpcAnswer(res->body, false);
  ASSERT_TRUE(d.ok) << d.error;
  // The answer is the check value, a ";" and the address, so the part after the first ";" is
  // compared.
  EXPECT_EQ(d.resultText.substr(d.resultText.find(';') + 1),
            librarian->server->BaseUrl() + "products/veltra/update/update.run");

  // A configured public address wins over the bound one.
  librarian.reset();
  // The public address is given without a closing slash; the server puts one in before the path,
  // as the expected address shows.
  MakeFile(root / "librarian.ini", "update=update.run\npublic_url=https://books.example/lib\n");
  librarian = std::make_unique<TLoopbackLibrarian>(root.path());
  ASSERT_TRUE(librarian->started);
  d = DecodeRpcAnswer(librarian->server->Answer(RpcData("FetchAppUpdateData", {"nul"}, {0}), ""),
                      false);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.resultText.substr(d.resultText.find(';') + 1),
            "https://books.example/lib/products/veltra/update/update.run");
}

TEST_F(LibrarianTest, ListsOnlyLibrariesItServes) {
  TTempDir elsewhere;
  MakeFile(elsewhere / "a.txt", "outside the root");
  // The link looks like a library in the root, but its documents lie outside it, so it must not
  // appear in the list.
  std::filesystem::create_directory_symlink(elsewhere.path(), root / "Linked");
  auto client = Client();
  TStringArray libraries;
  ASSERT_TRUE(client->GetLanguageList(libraries));
  EXPECT_EQ(libraries, (TStringArray{"name=English;age=7;code=", "name=Hidden;age=2;code=staff"}));
}

TEST_F(LibrarianTest, HistoryKeepsTheNewestVersionsOnly) {
  librarian.reset();
  MakeFile(root / "librarian.ini", "history_versions=3\n");
  librarian = std::make_unique<TLoopbackLibrarian>(root.path());
  ASSERT_TRUE(librarian->started);
  TLibraryStore& store = librarian->server->Store();
  const std::string path = root / "English/Some Author/Other.htm";
  for (int i = 0; i < 6; ++i) {
    MakeFile(path, "<html>version " + std::to_string(i) + "</html>");
    // A distinct time stamp, so the store sees each edit.
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(i));
    // The listing, not the edit, puts the current text into the history, so it is called once for
    // each version.
    ASSERT_TRUE(store.FileList("English", ""));
  }
  // The history of a document is a directory named after it, with a file for each version kept.
  const std::string versions = root / ".history/English/Some Author/Other.htm.versions";
  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(versions))
    kept.push_back(ReadWholeFile(entry.path().string()));
  // A directory is read in no fixed order, so the texts are sorted before the comparison. With a
  // limit of 3, versions 0 to 2 must have been dropped.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"<html>version 3</html>", "<html>version 4</html>",
                                            "<html>version 5</html>"}));
}

TEST_F(LibrarianTest, PingsAreServedWhileSlowReadersAndIdleConnectionsHoldOn) {
  // 1,140 connections open at both ends in this process: more descriptors than a Debian
  // login's soft limit (1024) allows, so the soft limit is raised towards the hard one.
  constexpr rlim_t kWanted = 4096;
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < kWanted) {
    // The soft limit may be raised up to the hard one without special rights; the new value holds
    // for the rest of this process.
    files.rlim_cur = std::min(kWanted, files.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  }
  // Both ends of 1,140 connections take 2,280 descriptors, which leaves 120 of the 2,400 for
  // files, listening sockets and the probes.
  if (files.rlim_cur < 2400)
    GTEST_SKIP() << "needs 2,400 descriptors; the hard limit is " << files.rlim_max;
  MakeFile(root / "English/Some Author/images/large.gif", std::string(4 << 20, 'g'));
  const int port = librarian->server->Port();
  std::vector<int> held;
  // 40 readers that ask for the large file and then take nothing of it.
  const std::string request =
      "GET /products/Veltra/library/English/Some%20Author/images/large.gif HTTP/1.1\r\n"
      "Host: 127.0.0.1\r\n\r\n";
  for (int i = 0; i < 40; ++i) {
    const int fd = ConnectTo(port);
    ASSERT_GE(fd, 0);
    const int small = 4096;
    // With this small buffer the kernel takes in little of the 4 MiB file for a reader that never
    // calls recv, so the answer stays waiting on the server's side.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    held.push_back(fd);
  }
  // 1,100 connections that never send a byte: more than the old waiting table held.
  for (int i = 0; i < 1100; ++i) {
    const int fd = ConnectTo(port);
    ASSERT_GE(fd, 0) << i;
    held.push_back(fd);
  }
  // Gives the server time to accept the connections and to start on the 40 large answers before
  // the probes begin.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto client = Client();
  int answered = 0;
  for (int i = 0; i < 20; ++i) answered += client->Ping() ? 1 : 0;
  EXPECT_EQ(answered, 20);
  httplib::Client http("127.0.0.1", port);
  http.set_read_timeout(kProbeSeconds, 0);
  auto small = http.Get("/products/Veltra/library/English/Some%20Author/images/a.gif");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->body, "GIF89a-bytes");
  // The held connections are closed after the last probe, because closing them earlier would take
  // the load off the server.
  for (int fd : held) close(fd);
}
