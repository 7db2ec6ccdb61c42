// The search index only spares reading books: veltra-search prints the same bytes with it,
// without it, and with entries that no longer match their books.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/files.h"
#include "run_program.h"
#include "test_env.h"
#include "veltra/documents/conversion.h"
#include "veltra/engine/document_kinds.h"
#include "veltra/engine/language_profile.h"
#include "veltra/engine/query.h"
#include "veltra/search/book_index.h"

namespace {

TRun Search(const std::vector<std::string>& args) {
  std::string command = VELTRA_SEARCH_BIN;
  for (const std::string& a : args) command += " " + ShellQuote(a);
  return RunCommand(command + " 2>&1");
}

std::string Prose(size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += "And the men went on their way to the city of the plain. ";
  return out;
}

class IndexedSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.path();
    // Page markers far from the hits, sentences across the overlap of the index's rows.
    MakeFile(root + "Bible/a.txt", "<p3>" + Prose(6000) + "Melchizedek king of Salem. " +
                                       Prose(100) + "<p4>Mercy and truth are met together.");
    const std::string scrambled =
        "<p9>The covenant of peace. " + Prose(300) + "Surely goodness and mercy shall follow me.";
    MakeFile(root + "Bible/b.vlt1", ScrambleText(scrambled) + std::string(kScrambleTrailer));
    MakeFile(root + "Bible/c.htm", "<link href=\"vlt.css\"><c:12>The COVENANT of the <b>Lord</b>.");
    MakeFile(root + "Bible/Psalms/d.txt", Prose(2000) + "Blessings on the head of the just.");
    MakeFile(root + "Bible/Psalms/e.txt", "Mercy endureth for ever. Truth is not here, mercy is.");
    MakeFile(root + "Other/f.txt", "No such word at all, an ox and an ass.");
    // Windows-1252: capitals beyond A-Z fold as the scan folds them.
    MakeFile(root + "French/g.txt", "Le CAF\xC9 est ferm\xE9. Une rue sans nom.");
    MakeFile(root + "French/h.txt", "Rien de rien.");
  }
  TTempDir dir;
  std::string root;
};

TEST_F(IndexedSearch, PrintsWhatAFullScanPrints) {
  struct TCase {
    std::vector<std::string> query;
  };
  const std::vector<TCase> cases = {
      {{"Melchizedek"}},         // rare
      {{"the"}},                 // frequent
      {{"\"the * of\""}},        // phrase with a wildcard
      {{"mercy -truth"}},        // exclusion
      {{"mercy truth"}},         // two word groups
      {{"an"}},                  // shorter than a trigram
      {{"cov?nant"}},            // "?" in the key
      {{"covenant (psalms)"}},   // folder filter, nothing found
      {{"nosuchwordanywhere"}},  // nothing found
      {{"--language", "French", "caf\xC3\xA9"}},
      {{"--language", "French", "ferm\xC3\xA9"}},
  };
  auto run = [&](const std::vector<std::string>& flags, const TCase& c, bool json) {
    std::vector<std::string> args = flags;
    if (json) args.push_back("--json");
    args.insert(args.end(), c.query.begin(), c.query.end());
    const bool french = c.query.front() == "--language";
    args.push_back(root + (french ? "French" : "Bible"));
    if (!french) args.push_back(root + "Other");
    return Search(args);
  };
  for (const bool json : {false, true}) {
    for (const TCase& c : cases) {
      const std::string what = c.query.back() + (json ? " (json)" : "");
      const TRun plain = run({"--no-index"}, c, json);
      const TRun updating = run({"--index"}, c, json);
      const TRun indexed = run({}, c, json);
      EXPECT_EQ(updating.out, plain.out) << what;
      EXPECT_EQ(updating.status, plain.status) << what;
      EXPECT_EQ(indexed.out, plain.out) << what;
      EXPECT_EQ(indexed.status, plain.status) << what;
    }
  }
  EXPECT_TRUE(
      std::filesystem::exists(std::string(getenv("VELTRA_HOME")) + "/data/Index/English.db"));
  EXPECT_TRUE(
      std::filesystem::exists(std::string(getenv("VELTRA_HOME")) + "/data/Index/French.db"));
}

TEST_F(IndexedSearch, ABookChangedSinceIndexingIsRead) {
  ASSERT_EQ(Search({"--index", "Melchizedek", root + "Other"}).status, 1);
  // The same size: only the file's times tell that the entry is stale.
  std::string changed = "No Melchizedek, an ox and an ass.";
  changed.resize(ReadWholeFile(root + "Other/f.txt").size(), ' ');
  MakeFile(root + "Other/f.txt", changed);
  const TRun indexed = Search({"Melchizedek", root + "Other"});
  EXPECT_EQ(indexed.status, 0);
  EXPECT_EQ(indexed.out, Search({"--no-index", "Melchizedek", root + "Other"}).out);
  EXPECT_NE(indexed.out.find("No Melchizedek, an ox"), std::string::npos) << indexed.out;
}

// A UTF-8 text is read through its copy. The entry veltra-search makes for the copy names the
// copy's source, as the window's indexer does: the window takes it as it is, and it vouches
// for the copy only while the source keeps the time the copy was made from.
TEST(IndexedCopies, ACopysEntryIsTrustedOnlyWhileItsSourceKeepsItsTime) {
  const TTempDir dir;
  const std::string source = dir / "cafe.txt";
  MakeFile(source, "Caf\xC3\xA9 and bread. No water here.");
  const std::string path = TBookIndex::PathForLibrary("English");
  for (const char* end : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path + end);
  ASSERT_EQ(Search({"--index", "bread", source}).status, 0);

  std::unordered_map<std::string, std::string> sources;
  const TStringArray copies = WithCurrentCopies({source}, "English", &sources);
  ASSERT_EQ(copies.size(), 1u);
  const std::string copy = copies[0];
  ASSERT_EQ(sources[copy], source);
  TBookIndex index(path, WesternCaseTable());
  auto skips = [&](const std::string& query) {
    index.Prepare(ParseQuery(query, TLanguageProfile::English()));
    return index.MaySkip(copy);
  };
  EXPECT_TRUE(skips("love"));
  EXPECT_FALSE(skips("bread"));
  // The source changes and its copy is not made again yet; then it has its old time again.
  struct stat made {};
  ASSERT_EQ(::stat(source.c_str(), &made), 0);
  const struct timespec later[2] = {made.st_atim, {made.st_mtim.tv_sec + 60, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), later, 0), 0);
  EXPECT_FALSE(skips("love"));
  const struct timespec before[2] = {made.st_atim, made.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), before, 0), 0);
  EXPECT_TRUE(skips("love"));
  // The window's indexer finds nothing to make again.
  TBookIndex window(path, WesternCaseTable());
  window.SetSourceOf([&](const std::string& p) { return p == copy ? source : std::string(); });
  int indexed = -1;
  ASSERT_TRUE(
      window.Update(copies, nullptr, [&](const TBookIndexProgress& p) { indexed = p.indexed; }));
  EXPECT_EQ(indexed, 0);
}

}  // namespace
