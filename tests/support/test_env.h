#pragma once
// Every test program starts with VELTRA_HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and HOME
// pointing into one fresh temporary folder (removed at exit), before main() runs.
#include <string>

// The temporary root of this test run, with a trailing "/".
const std::string& TestRoot();

// A fresh, empty folder below the test root, removed with it.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  // Full path with a trailing "/".
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + rel; }

 private:
  std::string path_;
};

// Writes a file below a folder, creating folders; returns its full path.
std::string MakeFile(const std::string& path, const std::string& content);

// Writes an executable stand-in for the word processor at path: each input's text is copied
// to the output folder as <name>.txt. Returns path.
std::string MakeCopyingConverter(const std::string& path);

// Whether a process has ended: gone, or a zombie nobody has reaped yet.
bool ProcessEnded(const std::string& pid);
