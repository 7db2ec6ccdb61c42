/*
 * Builds an installer by writing a copy of the installer program and appending compressed files
 * and a list of them. PackBooks first gathers all paths and checks their names and sizes, so that
 * most unusable input is refused before anything is written. It then sends each file through
 * PackFile into one shared payload writer, and adds the list last, because checksums and sizes are
 * known only once the files have been read. The work happens in a ".part" file that is verified,
 * made executable and renamed at the end.
 */
#include "pack_books.h"

#include <bzlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "books/books_install.h"
#include "books/books_payload.h"
#include "common/bzip.h"
#include "common/checksums.h"
#include "common/files.h"
#include "common/program_folder.h"

namespace {

// Linked folders could loop; no real library nests this deep.
constexpr int kMaxDepth = 32;

// Returns false in every case so that callers can report and leave in one statement; a null error
// just drops the message.
bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// Gathers paths relative to the source root, with "/" between the parts: relFolder grows by one
// name at each level and ends in a slash. A name beginning with "." is skipped, and for a folder
// that leaves out everything below it.
bool CollectFiles(const std::string& folder, const std::string& relFolder, int depth,
                  std::vector<std::string>& relPaths, std::string* error) {
  // Too deep a tree fails the whole run instead of silently packing part of a library. Library
  // folders enter at depth 1, so level 33 is the first one refused.
  if (depth > kMaxDepth) return Fail(error, "Folders nest too deep at " + folder);
  for (const std::string& file : FilesByExtension(folder, "")) {
    const std::string name = FileNameOf(file);
    if (name.empty() || name.front() == '.') continue;
    relPaths.push_back(relFolder + name);
  }
  for (const std::string& sub : SubFolders(folder)) {
    const std::string name = FileNameOf(sub);
    if (name.empty() || name.front() == '.') continue;
    if (!CollectFiles(WithTrailingSlash(sub), relFolder + name + "/", depth + 1, relPaths, error))
      return false;
  }
  return true;
}

// Both values describe the uncompressed bytes, taken as they are read, so the list agrees with
// what was packed even if the file changed after its size was checked.
struct TPackedFile {
  uint64_t size = 0;
  uint16_t checksum = 0;
};

// Compresses one file into an open resource a block at a time, never holding it whole.
bool PackFile(const std::string& path, const std::string& name, TBooksPayloadWriter& writer,
              TPackedFile& packed, std::string& message) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) {
    message = "Cannot read " + path;
    return false;
  }
  bz_stream bz{};
  // Once this succeeds, failures in the loop break instead of returning, so that the compressor
  // and the file are released below.
  if (BZ2_bzCompressInit(&bz, 9, 0, 0) != BZ_OK) {
    std::fclose(in);
    message = "Cannot compress " + path;
    return false;
  }
  bool ok = writer.OpenResource(name, &message);
  TFletcher16 sum;
  std::vector<char> input(1 << 20), output(1 << 20);
  bool atEnd = false;
  while (ok) {
    // New input is read only when bzip2 has used up the last block, as it may fill the output
    // buffer first. After the end no more is read: input must not be added once BZ_FINISH has been
    // requested.
    if (bz.avail_in == 0 && !atEnd) {
      const std::size_t n = std::fread(input.data(), 1, input.size(), in);
      // A short read means the end or an error, and ferror tells which. A file of exactly 1 MiB
      // fills the first read, and the second returns 0 and sets atEnd.
      if (n < input.size()) {
        atEnd = true;
        if (std::ferror(in)) {
          message = "Cannot read " + path;
          ok = false;
          break;
        }
      }
      packed.size += n;
      // PackBooks measured the file earlier, but it may have grown since, so the limit is applied
      // again to the bytes really read.
      if (packed.size > kMaxBookFileSize) {
        message = "Cannot pack " + path + ": it grew past what the installer unpacks";
        ok = false;
        break;
      }
      sum.Add(std::string_view(input.data(), n));
      bz.next_in = input.data();
      bz.avail_in = static_cast<unsigned>(n);
    }
    bz.next_out = output.data();
    bz.avail_out = static_cast<unsigned>(output.size());
    // BZ_FINISH is repeated with an emptied output buffer until bzip2 answers BZ_STREAM_END;
    // stopping sooner would cut off the end of the stream.
    const int rc = BZ2_bzCompress(&bz, atEnd ? BZ_FINISH : BZ_RUN);
    if (rc != BZ_RUN_OK && rc != BZ_FINISH_OK && rc != BZ_STREAM_END) {
      message = "Cannot compress " + path;
      ok = false;
      break;
    }
    // The bytes produced are the buffer size less what is still free. That can be 0, because bzip2
    // holds input back until a block is full.
    ok = writer.Write(std::string_view(output.data(), output.size() - bz.avail_out), &message);
    if (rc == BZ_STREAM_END) break;
  }
  BZ2_bzCompressEnd(&bz);
  std::fclose(in);
  packed.checksum = sum.Value();
  return ok && writer.CloseResource(&message);
}

}  // namespace

