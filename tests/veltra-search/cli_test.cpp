// Runs the veltra-search program on a small library and reads its output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <cstdlib>

#include "common/files.h"
#include "test_env.h"
#include "veltra/engine/document_kinds.h"

namespace {

struct TResult {
  int status = -1;
  std::string out, err;
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// prefix: a command that runs the tool, such as one that changes the user.
TResult RunTool(const std::vector<std::string>& args, const std::string& prefix = "") {
  static const TTempDir errors;
  std::string command = prefix + VELTRA_SEARCH_BIN;
  for (const std::string& a : args) command += " " + Quote(a);
  command += " 2>" + Quote(errors / "err");
  TResult r;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = ReadWholeFile(errors / "err");
  return r;
}

std::vector<QJsonObject> JsonLines(const std::string& out) {
  std::vector<QJsonObject> lines;
  size_t i = 0;
  while (i < out.size()) {
    const size_t j = std::min(out.find('\n', i), out.size());
    QJsonParseError error;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromStdString(out.substr(i, j - i)), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << out.substr(i, j - i);
    lines.push_back(doc.object());
    i = j + 1;
  }
  return lines;
}

std::string Filler(size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += "Words stand here and there. ";
  return out;
}

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.path();
    const std::string book = "<p7>The prophet spoke. " + Filler(5200) +
                             "Then the prophet came \xE0 caf\xE9. " + Filler(100) +
                             "A cafe prophet.";
    MakeFile(root + "Bible/a.txt", book);
    MakeFile(root + "Bible/b.vlt1", ScrambleText(book) + std::string(kScrambleTrailer));
    MakeFile(root + "Bible/c.htm",
             "<link href=\"vlt.css\"><c:12>The prophet of the <b>house</b>.</body>");
    MakeFile(root + "Bible/d.htm", "<html>A foreign prophet.</html>");
    MakeFile(root + "Bible/e.doc", "A word-processor prophet.");
    MakeFile(root + "Other/f.txt", "No such word.");
  }
  TTempDir dir;
  std::string root;
};

TEST_F(CommandLine, JsonLinesDescribeEveryHitAndTheTotals) {
  const TResult r = RunTool({"--json", "prophet", root + "Other", root + "Bible/"});
  ASSERT_EQ(r.status, 0);
  const auto lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 8u);  // 3 + 3 twins + 1 own HTML + totals
  const QJsonObject& total = lines.back();
  EXPECT_EQ(total["total"].toInt(), 7);
  EXPECT_EQ(total["documents"].toInt(), 3);
  EXPECT_EQ(total["files"].toInt(), 5);  // a, b, c, e.doc (skipped by kind), f
  EXPECT_EQ(total["key"].toString(), "prophet");
  EXPECT_EQ(total["foundWords"].toArray(), QJsonArray({"prophet"}));

  const QJsonObject& first = lines[0];
  EXPECT_EQ(first["doc"].toInt(), 0);
  EXPECT_EQ(first["hit"].toInt(), 0);
  EXPECT_EQ(first["file"].toString().toStdString(), root + "Bible/a.txt");
  EXPECT_EQ(first["sentence"].toString(), "The prophet spoke. ");
  EXPECT_EQ(first["pageLabel"].toString(), "7");
  EXPECT_EQ(first["sentenceStart"].toInt(), 1);
  EXPECT_EQ(first["matchOffset"].toInt(), 7);
  // The second hit lies more than 5000 bytes after the marker and still has its page; text
  // is UTF-8.
  EXPECT_EQ(lines[1]["pageLabel"].toString(), "7");
  EXPECT_EQ(lines[1]["sentence"].toString(), QString::fromUtf8("Then the prophet came à café. "));
  EXPECT_EQ(lines[2]["sentence"].toString(), "A cafe prophet. ");

  // The scrambled twin reports the same hits.
  for (int i = 0; i < 3; ++i) {
    const QJsonObject& twin = lines[3 + i];
    EXPECT_EQ(twin["doc"].toInt(), 1);
    EXPECT_EQ(twin["file"].toString().toStdString(), root + "Bible/b.vlt1");
    for (const char* field : {"hit", "sentenceStart", "matchOffset", "pageLabel", "sentence"})
      EXPECT_EQ(twin[field], lines[i][field]) << field;
  }
  EXPECT_EQ(lines[6]["pageLabel"].toString(), "12");
  EXPECT_EQ(lines[6]["sentence"].toString(), "The prophet of the <b>house</b>. ");
}

