// An installed Veltra starts a new library with the sample library from PREFIX/lib/veltra.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/files.h"
#include "test_env.h"
#include "veltra/shell/first_start.h"

namespace {

TEST(FirstStart, PackageFolderLiesBesideBin) {
  TTempDir prefix;
  MakeFile(prefix / "bin/veltra", "");
  MakeFile(prefix / "share/veltra/King_James_Bible.run", "x");
  EXPECT_EQ(PackageFilesFolder(prefix / "bin/veltra"), "");  // no lib/veltra yet
  MakeFile(prefix / "lib/veltra/King_James_Bible.run", "x");
  EXPECT_EQ(PackageFilesFolder(prefix / "bin/veltra"), prefix / "lib/veltra/");
  // A build folder is no installation, even with lib/veltra above it.
  MakeFile(prefix / "build/veltra", "");
  EXPECT_EQ(PackageFilesFolder(prefix / "build/veltra"), "");
  EXPECT_EQ(PackageFilesFolder(""), "");
}

TEST(FirstStart, SampleLibraryGoesOnlyIntoAnEmptyLibrary) {
  TTempDir shared, home;
  const std::string installer = MakeFile(shared / "King_James_Bible.run", "#!/bin/sh\n");
  const std::string library = home / "Library/";

  ASSERT_TRUE(PlaceSampleLibrary(shared.path(), library));  // no library folder yet
  struct stat st {};
  ASSERT_EQ(::stat((library + "King_James_Bible.run").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);  // the start-up runs it
  EXPECT_EQ(ReadWholeFile(library + "King_James_Bible.run"), "#!/bin/sh\n");
  EXPECT_FALSE(FileExists(library + "King_James_Bible.run.part"));

  // Waiting already, or books in place, or folders the reader emptied: nothing is brought.
  EXPECT_FALSE(PlaceSampleLibrary(shared.path(), library));
  TTempDir emptied;
  MakeFile(emptied / "Library/English/Old Testament/.keep", "");
  EXPECT_FALSE(PlaceSampleLibrary(shared.path(), emptied / "Library/"));
  EXPECT_FALSE(FileExists(emptied / "Library/King_James_Bible.run"));

  // An empty library folder counts as new; a missing installer places nothing.
  TTempDir fresh;
  MakeFile(fresh / "Library/x", "");
  ::unlink((fresh / "Library/x").c_str());
  EXPECT_TRUE(PlaceSampleLibrary(shared.path(), fresh / "Library/"));
  TTempDir none;
  EXPECT_FALSE(PlaceSampleLibrary(none.path(), home / "Other/"));
  EXPECT_FALSE(FolderExists(home / "Other/"));
}

}  // namespace
