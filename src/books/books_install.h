#pragma once
// What the installer does, apart from its window: reading its own file list and writing the
// listed documents below the folder it was started from.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "books/books_payload.h"
#include "common/bzip.h"

inline constexpr const char* kFileListName = "ID_FILELIST";
// The largest file the installer unpacks; the packer refuses anything larger.
inline constexpr uint64_t kMaxBookFileSize = kMaxBunzipSize;

// Fletcher-16 over text given in pieces; the same value as Fletcher16 over the whole.
class TFletcher16 {
 public:
  void Add(std::string_view bytes);
  uint16_t Value() const { return static_cast<uint16_t>(sum2_ * 256 + sum1_); }

 private:
  uint32_t sum1_ = 0;
  uint32_t sum2_ = 0;
};
inline constexpr const char* kFileResourcePrefix = "ID_FILE_";

// "Books Collection - " and the program file's name without its extension, "_" as blanks.
std::string InstallerCaption(std::string_view programPath);

// (i + 1) * 100 / n rounded to the nearest whole number; 0 for an empty list.
int PercentDone(int i, int n);

// The list's "\"-separated path as a path below the installer's folder with "/" separators.
// Nothing for a path that could land outside a library folder: absolute, a drive, a ".."
// step, or a file directly in the library root (where program files get run).
std::optional<std::string> SafeRelativePath(std::string_view listPath);

// Every line end as CR LF.
std::string NormaliseLineEnds(std::string_view text);
// Documents whose line ends are normalised; every other file is written byte for byte.
bool IsTextDocument(std::string_view path);

// One line of the list: "path|fletcher16|size". The two numbers are optional.
struct TListLine {
  std::string listPath;                // as listed, with "/" separators
  std::optional<std::string> relPath;  // nothing when the path is refused
  std::optional<uint16_t> checksum;
  std::optional<uint64_t> size;
};
TListLine ParseListLine(std::string_view line);

class TBooksInstaller {
 public:
  enum class TStep {
    Written,  // the file was missing and is now in place
    Present,  // a file already stood there and was left alone
    Refused,  // the list path would write outside a library folder, or through a link
              // that leads out of the installer's folder
    Failed    // the run stops here
  };

  // Reads the file list carried in the program file. False when there is none.
  bool Open(const std::string& programPath);
  int Count() const { return static_cast<int>(lines_.size()); }
  // Where line i lands; empty for a refused line.
  std::string TargetPath(int i) const;
  // "Folder, title" of line i for the progress line.
  std::string FileLabel(int i) const;
  // Line i unpacked into place. A line without its size is refused; a stream that unpacks
  // to another size than its line says fails the run.
  TStep Install(int i);
  // The listed sizes of the files still missing.
  uint64_t BytesNeeded() const;
  // Whether the disk below the installer's folder has room for BytesNeeded.
  bool FitsOnDisk() const;

 private:
  TBooksPayload payload_;
  std::string base_;
  std::vector<TListLine> lines_;
};

// Whether a finished installer holds what its list says: an intact table with no shared
// bytes, and every line's stream unpacking to the line's size and checksum. error tells
// the first fault.
bool VerifyInstaller(const std::string& programPath, std::string* error = nullptr);