// An explicit choice is not replaced behind the caller's back: when the requested path or the one
// in the environment does not exist, the result is empty and no later place is tried.
std::string FindBooksProgram(const std::string& requested) {
  if (!requested.empty()) return FileExists(requested) ? requested : std::string();
  if (const char* env = std::getenv("VELTRA_BOOKS_PROGRAM"); env && *env)
    return FileExists(env) ? std::string(env) : std::string();
#ifdef VELTRA_DEFAULT_BOOKS_PROGRAM
  if (FileExists(VELTRA_DEFAULT_BOOKS_PROGRAM)) return VELTRA_DEFAULT_BOOKS_PROGRAM;
#endif
  const std::string besideMe = FolderOf(ProgramFilePath()) + "books";
  return FileExists(besideMe) ? besideMe : std::string();
}

bool PackBooks(const std::string& sourceRootIn, const std::string& output,
               const std::string& booksProgram, TPackResult* result, std::string* error,
               const std::function<void(const std::string&)>& warn) {
  const std::string sourceRoot = WithTrailingSlash(sourceRootIn);
  if (!FolderExists(sourceRoot)) return Fail(error, "No such folder: " + sourceRootIn);
  const std::string program = ReadWholeFile(booksProgram);
  if (program.empty()) return Fail(error, "Cannot read the installer program " + booksProgram);

  // Loose files cause a warning, not a failure, and names beginning with "." are passed over
  // without one.
  for (const std::string& file : FilesByExtension(sourceRoot, ""))
    if (warn && FileNameOf(file).front() != '.')
      warn("left out " + file + ": files belong inside a library folder");
  std::vector<std::string> relPaths;
  for (const std::string& library : SubFolders(sourceRoot)) {
    const std::string name = FileNameOf(library);
    if (name.empty() || name.front() == '.') continue;
    if (!CollectFiles(WithTrailingSlash(library), name + "/", 1, relPaths, error)) return false;
  }
  if (relPaths.empty()) return Fail(error, "No files to pack below " + sourceRootIn);

  // The list is "\"-separated and "|"-delimited: names holding those cannot be listed.
  for (const std::string& rel : relPaths) {
    // A name such as "a|b.txt" would add a field to its line in the list, and a line break would
    // split the line in two.
    if (rel.find_first_of("|\\\r\n") != std::string::npos || !SafeRelativePath(rel))
      return Fail(error, "Cannot pack a file with this name: " + rel);
    // The installer would stop at such a file and never install the ones after it.
    const int64_t size = FileSize(sourceRoot + rel);
    if (size > static_cast<int64_t>(kMaxBookFileSize))
      return Fail(error, "Cannot pack " + rel + ": larger than the installer unpacks (" +
                             std::to_string(kMaxBookFileSize >> 20) + " MiB)");
  }

  // The temporary file lies in the same folder as the output, so the final rename stays within one
  // file system. Remains of an earlier run are removed first.
  const std::string temp = output + ".part";
  ::unlink(temp.c_str());
  if (!WriteWholeFile(temp, program, error)) return false;
  // From here on the .part file exists, so later failures go through this function, which deletes
  // it before reporting.
  auto abandon = [&](const std::string& message) {
    ::unlink(temp.c_str());
    return Fail(error, message);
  };

  TBooksPayloadWriter writer;
  std::string message;
  if (!writer.Begin(temp, &message)) return abandon(message);
  std::string list;
  TPackResult totals;
  for (std::size_t i = 0; i < relPaths.size(); ++i) {
    const std::string path = sourceRoot + relPaths[i];
    TPackedFile packed;
    // The number ties a resource to its line in the list: the third file is packed under number 2
    // and described by the third line.
    if (!PackFile(path, kFileResourcePrefix + std::to_string(i), writer, packed, message))
      return abandon(message);
    std::string listPath = relPaths[i];
    for (char& c : listPath)
      if (c == '/') c = '\\';
    // For English/Notes/a.txt with 12 bytes the line is English\Notes\a.txt, then the checksum in
    // decimal, then 12, with "|" between them.
    list += listPath + "|" + std::to_string(packed.checksum) + "|" + std::to_string(packed.size) +
            "\r\n";
    ++totals.files;
    totals.bytes += packed.size;
  }
  if (!writer.Add(kFileListName, list, &message) || !writer.Finish(&message))
    return abandon(message);
  // Read back as the installer will: nothing leaves here that it would refuse half-way.
  if (!VerifyInstaller(temp, &message)) return abandon("The installer came out wrong: " + message);
  // Done before the rename, so the output is executable from the moment it appears under its own
  // name.
  if (::chmod(temp.c_str(), 0755) != 0)
    return abandon("Cannot make " + temp + " executable: " + std::strerror(errno));
  // The rename replaces an existing output in one step; until then an earlier installer stays as
  // it was.
  if (::rename(temp.c_str(), output.c_str()) != 0)
    return abandon("Cannot write " + output + ": " + std::strerror(errno));
  totals.outputBytes = static_cast<unsigned long long>(FileSize(output));
  // The totals are handed out only on success; after a failure the caller's result is unchanged.
  if (result) *result = totals;
  return true;
}
