// Runs the veltra-search program on a small library and reads its output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "common/code_pages.h"
#include "common/files.h"
#include "run_program.h"
#include "test_env.h"
#include "veltra/engine/document_kinds.h"

namespace {

// prefix: a command that runs the tool, such as one that changes the user, or variables of
// its environment. input: what standard input holds, through a pipe with pipeIn; without
// it, standard input is /dev/null.
TRun RunTool(const std::vector<std::string>& args, const std::string& prefix = "",
             const std::optional<std::string>& input = std::nullopt, bool pipeIn = false) {
  static const TTempDir scratch;
  std::string command = prefix + " " + VELTRA_SEARCH_BIN;
  for (const std::string& a : args) command += " " + ShellQuote(a);
  if (input) WriteWholeFile(scratch / "in", *input);
  if (input && pipeIn)
    command = "cat " + ShellQuote(scratch / "in") + " | " + command;
  else
    command += " <" + ShellQuote(input ? scratch / "in" : "/dev/null");
  return RunCommand(command);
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
  const TRun r = RunTool({"--json", "prophet", root + "Other", root + "Bible/"});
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
  auto sentences = [](const TRun& r) {
    std::vector<QString> out;
    for (const QJsonObject& line : JsonLines(r.out))
      if (line.contains("sentence")) out.push_back(line["sentence"].toString());
    return out;
  };
  TRun r = RunTool({"--json", "caf\xC3\xA9", root + "Bible", "--mask", ".nothing"});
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

// A UTF-8 text is searched through its copy in the library's code page, in its own place
// among the books and under its own name, whether the books are searched as the folders are
// walked or listed first (conversions on).
TEST_F(CommandLine, Utf8TextsKeepTheirPlace) {
  MakeFile(root + "U/a.txt", "The prophet spoke. End.");
  MakeFile(root + "U/b.txt", "A caf\xC3\xA9 prophet. End.");
  MakeFile(root + "U/c.txt", "The prophet came. End.");
  const std::string expected = root + "U/a.txt: The prophet spoke.\n" + root +
                               "U/b.txt: A cafe prophet.\n" + root + "U/c.txt: The prophet came.\n";
  for (const char* convert : {"--no-index", "--convert"}) {
    SCOPED_TRACE(convert);
    const TRun r = RunTool({convert, "prophet", root + "U"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
    const TRun listed = RunTool({convert, "-l", "prophet", root + "U"});
    EXPECT_EQ(listed.out, root + "U/a.txt\n" + root + "U/b.txt\n" + root + "U/c.txt\n");
  }
}

TEST_F(CommandLine, PlainOutputAndExitCodes) {
  TRun r = RunTool({"prophet (bible)", root});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(root + "Bible/a.txt (page 7): The prophet spoke.\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(root + "Bible/c.htm (page 12): The prophet of the house.\n"),
            std::string::npos)
      << r.out;
  // Three documents hold the hits; e.doc is searched and passed over by its kind.
  // The summary tells of the run: it goes to standard error, the hits alone to a pipe.
  EXPECT_EQ(r.err, "Found 7 sentences in 3 documents (4 searched)\n");
  EXPECT_EQ(r.out.find("Found"), std::string::npos) << r.out;

  r = RunTool({"spoke", root + "Bible"});
  EXPECT_EQ(r.err, "Found 2 sentences in 2 documents (4 searched)\n");

  r = RunTool({"nowhere", root});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Found 0 sentences in 0 documents (5 searched)\n");
  EXPECT_EQ(RunTool({"the of and", root}).status, 1);

  EXPECT_EQ(RunTool({}).status, 2);
  EXPECT_EQ(RunTool({"prophet"}).status, 2);
  EXPECT_EQ(RunTool({"prophet", root + "missing"}).status, 2);
  EXPECT_EQ(RunTool({"--bogus", "prophet", root}).status, 2);
  EXPECT_EQ(RunTool({"prophet", root, "--mask"}).status, 2);
}

TEST_F(CommandLine, AnyThreadCountGivesTheSameOutput) {
  for (const char* mode : {"--json", "--mask=.txt"}) {
    const TRun all = RunTool({mode, "prophet", root});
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
    const TRun r = RunTool(args, asOtherUser);
    EXPECT_EQ(r.status, 2) << r.err;  // even though sentences were found
    const std::string messages = "veltra-search: " + root + "Locked: Permission denied\n" +
                                 "veltra-search: " + root + "Bible/z.txt: Permission denied\n";
    EXPECT_EQ(r.err,
              json ? messages : messages + "Found 7 sentences in 3 documents (5 searched)\n");
    if (json) {
      const QJsonObject total = JsonLines(r.out).back();
      EXPECT_EQ(total["total"].toInt(), 7);
      EXPECT_EQ(total["documents"].toInt(), 3);
      EXPECT_EQ(total["files"].toInt(), 5);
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
  const TRun r = RunTool({"--json", "covenant", top});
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

// The options of grep that fit sentence hits.
class GrepOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.path();
    MakeFile(root + "a.txt", "The prophet spoke. The prophet came. The end.");
    MakeFile(root + "b.txt", "No such word here.");
    MakeFile(root + "sub/c.txt", "A prophet alone.");
    MakeFile(root + "sub/d.vlt1", "Nothing.");
  }
  TTempDir dir;
  std::string root;
};

TEST_F(GrepOptions, ListingsCountsAndLimits) {
  const std::string a = root + "a.txt", b = root + "b.txt", c = root + "sub/c.txt",
                    d = root + "sub/d.vlt1";
  struct TCase {
    std::vector<std::string> options;
    std::string out;
    int status;
  } cases[] = {
      {{"-l"}, a + "\n" + c + "\n", 0},
      {{"--files-with-matches"}, a + "\n" + c + "\n", 0},
      {{"--files-without-match"}, b + "\n" + d + "\n", 0},
      {{"-c"}, a + ":2\n" + b + ":0\n" + c + ":1\n" + d + ":0\n", 0},
      // -m caps the count, as in grep.
      {{"-c", "-m1"}, a + ":1\n" + b + ":0\n" + c + ":1\n" + d + ":0\n", 0},
      {{"--max-count", "1"}, a + ": The prophet spoke.\n" + c + ": A prophet alone.\n", 0},
      {{"-m", "0"}, "", 1},
      // A path listing outranks -c; -q outranks everything.
      {{"-lc"}, a + "\n" + c + "\n", 0},
      {{"-q"}, "", 0},
      {{"-l", "--quiet"}, "", 0},
      {{"-0", "-l"}, a + '\0' + c + '\0', 0},
      {{"--null", "-c"},
       a + '\0' + "2\n" + b + '\0' + "0\n" + c + '\0' + "1\n" + d + '\0' + "0\n",
       0},
  };
  for (const TCase& t : cases) {
    std::vector<std::string> args = t.options;
    args.insert(args.end(), {"prophet", root});
    const TRun r = RunTool(args);
    std::string shown;
    for (const std::string& o : t.options) shown += o + " ";
    EXPECT_EQ(r.out, t.out) << shown;
    EXPECT_EQ(r.status, t.status) << shown;
  }
  // Without a hit: -q and -l fail, --files-without-match lists every book.
  EXPECT_EQ(RunTool({"-q", "nowhere", root}).status, 1);
  EXPECT_EQ(RunTool({"-l", "nowhere", root}).out, "");
  TRun r = RunTool({"--files-without-match", "prophet", a});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
  // The summary follows the sentences that count, and --no-summary drops it.
  r = RunTool({"-m1", "prophet", root});
  EXPECT_EQ(r.err, "Found 2 sentences in 2 documents (4 searched)\n");
  EXPECT_EQ(RunTool({"--no-summary", "prophet", root}).err, "");
  EXPECT_EQ(RunTool({"-q", "prophet", root}).err, "");
}

TEST_F(GrepOptions, JsonGoesWithEveryListing) {
  const std::string a = root + "a.txt", c = root + "sub/c.txt";
  TRun r = RunTool({"--json", "-l", "--no-summary", "prophet", root});
  EXPECT_EQ(r.out, "{\"file\":\"" + a + "\"}\n{\"file\":\"" + c + "\"}\n");
  r = RunTool({"--json", "-c", "--no-summary", "prophet", root + "sub"});
  EXPECT_EQ(r.out, "{\"file\":\"" + c + "\",\"count\":1}\n{\"file\":\"" + root +
                       "sub/d.vlt1\",\"count\":0}\n");
  r = RunTool({"--json", "-m1", "prophet", a});
  ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
  EXPECT_NE(r.out.find("\"sentence\":\"The prophet spoke. \""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("{\"total\":1,\"documents\":1,"), std::string::npos) << r.out;
  EXPECT_EQ(RunTool({"--json", "-q", "prophet", root}).out, "");
}

TEST_F(GrepOptions, GlobsChooseAmongTheFilesBelowTheFolders) {
  const std::string a = root + "a.txt", b = root + "b.txt", c = root + "sub/c.txt";
  struct TCase {
    std::vector<std::string> globs;
    std::string out;
  } cases[] = {
      {{"-g", "*.txt"}, a + "\n" + b + "\n" + c + "\n"},
      {{"--glob", "!b*"}, a + "\n" + c + "\n" + root + "sub/d.vlt1\n"},
      {{"-g", "*.txt", "-g", "!a.txt"}, b + "\n" + c + "\n"},
      {{"-g", "sub/*"}, c + "\n" + root + "sub/d.vlt1\n"},
      {{"-g*.htm"}, ""},
  };
  for (const TCase& t : cases) {
    std::vector<std::string> args = {"-c", "--no-summary"};
    args.insert(args.end(), t.globs.begin(), t.globs.end());
    args.insert(args.end(), {"zzz", root});
    std::string out = RunTool(args).out;
    // Only the paths matter here.
    out = std::regex_replace(out, std::regex(":0\n"), "\n");
    EXPECT_EQ(out, t.out) << t.globs.back();
  }
  // A book named on its own is searched whatever the globs and the mask say.
  MakeFile(root + "notes.md", "A prophet in notes.");
  EXPECT_EQ(RunTool({"-l", "-g", "!*.txt", "prophet", a}).out, a + "\n");
}

TEST_F(GrepOptions, ColourFollowsTheTerminalNoColorAndTerm) {
  const std::string bold = "\x1b[1;31mprophet\x1b[0m";
  const std::string a = root + "a.txt";
  EXPECT_NE(RunTool({"--color=always", "prophet", a}).out.find(bold), std::string::npos);
  EXPECT_NE(RunTool({"--color=always", "prophet", a}, "NO_COLOR=1").out.find(bold),
            std::string::npos);
  for (const char* never : {"--color=never", "--color", "--color=auto"})
    EXPECT_EQ(RunTool({never, "prophet", a}).out.find('\x1b'), std::string::npos) << never;
  EXPECT_EQ(RunTool({"--color=sometimes", "prophet", a}).status, 2);
  // auto on a terminal: script gives the program one.
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
  auto onTerminal = [&](const std::string& env) {
    const std::string inner =
        env + " " + std::string(VELTRA_SEARCH_BIN) + " prophet " + ShellQuote(a);
    return RunTool({}, "script -qec " + ShellQuote(inner) + " /dev/null; exit 0; ").out;
  };
  EXPECT_NE(onTerminal("TERM=xterm").find(bold), std::string::npos);
  EXPECT_EQ(onTerminal("TERM=xterm NO_COLOR=1").find('\x1b'), std::string::npos);
  EXPECT_EQ(onTerminal("TERM=dumb").find('\x1b'), std::string::npos);
  EXPECT_NE(onTerminal("TERM=xterm NO_COLOR=").find(bold), std::string::npos);
}

// In Windows-1251 Ј and Ґ are letters, not the pound and yen signs of Windows-1252: a found
// word is marked where it stands whole in the library's words, and its case is the library's.
TEST(Colour, MarksWholeWordsOfTheLibrarysCodePage) {
  const TTempDir dir;
  const std::string book = dir / "r.txt";
  MakeFile(book, Utf8ToCodePage("Ован и Јован пришли. Он сказал «Јован» тихо. "
                                "Старый Ґанок и новый ганок.",
                                1251));
  const std::string on = "\x1b[1;31m", off = "\x1b[0m";
  const struct {
    const char* query;
    std::string line;
  } cases[] = {
      {"ован", on + "Ован" + off + " и Јован пришли."},
      {"јован", "Ован и " + on + "Јован" + off + " пришли.\n" + book + ": Он сказал «" + on +
                    "Јован" + off + "» тихо."},
      {"ганок", "Старый Ґанок и новый " + on + "ганок" + off + "."},
  };
  for (const auto& c : cases) {
    const TRun r = RunTool({"--color=always", "--language", "Russian", c.query, book});
    EXPECT_EQ(r.status, 0) << c.query;
    EXPECT_EQ(r.out, book + ": " + c.line + "\n") << c.query;
  }
}

TEST_F(GrepOptions, FilesStandardInputAndMissingPaths) {
  const std::string a = root + "a.txt";
  TRun r = RunTool({"came", a, root + "sub/c.txt"});
  EXPECT_EQ(r.out, a + ": The prophet came.\n");
  EXPECT_EQ(r.err, "Found 1 sentence in 1 document (2 searched)\n");
  // "-", or a pipe with no path; UTF-8 is read as for files (accents folded for English).
  const std::string text = "Proph\xC3\xA9ts wait. The prophet waits.";
  for (const bool pipeIn : {false, true}) {
    r = RunTool({"-c", "wait"}, "", text, pipeIn);
    EXPECT_EQ(r.out, "(standard input):2\n") << pipeIn;
    EXPECT_EQ(r.status, 0);
  }
  r = RunTool({"prophet", "-", a}, "", "Where is the prophet?");
  // In the order given.
  EXPECT_EQ(r.out, "(standard input): Where is the prophet?\n" + a + ": The prophet spoke.\n" + a +
                       ": The prophet came.\n");
  // A text in the library's code page passes as it is.
  r = RunTool({"--language", "French", "caf\xC3\xA9", "-"}, "", "Un caf\xE9 noir.");
  EXPECT_EQ(r.out, "(standard input): Un caf\xC3\xA9 noir.\n");
  // No path and no pipe: nothing to search.
  EXPECT_EQ(RunTool({"prophet"}).status, 2);
  r = RunTool({"prophet", root + "missing", a});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "veltra-search: " + root + "missing: No such file or directory\n");
}

TEST_F(GrepOptions, QuietStopsAtTheFirstHitAndNoMessagesSilencesUnreadables) {
  MakeFile(root + "z.txt", "A sealed prophet.");
  ASSERT_EQ(chmod((root + "z.txt").c_str(), 0), 0);
  std::string asOtherUser;
  if (geteuid() == 0) {
    asOtherUser = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    chmod(TestRoot().c_str(), 0755);
    chmod(root.c_str(), 0755);
    chmod((root + "sub").c_str(), 0755);
  }
  const std::string sealed = "veltra-search: " + root + "z.txt: Permission denied\n";
  TRun r = RunTool({"prophet", root}, asOtherUser);
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.starts_with(sealed)) << r.err;
  r = RunTool({"-s", "prophet", root}, asOtherUser);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Found 3 sentences in 2 documents (4 searched)\n");
  // a.txt comes first: -q ends there, before it would reach z.txt.
  r = RunTool({"-q", "prophet", root}, asOtherUser);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // With nothing found the unreadable file still decides the status.
  r = RunTool({"-q", "sealed", root}, asOtherUser);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, sealed);
}

// The names of the long options in a text, in the form the text writes them.
std::set<std::string> LongOptions(const std::string& text, const std::string& dashes) {
  std::set<std::string> names;
  const std::regex pattern(dashes + "([a-z][a-z-]*[a-z])");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it)
    names.insert((*it)[1]);
  return names;
}

TEST(SearchOptionLists, HelpManualPageAndCompletionsAgree) {
  const TRun help = RunTool({"--help"});
  ASSERT_EQ(help.status, 0);
  const std::set<std::string> options = LongOptions(help.out, "--");
  EXPECT_TRUE(options.contains("files-without-match") && options.contains("color")) << help.out;
  // The manual's options section names each option in a .TP paragraph.
  const std::string manual = ReadWholeFile(VELTRA_SEARCH_MAN_PAGE);
  const size_t from = manual.find(".SH OPTIONS"), to = manual.find(".SH", from + 1);
  ASSERT_NE(from, std::string::npos);
  std::string paragraphs;
  std::istringstream lines(manual.substr(from, to - from));
  bool heading = false;
  for (std::string line; std::getline(lines, line);) {
    if (heading) paragraphs += line + "\n";
    heading = line == ".TP";
  }
  paragraphs = std::regex_replace(paragraphs, std::regex(R"(\\-)"), "-");
  EXPECT_EQ(LongOptions(paragraphs, "--"), options);
  const std::string folder = VELTRA_COMPLETIONS_DIR;
  EXPECT_EQ(LongOptions(ReadWholeFile(folder + "/veltra-search.bash"), "--"), options);
  EXPECT_EQ(LongOptions(ReadWholeFile(folder + "/_veltra-search"), "--"), options);
  EXPECT_EQ(LongOptions(ReadWholeFile(folder + "/veltra-search.fish"), " -l "), options);
  // bash offers the names and the values of --color.
  auto bashOffers = [&](const std::string& words, int word) {
    const std::string script = "source " + ShellQuote(folder + "/veltra-search.bash") +
                               "; COMP_WORDS=(" + words + "); COMP_CWORD=" + std::to_string(word) +
                               "; _veltra_search; echo \"${COMPREPLY[*]}\"";
    return RunTool({}, "bash -c " + ShellQuote(script) + "; exit; ").out;
  };
  EXPECT_EQ(bashOffers("veltra-search --files-with", 1),
            "--files-with-matches --files-without-match\n");
  EXPECT_EQ(bashOffers("veltra-search --color = a", 3), "auto always\n");
  EXPECT_EQ(bashOffers("veltra-search -q", 1), "-q\n");
  // zsh reads its script, and fish offers what the table holds.
  EXPECT_EQ(
      RunTool({}, "zsh -n " + ShellQuote(folder + "/_veltra-search") + "; echo $?; exit; ").out,
      "0\n");
  auto fishOffers = [&](const std::string& line) {
    const std::string script = "source " + ShellQuote(folder + "/veltra-search.fish") +
                               "; complete -C " + ShellQuote(line);
    return RunTool({}, "fish -c " + ShellQuote(script) + "; exit; ").out;
  };
  EXPECT_EQ(fishOffers("veltra-search --files-w"),
            "--files-without-match\tprint only the paths of books searched without a hit\n"
            "--files-with-matches\tprint only the paths of books with a hit\n");
  EXPECT_NE(fishOffers("veltra-search --color=").find("--color=never\t"), std::string::npos);
  EXPECT_NE(fishOffers("veltra-search --lang").find("the library's language"), std::string::npos);
  // The short names too.
  for (const char* pair : {"-l, --files-with-matches", "-c, --count", "-m, --max-count",
                           "-q, --quiet", "-s, --no-messages", "-0, --null", "-g, --glob"}) {
    EXPECT_NE(help.out.find(pair), std::string::npos) << pair;
    const std::string name = std::string(pair).substr(1, 1);
    EXPECT_NE(ReadWholeFile(folder + "/veltra-search.fish").find(" -s " + name + " "),
              std::string::npos)
        << pair;
  }
}

}  // namespace
