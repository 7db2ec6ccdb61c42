#include "veltra/search/file_set.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/files.h"
#include "test_env.h"

namespace {

TEST(SearchMask, UserTypesGoFirstAndBuiltInsAreRemoved) {
  const std::pair<const char*, const char*> cases[] = {
      // The mask is the trimmed user part, a blank, and the built-in types.
      {"", " .txt .vlt .vlt1 .vlt2 .vlt3 .htm .html"},
      {".pdf", ".pdf .txt .vlt .vlt1 .vlt2 .vlt3 .htm .html"},
      {".doc .pdf", ".pdf .doc .txt .vlt .vlt1 .vlt2 .vlt3 .htm .html"},
      {".txt", " .txt .vlt .vlt1 .vlt2 .vlt3 .htm .html"},
      // ".html" is built in as ".htm" is: typed by hand, it is not the reader's own type.
      {"*.HTML, .Txt;pdf pdf", ".pdf .txt .vlt .vlt1 .vlt2 .vlt3 .htm .html"},
  };
  for (const auto& [typed, mask] : cases) EXPECT_EQ(SetSearchMask(typed), mask) << typed;
  EXPECT_EQ(UserFileTypes(SetSearchMask(".doc .pdf")), ".doc .pdf");
  EXPECT_EQ(UserFileTypes(SetSearchMask("")), "");
  // Lower-casing comes before the built-in types are removed.
  EXPECT_EQ(UserFileTypes(".PDF .TXT"), ".pdf");
}

TEST(QueryForLibrary, FoldsAccentsForEnglishLibrariesOnly) {
  EXPECT_EQ(QueryForLibrary("caf\xE9 \xC6on", "English"), "cafe Aon");
  EXPECT_EQ(QueryForLibrary("caf\xE9", "Old ENGLISH texts"), "cafe");
  EXPECT_EQ(QueryForLibrary("caf\xE9", "French"), "caf\xE9");
}

TEST(FolderFilters, EveryNameOfEveryGroup) {
  EXPECT_EQ(FolderFilters("love (a, b) (c)"), (TStringArray{"a", "b", "c"}));
  EXPECT_EQ(FolderFilters("(Letters, Essays )"), (TStringArray{"letters", "essays"}));
  EXPECT_EQ(FolderFilters("love (open"), (TStringArray{"open"}));
  EXPECT_EQ(FolderFilters("a) (b"), (TStringArray{"b"}));
  EXPECT_TRUE(FolderFilters("love").empty());
  // Empty names are no filter; the other names of the group still apply.
  EXPECT_EQ(FolderFilters("love (old,)"), (TStringArray{"old"}));
  EXPECT_EQ(FolderFilters("mercy (, new) ( )"), (TStringArray{"new"}));
}

// Filters are read as typed, in the paths' encoding, and folded with the library's letters:
// "é" is no "e", "CAFÉ" is "Café", and a name that is not UTF-8 is compared as its bytes.
TEST(FolderFilters, PathsWithLettersBeyondAscii) {
  TTempDir dir;
  const std::string root = dir.path();
  for (const char* name : {"Café/a.txt", "Cafe/b.txt", "Ёлки/c.txt", "елки/d.txt", "Bad\xE9/e.txt",
                           "Référence Debian/f.txt"})
    MakeFile(root + name, "text");
  auto build = [&](const std::string& query, const char* library) {
    TFileSetRequest request;
    request.folders = {root};
    request.query = query;
    request.letters = &CaseTableForLibrary(library);
    request.searchMask = SetSearchMask("");
    TStringArray files = BuildFileSet(request);
    for (std::string& f : files) f.erase(0, root.size());
    return files;
  };
  const struct {
    const char* query;
    const char* library;
    TStringArray files;
  } cases[] = {
      {"love (é)", "French", {"Café/a.txt", "Référence Debian/f.txt"}},
      {"love (café)", "English", {"Café/a.txt"}},
      {"love (CAFÉ)", "German", {"Café/a.txt"}},
      {"love (cafe)", "French", {"Cafe/b.txt"}},
      {"love (référence debian)", "French", {"Référence Debian/f.txt"}},
      {"love (ёлки)", "Russian", {"Ёлки/c.txt"}},
      {"love (ЕЛКИ)", "Russian", {"елки/d.txt"}},
      {"love (bad\xE9)", "French", {"Bad\xE9/e.txt"}},
  };
  for (const auto& c : cases) EXPECT_EQ(build(c.query, c.library), c.files) << c.query;
}

class FileSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.path() + "Library/";
    for (const char* name :
         {"Bible/gen.txt", "Bible/Old/deep/psalms.vlt1", "Bible/exodus.VLT2", "Bible/notes.html",
          "Bible/readme", "Bible/scan.pdf", "Letters/one.txt", "Letters/two.doc",
          "Letters/three.rtf", "Letters/two.txt", "Essays/foreign.htm", "Essays/a.xml"})
      MakeFile(root + name, "text");
    MakeFile(root + "Essays/own.htm", "<link rel=stylesheet href=\"vlt.css\">");
  }
  TStringArray Build(const std::string& query, const std::string& mask = "", bool convert = false,
                     TPrepareConvertedCopies prepare = nullptr) {
    TFileSetRequest request;
    request.folders = {root};
    request.query = query;
    request.searchMask = SetSearchMask(mask);
    request.convertTexts = convert;
    request.prepareConvertedCopies = std::move(prepare);
    TStringArray files = BuildFileSet(request);
    for (std::string& f : files) f.erase(0, root.size());
    return files;
  }
  TTempDir dir;
  std::string root;
};

