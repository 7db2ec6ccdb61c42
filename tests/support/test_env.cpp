/*
 * Gives a test program its private folders and small helpers for files and processes. One holder
 * object makes the root and redirects the environment during static initialization, and its
 * destructor clears the tree at exit. Temporary folders are made below that root, and failures to
 * set up throw instead of letting a test go on.
 */
#include "test_env.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/files.h"

namespace fs = std::filesystem;

namespace {

std::string MakeRoot() {
  // mkdtemp replaces the six X's in place, so it needs a writable string that ends in them.
  std::string templ = (fs::temp_directory_path() / "veltra-test-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("cannot make a temporary folder");
  std::string root = templ + "/";
  for (const char* sub : {"home", "config", "data", "veltra"}) fs::create_directories(root + sub);
  setenv("HOME", (root + "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "data").c_str(), 1);
  setenv("VELTRA_HOME", (root + "veltra").c_str(), 1);
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return root;
}

struct TRootHolder {
  std::string root = MakeRoot();
  ~TRootHolder() {
    std::error_code ec;
    // Set to any value, even an empty one, the variable keeps the files; the error code keeps
    // remove_all from throwing out of a destructor.
    if (!std::getenv("VELTRA_KEEP_TEST_FILES")) fs::remove_all(root, ec);
  }
};

// Built on first use, so a static TTempDir in another source file finds the root ready and is
// destroyed before it.
TRootHolder& Holder() {
  static TRootHolder holder;
  return holder;
}

// Sets the environment before main() so that nothing can read the real folders first.
const bool kEnvironmentReady = [] { return !Holder().root.empty(); }();

}  // namespace

const std::string& TestRoot() {
  return Holder().root;
}

TTempDir::TTempDir() {
  std::string templ = TestRoot() + "tmpXXXXXX";
  if (!mkdtemp(templ.data())) throw std::runtime_error("cannot make a temporary folder");
  path_ = templ + "/";
}

TTempDir::~TTempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string MakeFile(const std::string& path, const std::string& content) {
  if (!WriteWholeFile(path, content)) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string MakeCopyingConverter(const std::string& path) {
  MakeFile(path,
           "#!/bin/sh\n"
           "out=.\n"
           "while [ $# -gt 0 ]; do\n"
           "  case \"$1\" in\n"
           "    --outdir) out=\"$2\"; shift 2 ;;\n"
           "    --convert-to) shift 2 ;;\n"
           "    -*) shift ;;\n"
           "    *) b=$(basename \"$1\"); cp \"$1\" \"$out/${b%.*}.txt\"; shift ;;\n"
           "  esac\n"
           "done\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

bool ProcessEnded(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The name in parentheses may itself hold spaces or ")": in "12 (a) b) Z 1" the state stands two
  // characters after the last one.
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}
