#include "pack_books.h"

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

bool Fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

bool CollectFiles(const std::string& folder, const std::string& relFolder, int depth,
                  std::vector<std::string>& relPaths, std::string* error) {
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

}  // namespace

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
    if (rel.find_first_of("|\\\r\n") != std::string::npos || !SafeRelativePath(rel))
      return Fail(error, "Cannot pack a file with this name: " + rel);
  }

  const std::string temp = output + ".part";
  ::unlink(temp.c_str());
  if (!WriteWholeFile(temp, program, error)) return false;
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
    const int64_t size = FileSize(path);
    const std::string content = ReadWholeFile(path);
    if (size < 0 || static_cast<uint64_t>(size) != content.size())
      return abandon("Cannot read " + path);
    const std::string stream = BzipCompress(content);
    if (stream.empty()) return abandon("Cannot compress " + path);
    if (!writer.Add(kFileResourcePrefix + std::to_string(i), stream, &message))
      return abandon(message);
    std::string listPath = relPaths[i];
    for (char& c : listPath)
      if (c == '/') c = '\\';
    list += listPath + "|" + std::to_string(Fletcher16(content)) + "|" +
            std::to_string(content.size()) + "\r\n";
    ++totals.files;
    totals.bytes += content.size();
  }
  if (!writer.Add(kFileListName, list, &message) || !writer.Finish(&message))
    return abandon(message);
  if (::chmod(temp.c_str(), 0755) != 0)
    return abandon("Cannot make " + temp + " executable: " + std::strerror(errno));
  if (::rename(temp.c_str(), output.c_str()) != 0)
    return abandon("Cannot write " + output + ": " + std::strerror(errno));
  totals.outputBytes = static_cast<unsigned long long>(FileSize(output));
  if (result) *result = totals;
  return true;
}