TEST_F(FileSetTest, ListsDocumentsOfAllSubFoldersSorted) {
  EXPECT_EQ(Build("love"),
            (TStringArray{"Bible/exodus.VLT2", "Bible/gen.txt", "Bible/Old/deep/psalms.vlt1",
                          "Essays/own.htm", "Letters/one.txt", "Letters/three.rtf",
                          "Letters/two.doc", "Letters/two.txt"}));
}

TEST_F(FileSetTest, FolderFiltersAndMask) {
  EXPECT_EQ(Build("love (letters)"), (TStringArray{"Letters/one.txt", "Letters/three.rtf",
                                                   "Letters/two.doc", "Letters/two.txt"}));
  EXPECT_EQ(Build("love (old, ESSAYS)"),
            (TStringArray{"Bible/Old/deep/psalms.vlt1", "Essays/own.htm"}));
  EXPECT_EQ(Build("love (old,)"), (TStringArray{"Bible/Old/deep/psalms.vlt1"}));
  EXPECT_EQ(Build("love (, letters ,)"), Build("love (letters)"));
  EXPECT_EQ(Build("love (,)"), Build("love"));
  // A converted type in the mask is never searched as it is; a foreign ".html" page, like a
  // ".htm" one, only while conversion is on.
  EXPECT_EQ(Build("love (bible)", ".html .pdf"),
            (TStringArray{"Bible/exodus.VLT2", "Bible/gen.txt", "Bible/Old/deep/psalms.vlt1"}));
  EXPECT_EQ(Build("love (bible)", "", true),
            (TStringArray{"Bible/exodus.VLT2", "Bible/gen.txt", "Bible/notes.html",
                          "Bible/Old/deep/psalms.vlt1", "Bible/scan.pdf"}));
}

