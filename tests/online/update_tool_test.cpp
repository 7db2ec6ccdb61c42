// veltra-update run as a program against veltra-librarian.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "common/files.h"
#include "librarian_child.h"
#include "test_env.h"
#include "veltra/online/library_update.h"
#include "veltra/settings/settings_store.h"

namespace {

// Runs the updater through a shell and checks its exit code, its summary line and the files it
// leaves behind. Settings are passed as assignments in front of the command: VELTRA_HOME names the
// folder that holds Library, VELTRA_SERVER_URL the server. ExitCode gives -1 for a command that
// did not exit normally, so a crash cannot pass for one of the tool's own codes.
int ExitCode(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(UpdateTool, BringsALibraryLevelAndSaysSo) {
  TTempDir server;
  TTempDir program;
  for (int i = 0; i < 3; ++i)
    MakeFile(server / ("English/Books/Book " + std::to_string(i) + ".txt"),
             "The text of book " + std::to_string(i) + ".\n");
  MakeFile(program / "Library/English/Books/Old.txt", "dropped by the server");
  // Stands for a document brought by an earlier update; the server does not have it, hence the "1
  // deleted" below.
  SetLibraryTimeStamp(program / "Library/English/Books/Old.txt");
  TLibrarianProcess child(server.path(), "quill");
  ASSERT_FALSE(child.url().empty());

  const std::string run = "VELTRA_HOME='" + program.path() + "' VELTRA_SERVER_URL='" + child.url() +
                          "' " + VELTRA_UPDATE_PATH;
  const std::string out = program / "out.txt";
  EXPECT_EQ(ExitCode(run + " --library English --yes > '" + out + "' 2>/dev/null"), 0);
  // The server's three books are missing here, so they are fetched whole and nothing is patched or
  // moved.
  EXPECT_EQ(ReadWholeFile(out), "0 patched, 0 moved back, 1 deleted, 3 fetched\n");
  for (int i = 0; i < 3; ++i) {
    const std::string path = program / ("Library/English/Books/Book " + std::to_string(i) + ".txt");
    EXPECT_EQ(ReadWholeFile(path), "The text of book " + std::to_string(i) + ".\n");
    EXPECT_TRUE(IsLibraryDocument(path));
  }
  EXPECT_FALSE(FileExists(program / "Library/English/Books/Old.txt"));
  // With nothing left to change the tool also succeeds without --yes.
  EXPECT_EQ(ExitCode(run + " --library English > /dev/null 2>&1"), 0) << "already level";

  // An additional library the reader does not have yet starts from an empty folder.
  MakeFile(server / "French/Livre.txt", "Un livre.\n");
  EXPECT_EQ(ExitCode(run + " --library French > /dev/null 2>&1"), 0);
  EXPECT_EQ(ReadWholeFile(program / "Library/French/Livre.txt"), "Un livre.\n");
}

TEST(UpdateTool, ExitCodes) {
  TTempDir program;
  const std::string tool = VELTRA_UPDATE_PATH;
  const std::string home = "VELTRA_HOME='" + program.path() + "' ";
  EXPECT_EQ(ExitCode(tool + " --help > /dev/null"), 0);
  EXPECT_EQ(ExitCode(tool + " --version > /dev/null"), 0);
  // Code 2 is for a command line that cannot be used: an unknown option, a missing value, or a
  // library name that is empty or contains a path. The shell turns '' into an empty argument. Code
  // 1, below, is for a server that cannot be reached.
  for (const char* args :
       {"--bogus", "--library", "--library ../x", "--library a/b", "--library ''"})
    EXPECT_EQ(ExitCode(home + tool + " " + args + " > /dev/null 2>&1"), 2) << args;
  // Nothing listens on port 1 of the loopback.
  EXPECT_EQ(ExitCode(home + "VELTRA_SERVER_URL=http://127.0.0.1:1/ " + tool +
                     " --library English > /dev/null 2>&1"),
            1);
}