TEST_F(CommandLine, FoldsAccentsForEnglishOnly) {
  auto sentences = [](const TResult& r) {
    std::vector<QString> out;
    for (const QJsonObject& line : JsonLines(r.out))
      if (line.contains("sentence")) out.push_back(line["sentence"].toString());
    return out;
  };
  TResult r = RunTool({"--json", "caf\xC3\xA9", root + "Bible", "--mask", ".nothing"});
  ASSERT_EQ(r.status, 0);
  // English: the query becomes "cafe", which finds the unaccented spelling only.
  EXPECT_EQ(sentences(r).size(), 2u);
  for (const QString& s : sentences(r)) EXPECT_EQ(s, "A cafe prophet. ");

  r = RunTool({"--json", "--language", "French", "caf\xC3\xA9", root + "Bible"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(sentences(r).size(), 2u);
  for (const QString& s : sentences(r))
    EXPECT_EQ(s, QString::fromUtf8("Then the prophet came à café. "));
}

TEST_F(CommandLine, PlainOutputAndExitCodes) {
  TResult r = RunTool({"prophet (bible)", root});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(root + "Bible/a.txt (page 7): The prophet spoke.\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(root + "Bible/c.htm (page 12): The prophet of the house.\n"),
            std::string::npos)
      << r.out;
  // Three documents hold the hits; e.doc is searched and passed over by its kind.
  EXPECT_TRUE(r.out.ends_with("Found 7 sentences in 3 documents (4 searched)\n")) << r.out;

  r = RunTool({"spoke", root + "Bible"});
  EXPECT_TRUE(r.out.ends_with("Found 2 sentences in 2 documents (4 searched)\n")) << r.out;

  r = RunTool({"nowhere", root});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Found 0 sentences in 0 documents (5 searched)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(RunTool({"the of and", root}).status, 1);

  EXPECT_EQ(RunTool({}).status, 2);
  EXPECT_EQ(RunTool({"prophet"}).status, 2);
  EXPECT_EQ(RunTool({"prophet", root + "missing"}).status, 2);
  EXPECT_EQ(RunTool({"--bogus", "prophet", root}).status, 2);
  EXPECT_EQ(RunTool({"prophet", root, "--mask"}).status, 2);
}

TEST_F(CommandLine, AnyThreadCountGivesTheSameOutput) {
  for (const char* mode : {"--json", "--mask=.txt"}) {
    const TResult all = RunTool({mode, "prophet", root});
    ASSERT_EQ(all.status, 0);
    for (const char* threads : {"--threads=1", "--threads=3"})
      EXPECT_EQ(RunTool({mode, threads, "prophet", root}).out, all.out) << mode << threads;
  }
  for (const char* wrong : {"--threads=0", "--threads=x", "--threads=2x", "--threads"})
    EXPECT_EQ(RunTool({wrong, "prophet", root}).status, 2) << wrong;
}

TEST_F(CommandLine, UnreadableFilesAndFoldersAreNamedAndNotCounted) {
  MakeFile(root + "Locked/g.txt", "A hidden prophet.");
  MakeFile(root + "Bible/z.txt", "A sealed prophet.");
  ASSERT_EQ(chmod((root + "Locked").c_str(), 0), 0);
  ASSERT_EQ(chmod((root + "Bible/z.txt").c_str(), 0), 0);
  // Permissions do not hold for root: the search then runs as the user nobody, who must be
  // able to reach the rest of the fixture.
  std::string asOtherUser;
  if (geteuid() == 0) {
    asOtherUser = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    chmod(TestRoot().c_str(), 0755);
    chmod(root.c_str(), 0755);
  }
  for (const bool json : {false, true}) {
    std::vector<std::string> args = {"prophet", root};
    if (json) args.insert(args.begin(), "--json");
    const TResult r = RunTool(args, asOtherUser);
    EXPECT_EQ(r.status, 2) << r.err;  // even though sentences were found
    EXPECT_EQ(r.err, "veltra-search: " + root + "Locked: Permission denied\n" +
                         "veltra-search: " + root + "Bible/z.txt: Permission denied\n");
    if (json) {
      const QJsonObject total = JsonLines(r.out).back();
      EXPECT_EQ(total["total"].toInt(), 7);
      EXPECT_EQ(total["documents"].toInt(), 3);
      EXPECT_EQ(total["files"].toInt(), 5);
    } else {
      EXPECT_TRUE(r.out.ends_with("Found 7 sentences in 3 documents (5 searched)\n")) << r.out;
    }
  }
  chmod((root + "Locked").c_str(), 0755);
}

// A chain of folders "d" below the current folder, deeper than any path the system takes at
// once, made and removed by stepping through it (no whole path is ever passed).
class TDeepChain {
 public:
  TDeepChain(const std::string& top, int depth) : depth_(depth) {
    saved_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (saved_ < 0 || ::chdir(top.c_str()) != 0) return;
    for (int level = 1; level <= depth_; ++level) {
      if (::mkdir("d", 0755) != 0 || ::chdir("d") != 0) break;
      made_ = level;
      if (level == depth_ / 2) Write("middle.txt", "The covenant held halfway.");
    }
    Write("deep.txt", "Far down the covenant stood.");
    ::fchdir(saved_);
  }
  ~TDeepChain() {
    if (saved_ >= 0) ::close(saved_);
  }
  TDeepChain(const TDeepChain&) = delete;
  TDeepChain& operator=(const TDeepChain&) = delete;
  int Made() const { return made_; }

  // Removes the chain below top.
  void Remove(const std::string& top) {
    if (::chdir(top.c_str()) != 0) return;
    for (int level = 1; level <= made_; ++level)
      if (::chdir("d") != 0) break;
    for (int level = made_; level >= 1; --level) {
      ::unlink("deep.txt");
      ::unlink("middle.txt");
      if (::chdir("..") != 0) break;
      ::rmdir("d");
    }
    ::fchdir(saved_);
  }

 private:
  static void Write(const char* name, const std::string& text) {
    if (FILE* f = std::fopen(name, "wb")) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
  }
  int depth_;
  int made_ = 0;
  int saved_ = -1;
};

TEST(DeepTree, TenThousandLevelsAreSearchedToTheBottom) {
  // Removing ten thousand folders from a disk that discards freed blocks takes most of a
  // minute, so the tree goes to memory where the system offers a folder there.
  TTempDir fallback;
  std::string shm = "/dev/shm/veltra-deep-XXXXXX";
  const std::string top = ::mkdtemp(shm.data()) ? shm + "/" : fallback.path();
  MakeFile(top + "top.txt", "The covenant began here.");
  constexpr int kDepth = 10000;
  TDeepChain chain(top, kDepth);
  ASSERT_EQ(chain.Made(), kDepth);
  const TResult r = RunTool({"--json", "covenant", top});
  chain.Remove(top);
  ::unlink((top + "top.txt").c_str());
  if (top != fallback.path()) ::rmdir(top.c_str());
  EXPECT_EQ(r.status, 0);
  const std::vector<QJsonObject> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out.substr(0, 2000);
  std::string chainPath;
  for (int level = 0; level < kDepth; ++level) chainPath += "d/";
  // Sorted by path: "d/..." before "top.txt", and the deep file before the middle one,
  // since "d/" comes before "m".
  EXPECT_EQ(lines[0]["file"].toString().toStdString(), top + chainPath + "deep.txt");
  EXPECT_EQ(lines[0]["sentence"].toString(), "Far down the covenant stood. ");
  EXPECT_EQ(lines[1]["file"].toString().toStdString(),
            top + chainPath.substr(0, kDepth) + "middle.txt");
  EXPECT_EQ(lines[2]["file"].toString().toStdString(), top + "top.txt");
  EXPECT_EQ(lines[3]["total"].toInt(), 3);
  EXPECT_EQ(lines[3]["documents"].toInt(), 3);
}

}  // namespace