TEST_F(FileSetTest, ConversionHandsOverForeignAndWordProcessorFiles) {
  // two.txt is newer than two.doc, so two.doc needs no new copy.
  const std::string doc = root + "Letters/two.doc";
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, doc.c_str(), old, 0), 0);
  TStringArray handed;
  const TStringArray files = Build("love (letters, essays)", "", true, [&](const TStringArray& in) {
    handed = in;
    return TStringArray{root + "Essays/foreign.htm", root + "data/vlt_00001.txt"};
  });
  for (std::string& f : handed) f.erase(0, root.size());
  EXPECT_EQ(handed, (TStringArray{"Essays/foreign.htm", "Letters/three.rtf"}));
  // The returned entries join the list and are sorted with it.
  EXPECT_EQ(files, (TStringArray{"data/vlt_00001.txt", "Essays/foreign.htm", "Essays/own.htm",
                                 "Letters/one.txt", "Letters/three.rtf", "Letters/two.doc",
                                 "Letters/two.txt"}));

  // Without a conversion module the entries come back as they are.
  EXPECT_EQ(Build("(essays)", "", true), (TStringArray{"Essays/foreign.htm", "Essays/own.htm"}));
}

TEST_F(FileSetTest, DuplicateFoldersAndLinkLoopsAreHarmless) {
  ASSERT_EQ(::symlink(root.c_str(), (root + "Bible/loop").c_str()), 0);
  TFileSetRequest request;
  request.folders = {root + "Letters", root + "letters/", root + "Letters/", dir / "missing"};
  request.searchMask = SetSearchMask("");
  const TStringArray files = BuildFileSet(request);
  EXPECT_EQ(files.size(), 4u);
  request.folders = {root};
  EXPECT_EQ(BuildFileSet(request).size(), 8u);
  // Names that differ only in case are different files here.
  MakeFile(root + "Letters/One.txt", "text");
  MakeFile(root + "letters/one.txt", "text");
  request.folders = {root + "Letters/", root + "letters/"};
  EXPECT_EQ(BuildFileSet(request),
            (TStringArray{root + "Letters/One.txt", root + "Letters/one.txt",
                          root + "letters/one.txt", root + "Letters/three.rtf",
                          root + "Letters/two.doc", root + "Letters/two.txt"}));
  int asked = 0;
  request.closing = [&] { return ++asked > 1; };
  EXPECT_LT(BuildFileSet(request).size(), 8u);
}

// The walk is shared out over threads by the root's sub-folders (A and B, C and D here);
// links between the two halves still give each folder once, at the first path a walk in
// name order meets it by.
TStringArray Walked(const TFileSetRequest& request) {
  TStringArray files;
  WalkFileSet(request, [&](std::string file) {
    files.push_back(std::move(file));
    return true;
  });
  return files;
}

// The walk that hands the files over one by one gives the whole set's files in its order:
// names that sort before or after "/", case variants of files, of folders and of roots,
// roots inside roots, filters and masks.
TEST(FileSet, TheWalkGivesTheSetsFilesInItsOrder) {
  TTempDir dir;
  const std::string root = dir / "Lib/";
  for (const char* name :
       {"a.txt",          "A.TXT",          "a-b.txt",        "a/z.txt",          "a.b/y.txt",
        "a b/q.txt",      "a/b/c/d.txt",    "Sub/x.txt",      "sub/a.txt",        "sub/Y.txt",
        "SUB/deep/m.txt", "Sub/deep/b.txt", "Sub/deep/B.txt", "sub/deep/n/o.txt", "z/notes.pdf",
        "z/own.htm",      "z/two.doc",      "z/x.rtf",        "z/readme",         "Other/o.txt",
        "other/p.txt"})
    MakeFile(root + name, "text");
  MakeFile(dir / "lib/elsewhere.txt", "text");  // a root that differs only in case
  MakeFile(dir / "Lib2/two.txt", "text");
  const struct {
    TStringArray folders;
    const char* query;
    const char* mask;
  } cases[] = {
      {{root}, "love", ""},
      {{root}, "love (sub)", ""},
      {{root}, "love (deep, b)", ".pdf .rtf"},
      {{dir / "Lib2", root + "sub", root, root + "a.b", root}, "love", ""},
      {{dir / "lib", dir / "Lib2", root}, "love", ""},
  };
  for (const auto& c : cases) {
    TFileSetRequest request;
    request.folders = c.folders;
    request.query = c.query;
    request.searchMask = SetSearchMask(c.mask);
    const TStringArray whole = BuildFileSet(request);
    ASSERT_GT(whole.size(), 2u) << c.query;
    EXPECT_EQ(Walked(request), whole) << c.query << " in " << c.folders.size() << " folders";
  }
  // add returning false ends the walk.
  TFileSetRequest request;
  request.folders = {root};
  request.searchMask = SetSearchMask("");
  int calls = 0;
  WalkFileSet(request, [&](std::string) { return ++calls < 3; });
  EXPECT_EQ(calls, 3);
}

