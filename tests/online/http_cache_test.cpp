// What veltra-librarian tells caches: validators and 304 on what stays the same, no-store on
// what changes per call, and a line per request in its access log; and its settings read
// again on SIGHUP.
#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>

#include <thread>

#include "common/files.h"
#include "librarian_child.h"
#include "test_env.h"
#include "veltra/online/rpc_codec.h"

namespace {

// Starts the real library server as a child process on a scratch directory and checks over plain
// HTTP what a cache may keep. Call builds the address of an RPC request, encoded with the key the
// child was started with. The first test collects the validators of a list, a text and a picture,
// sends them back before and after an edit, and ends by counting the lines of the access log, so
// each request it makes matters. The second rewrites librarian.ini, sends SIGHUP and watches which
// version the server offers.
std::string Call(const std::string& operation, const std::vector<std::string>& names,
                 const std::vector<TRpcValue>& values) {
  return "/products/veltra/Veltra_Librarian.exe?type=RPC&data=" +
         EncodeRpcRequest(BuildRpcRequestText(operation, names, values), "quill");
}

}  // namespace

TEST(HttpCaching, ValidatorsNotModifiedAndNoStore) {
  TTempDir root;
  MakeFile(root / "English/Books/Book.txt", "The first text of the book.\n");
  MakeFile(root / "English/Books/cover.gif", "GIF89a-one");
  const std::string log = root / "access.log";
  // The 0 means no memory limit; it has to be given so that the extra arguments can follow.
  TLibrarianProcess child(root.path(), "quill", 0, {"--access-log", log});
  ASSERT_FALSE(child.url().empty());
  // The address ends in a slash, which is cut off because the paths below start with one.
  httplib::Client http(child.url().substr(0, child.url().size() - 1));

  const std::string list = Call("FetchFileList", {"language", "filemask"}, {"English", ".txt"});
  const std::string text =
      Call("FetchDocumentText", {"language", "filepath"}, {"English", "Books\\Book.txt"});
  const std::string picture = "/products/Veltra/library/English/Books/cover.gif";
  struct TSeen {
    std::string etag, modified;
  };
  // Fetches a path without conditions, checks its caching headers and returns both validators for
  // the conditional requests that follow.
  auto first = [&](const std::string& path, const char* cacheControl) {
    auto res = http.Get(path);
    EXPECT_TRUE(res && res->status == 200) << path;
    if (!res) return TSeen{};
    EXPECT_EQ(res->get_header_value("Cache-Control"), cacheControl) << path;
    const TSeen seen{res->get_header_value("ETag"), res->get_header_value("Last-Modified")};
    // A strong entity tag starts with the quote itself; a weak one would start with W/.
    EXPECT_EQ(seen.etag.front(), '"') << path;
    EXPECT_NE(seen.modified.find(" GMT"), std::string::npos) << path;
    return seen;
  };
  // Gives -1 when no answer came, so a lost connection fails the comparison instead of being
  // dereferenced.
  auto status = [&](const std::string& path, const httplib::Headers& headers) {
    auto res = http.Get(path, headers);
    if (!res) return -1;
    if (res->status == 304) {
      EXPECT_TRUE(res->body.empty()) << path;
    }
    return res->status;
  };

  const TSeen listSeen = first(list, "max-age=5, must-revalidate");
  const TSeen textSeen = first(text, "max-age=1, must-revalidate");
  const TSeen pictureSeen = first(picture, "max-age=60, must-revalidate");
  for (const auto& [path, seen] :
       {std::pair{list, listSeen}, {text, textSeen}, {picture, pictureSeen}}) {
    EXPECT_EQ(status(path, {{"If-None-Match", seen.etag}}), 304) << path;
    // The header may list several tags, and one match among them is enough for a 304.
    EXPECT_EQ(status(path, {{"If-None-Match", "\"other\", " + seen.etag}}), 304) << path;
    // A call's date is one instance's own: only its ETag validates it.
    EXPECT_EQ(status(path, {{"If-Modified-Since", seen.modified}}), path == picture ? 304 : 200)
        << path;
    EXPECT_EQ(status(path, {{"If-None-Match", "\"other\""}}), 200) << path;
    // If-None-Match decides over a date that alone would match.
    EXPECT_EQ(status(path, {{"If-None-Match", "\"other\""}, {"If-Modified-Since", seen.modified}}),
              200)
        << path;
    // A date years before the files were written means they have changed since, so the full answer
    // goes out for all three paths.
    EXPECT_EQ(status(path, {{"If-Modified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}}), 200) << path;
  }

  // The publisher's edit: the old validators no longer match.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  MakeFile(root / "English/Books/Book.txt", "The mended text of the book, a little longer.\n");
  // The new picture has the same ten bytes of length as the old one, so the size cannot reveal the
  // edit; the pause above gives it a later time stamp.
  MakeFile(root / "English/Books/cover.gif", "GIF89a-two");
  EXPECT_EQ(status(list, {{"If-None-Match", listSeen.etag}}), 200);
  EXPECT_EQ(status(text, {{"If-None-Match", textSeen.etag}}), 200);
  EXPECT_EQ(status(picture, {{"If-None-Match", pictureSeen.etag}}), 200);
  auto changed = http.Get(text);
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->get_header_value("ETag"), textSeen.etag);

  // What changes per call or changes something is never kept.
  for (const std::string& path :
       {Call("ping", {}, {}), Call("SubmitTypo", {"item"}, {"YSByZXBvcnQ="}),
        std::string("/products/Veltra/Veltra_Librarian.exe?action=ShowErrorList"),
        Call("FetchFileList", {"language", "filemask"}, {"Nowhere", ".txt"})}) {
    // The star matches whatever exists, so a 200 here shows that these answers take no part in
    // validation at all.
    auto res = http.Get(path, {{"If-None-Match", "*"}});
    ASSERT_TRUE(res) << path;
    // The list of the unknown library is a 200 as well: its error travels in the body, and it must
    // not be kept either.
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store") << path;
    EXPECT_FALSE(res->has_header("ETag")) << path;
  }

  // One line a request: time, client, request, status, bytes, duration.
  const std::string lines = ReadWholeFile(log);
  // The count follows from the requests above: 3 first fetches, 6 conditional ones for each of 3
  // paths, 3 after the edit, 1 for the changed text and 4 that are not kept, so 3 + 18 + 3 + 1 + 4
  // = 29. A request added to this test changes it.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 29) << lines;
  EXPECT_NE(lines.find(" 127.0.0.1 \"GET /products/veltra/Veltra_Librarian.exe FetchDocumentText "
                       "language=English filepath=Books\\Book.txt\" 304 0 "),
            std::string::npos)
      << lines;
  // The 10 is the body size, the length of "GIF89a-one".
  EXPECT_NE(lines.find("\"GET /products/Veltra/library/English/Books/cover.gif\" 200 10 "),
            std::string::npos)
      << lines;
  // The quote closes right after the operation name: the submitted report itself is not written to
  // the log.
  EXPECT_NE(lines.find("\"GET /products/veltra/Veltra_Librarian.exe SubmitTypo\" 200 "),
            std::string::npos)
      << lines;
}

TEST(LibrarianSettings, SighupReadsThemAgainUnlessTheUpdateWouldNotVerify) {
  TTempDir root;
  MakeFile(root / "English/Book.txt", "a book\n");
  MakeFile(root / "librarian.ini", "version=230\n");
  TLibrarianProcess child(root.path(), "quill");
  ASSERT_FALSE(child.url().empty());
  httplib::Client http(child.url().substr(0, child.url().size() - 1));
  const std::string version = Call("FastVersionRequest", {}, {});
  auto offered = [&] {
    auto res = http.Get(version);
    return res ? res->body : std::string();
  };
  // The answer once the server has had time for a signal (it looks ten times a second).
  auto after = [&](const std::string& expected) {
    std::string answer;
    // Tries 50 times with 20 ms between, about a second, and returns the last answer either way,
    // so a failure is judged on what was really offered.
    for (int i = 0; i < 50; ++i) {
      answer = offered();
      if (answer.find(expected) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return answer;
  };
  ASSERT_NE(offered().find("230"), std::string::npos);
  MakeFile(root / "librarian.ini", "version=231\n");
  EXPECT_NE(offered().find("230"), std::string::npos) << "read at start only";
  ASSERT_EQ(kill(child.pid(), SIGHUP), 0);
  EXPECT_NE(after("231").find("231"), std::string::npos);

  // An update without its signed manifest is not taken on; the server goes on as it was.
  MakeFile(root / "update.run", "a program");
  MakeFile(root / "librarian.ini", "version=232\nupdate=update.run\n");
  ASSERT_EQ(kill(child.pid(), SIGHUP), 0);
  // 400 ms covers about four of the server's looks for a signal, so a version that is still 231
  // means the new settings were refused, not that they were still unread.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_NE(offered().find("231"), std::string::npos);
  // Without the update line the settings are acceptable again, which shows that a refusal does not
  // stop the server from heeding later signals.
  MakeFile(root / "librarian.ini", "version=233\n");
  ASSERT_EQ(kill(child.pid(), SIGHUP), 0);
  EXPECT_NE(after("233").find("233"), std::string::npos);
}