TEST(FileSet, LinksAcrossTheTreeGiveEachFolderOnceAtItsFirstPath) {
  TTempDir dir;
  const std::string root = dir / "";
  for (const char* name : {"A/a.txt", "B/b.txt", "C/c.txt", "D/d.txt"})
    MakeFile(root + name, "text");
  ASSERT_EQ(::symlink((root + "C").c_str(), (root + "A/toC").c_str()), 0);
  ASSERT_EQ(::symlink((root + "A").c_str(), (root + "C/toA").c_str()), 0);
  ASSERT_EQ(::symlink((root + "B").c_str(), (root + "D/toB").c_str()), 0);
  TFileSetRequest request;
  request.folders = {root};
  request.searchMask = SetSearchMask("");
  EXPECT_EQ(BuildFileSet(request), (TStringArray{root + "A/a.txt", root + "A/toC/c.txt",
                                                 root + "B/b.txt", root + "D/d.txt"}));
  EXPECT_EQ(Walked(request), BuildFileSet(request));
}

// Folders listed ahead by helper threads, far more of them than are listed ahead at once,
// still come in walk order: links back up the tree and across it, case twins, a chain deeper
// than the helpers go, and folders the mask leaves empty.
TEST(FileSet, FoldersListedAheadKeepTheWalksOrder) {
  TTempDir dir;
  const std::string root = dir / "Lib/";
  for (int shelf = 0; shelf < 12; ++shelf)
    for (int author = 0; author < 8; ++author)
      for (int volume = 0; volume < 3; ++volume) {
        const std::string folder = root + "Shelf " + std::to_string(shelf) + "/Author " +
                                   std::to_string(author) + "/V" + std::to_string(volume) + "/";
        MakeFile(folder + "b" + std::to_string(volume) + ".txt", "text");
        MakeFile(folder + "notes.pdf", "text");
      }
  for (const char* name : {"Twin/a.txt", "twin/b.txt", "Shelf 3/Author 2/Only.pdf/x.pdf"})
    MakeFile(root + name, "text");
  std::string deep = root + "Shelf 5/";
  for (int level = 0; level < 40; ++level) {
    deep += "d/";
    MakeFile(deep + "f.txt", "text");
  }
  ASSERT_EQ(::symlink(root.c_str(), (root + "Shelf 1/up").c_str()), 0);
  ASSERT_EQ(::symlink((root + "Shelf 9").c_str(), (root + "Shelf 0/Author 0/toNine").c_str()), 0);
  ASSERT_EQ(::symlink((root + "Shelf 2").c_str(), (root + "Shelf 11/toTwo").c_str()), 0);
  TFileSetRequest request;
  request.folders = {root};
  request.searchMask = SetSearchMask("");
  const TStringArray whole = BuildFileSet(request);
  ASSERT_EQ(whole.size(), 12u * 8 * 3 + 2 + 40);
  for (const int threads : {0, 1, 3}) {
    request.listingThreads = threads;
    EXPECT_EQ(Walked(request), whole) << threads << " threads";
    // A walk that ends early leaves no helper behind.
    int calls = 0;
    WalkFileSet(request, [&](std::string) { return ++calls < 5; });
    EXPECT_EQ(calls, 5);
  }
}

}  // namespace
