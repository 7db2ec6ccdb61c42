/*
 * Gets UTF-8 text out of documents, either by running outside programs or by unpacking books
 * in-process. The two program-based converters make a throw-away folder, start the program through
 * RunProcess, read the text it left there and then delete the folder, so reading must come before
 * RemoveTree. The process result tells how the program ended, while the jobs carry the text and
 * the done mark. A book is followed from its container entry to the package document, its manifest
 * and its spine, with one byte budget shared by the archive reads.
 */
#include "veltra/documents/converters.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <pugixml.hpp>
#include <thread>

#include "common/escapes.h"
#include "common/files.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// A book's parts are small; anything beyond these is damaged or meant to exhaust memory.
constexpr zip_uint64_t kMaxEntryBytes = 64u << 20;
// Counts unpacked bytes over the entries read from one book: 256u << 20 is 268435456, or 256 MiB.
constexpr zip_uint64_t kMaxBookBytes = 256u << 20;
// Spine references that match no manifest item count as well.
constexpr int kMaxSpineItems = 10000;

// The regular-file test matters because access with X_OK also succeeds on folders that may be
// entered.
bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A throw-away folder below the system's temporary folder.
std::string MakeWorkFolder() {
  // mkdtemp overwrites the six X in this buffer, so pattern holds the real name afterwards. The
  // slash added on return lets callers append file names directly; an empty result means no folder
  // was made.
  std::string pattern = (fs::temp_directory_path() / "veltra-convert-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return {};
  return pattern + "/";
}

// MakeWorkFolder's empty failure result is ignored here. With the error_code overload a failed
// deletion is not thrown, so it cannot cost the caller its converted text.
void RemoveTree(const std::string& folder) {
  std::error_code ec;
  if (!folder.empty()) fs::remove_all(folder, ec);
}

std::string FileUrl(const std::string& path) {
  return "file://" + PercentEncode(path, "/-_.~");
}

// Both an empty entry and a failed read return an empty string; ok tells them apart. budget is
// what the book may still unpack: success lowers it by the entry's size, exceeding the cap sets it
// to 0, and a missing entry leaves it as it was.
std::string ReadZipEntry(zip_t* zip, const std::string& name, zip_uint64_t& budget, bool& ok) {
  ok = false;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(zip, name.c_str(), 0, &st) != 0) return {};
  zip_file_t* file = zip_fopen(zip, name.c_str(), 0);
  if (!file) return {};
  std::string out;
  char buf[65536];
  // With 10 MiB of budget left the cap is 10 MiB, not 64. The size is checked after the append, so
  // out can pass the cap by at most one 64 KiB buffer.
  const zip_uint64_t cap = std::min(kMaxEntryBytes, budget);
  zip_int64_t n = 0;
  // The declared size may lie: the limit is on what actually comes out.
  while ((n = zip_fread(file, buf, sizeof buf)) > 0) {
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > cap) {
      zip_fclose(file);
      budget = 0;  // the whole book fails, not just this part
      return {};
    }
  }
  zip_fclose(file);
  // A negative count is a read error; what came out before it is dropped and not charged to the
  // budget.
  if (n < 0) return {};
  budget -= out.size();
  ok = true;
  return out;
}

// href of a manifest item, resolved against the package document's folder.
std::string ResolveHref(const std::string& base, const std::string& href) {
  // The part after '#' is a place inside the chapter and no part of the entry's name. With base
  // "OEBPS/", "a%20b.xhtml#p2" becomes "OEBPS/a b.xhtml".
  std::string path = href.substr(0, href.find('#'));
  // Percent escapes in hrefs name plain characters in the archive.
  std::string decoded;
  // A '%' without two hex digits behind it stays as written, which also keeps stoi from throwing.
  // The casts are needed because isxdigit is undefined for negative char values.
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() &&
        std::isxdigit(static_cast<unsigned char>(path[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(path[i + 2]))) {
      decoded += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += path[i];
    }
  }
  // Archive names are compared literally, so "OEBPS/../Text/c.xhtml" must become "Text/c.xhtml" to
  // be found. base is joined as it is and must end in a slash or be empty.
  return fs::path(base + decoded).lexically_normal().generic_string();
}

bool IsBlockElement(const char* name) {
  static const char* kBlocks[] = {"p",  "div", "br", "h1",         "h2",    "h3",  "h4",
                                  "h5", "h6",  "li", "blockquote", "tr",    "pre", "section",
                                  "dt", "dd",  "hr", "title",      "table", "ul",  "ol"};
  std::string lower = AsciiLower(name);
  // A namespace prefix is dropped, so "h:p" counts as "p".
  if (const size_t colon = lower.find(':'); colon != std::string::npos) lower.erase(0, colon + 1);
  for (const char* block : kBlocks)
    if (lower == block) return true;
  return false;
}

// A line break is added before and after a block only if out is not empty and does not already end
// in one. Nested blocks therefore leave no blank lines: two paragraphs "a" and "b" inside a div
// give "a\nb\n".
void CollectText(const pugi::xml_node& node, std::string& out, int depth) {
  if (depth > 200) return;  // a nesting no book needs
  for (const pugi::xml_node& child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      out += child.value();
    } else if (child.type() == pugi::node_element) {
      const std::string name = AsciiLower(child.name());
      if (name == "script" || name == "style" || name == "head") continue;
      const bool block = IsBlockElement(child.name());
      if (block && !out.empty() && out.back() != '\n') out += '\n';
      CollectText(child, out, depth + 1);
      if (block && !out.empty() && out.back() != '\n') out += '\n';
    }
  }
}

}  // namespace

// A command with a slash is tested as a path and PATH is not searched.
bool CommandExists(const std::string& command) {
  if (command.empty()) return false;
  if (command.find('/') != std::string::npos) return IsExecutableFile(command);
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t i = 0;
  while (i <= dirs.size()) {
    // Without a further ':' the minimum gives the end of the string, and i = j + 1 then ends the
    // loop. "/a:/b" yields "/a" (0 to 2) and "/b" (3 to 5); empty entries are skipped.
    const size_t j = std::min(dirs.find(':', i), dirs.size());
    const std::string dir = dirs.substr(i, j - i);
    if (!dir.empty() && IsExecutableFile(WithTrailingSlash(dir) + command)) return true;
    i = j + 1;
  }
  return false;
}

TProcessResult RunProcess(const std::vector<std::string>& argv, int limitMs, const TPump& pump) {
  TProcessResult result;
  if (argv.empty() || !CommandExists(argv[0])) return result;
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which outlive the spawn call; the cast only meets
  // the char* signature.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Spawned rather than forked: the caller is a thread of a program with many, and a fork
  // would copy them all to run one exec. The converter gets a process group of its own, so
  // that a stop or the time limit ends the helpers it starts as well, and the signal
  // handling of a plain program.
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t files;
  if (posix_spawnattr_init(&attributes) != 0) return result;
  if (posix_spawn_file_actions_init(&files) != 0) {
    posix_spawnattr_destroy(&attributes);
    return result;
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 means a new group whose number is the child's own pid, which is why kill(-pid) below
  // reaches the converter and its helpers.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // With /dev/null behind the three standard descriptors the converter cannot wait for input or
  // block on a full output pipe.
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = ::posix_spawnp(&pid, args[0], &files, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return result;
  result.started = true;
  // The wait wakes as the converter ends, not at the next look.
  const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // pidfd_open gives -1 where the kernel lacks it; the loop then sleeps 50 ms between looks
  // instead of polling.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  int status = 0;
  for (;;) {
    // Asked before the deadline, so a program that has already ended is not reported as timed out.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    // No status can be had for the child, so the result stays started with exit code -1.
    if (done < 0) {
      if (exited >= 0) ::close(exited);
      return result;
    }
    // Once the deadline has passed pump is not called any more, and timedOut is set rather than
    // stopped.
    const bool late = std::chrono::steady_clock::now() >= deadline;
    if (late || (pump && !pump())) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      (late ? result.timedOut : result.stopped) = true;
      if (exited >= 0) ::close(exited);
      return result;
    }
    if (exited >= 0) {
      pollfd ready{exited, POLLIN, 0};
      ::poll(&ready, 1, 50);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  if (exited >= 0) ::close(exited);
  // Helpers left behind in the group have no business once the converter is done.
  ::kill(-pid, SIGKILL);
  // Death by a signal has no exit code and is reported as -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Job names must be unique within the batch, because input and output are matched by them alone.
TProcessResult ConvertWithOffice(std::vector<TConversionJob>& jobs, const std::string& command,
                                 const std::string& profileFolder, int limitMs,
                                 const std::function<void(const std::string&)>& fileStarted,
                                 const TPump& pump) {
  TProcessResult result;
  if (jobs.empty()) return result;
  const std::string work = MakeWorkFolder();
  if (work.empty()) return result;
  const std::string in = work + "in/", out = work + "out/";
  MakeFolders(in);
  MakeFolders(out);
  // The converter names its output after its input: sources of the same name from two
  // folders, or a.doc beside a.rtf, get names of their own here.
  std::vector<std::string> argv = {
      command,        "-env:UserInstallation=" + FileUrl(profileFolder),
      "--headless",   "--norestore",
      "--convert-to", "txt:Text (encoded):UTF8",
      "--outdir",     out};
  for (TConversionJob& job : jobs) {
    // A source that cannot be copied is left off the command line. It gets no output file and so
    // stays not done, without failing the others.
    const std::string input = in + job.name + FileExtension(job.source);
    std::error_code ec;
    fs::copy_file(job.source, input, ec);
    if (!ec) argv.push_back(input);
  }
  size_t announced = 0;
  auto watch = [&] {
    if (fileStarted) {
      std::error_code ec;
      size_t made = 0;
      // The number of outputs stands for progress. With three jobs, no output announces the first
      // source and one output the second; if two appear between looks, the loop announces both
      // following sources.
      for (auto it = fs::directory_iterator(out, ec); !ec && it != fs::directory_iterator();
           it.increment(ec))
        ++made;
      while (announced <= made && announced < jobs.size()) fileStarted(jobs[announced++].source);
    }
    return !pump || pump();
  };
  // This first call names the first source before the program starts and lets pump stop the batch
  // without starting it.
  if (watch()) {
    result = RunProcess(argv, limitMs, watch);
  } else {
    result.stopped = true;
  }
  // Outputs are collected whatever the result says, so texts finished before a stop or timeout are
  // kept.
  for (TConversionJob& job : jobs) {
    const std::string output = out + job.name + ".txt";
    if (!FileExists(output)) continue;
    job.utf8 = ReadWholeFile(output);
    job.done = true;
  }
  RemoveTree(work);
  return result;
}

TProcessResult ConvertPdf(TConversionJob& job, const std::string& command, int limitMs,
                          const TPump& pump) {
  const std::string work = MakeWorkFolder();
  if (work.empty()) return {};
  const std::string output = work + "out.txt";
  const TProcessResult result =
      RunProcess({command, "-enc", "UTF-8", "-nopgbrk", "-q", job.source, output}, limitMs, pump);
  // Unlike the batch, this takes the text only after a clean exit, since an ended run may leave
  // half a file. A stopped run is excluded by its exit code of -1.
  if (result.started && !result.timedOut && result.exitCode == 0 && FileExists(output)) {
    job.utf8 = ReadWholeFile(output);
    job.done = true;
  }
  RemoveTree(work);
  return result;
}

std::string XhtmlText(const std::string& xhtml) {
  pugi::xml_document doc;
  // Books use HTML entities that XML does not define; they stay as written and the
  // cleaning of converted text deals with "&nbsp;".
  if (!doc.load_buffer(xhtml.data(), xhtml.size(), pugi::parse_default | pugi::parse_ws_pcdata))
    return {};
  // parse_ws_pcdata above keeps blank-only text, without which the words of two neighbouring
  // inline elements would run together. If there is no body, the whole document is walked.
  pugi::xml_node body = doc.find_node([](const pugi::xml_node& n) {
    return AsciiLower(n.name()) == "body" || AsciiLower(n.name()).ends_with(":body");
  });
  std::string out;
  CollectText(body ? body : doc.root(), out, 0);
  return out;
}

std::string EpubText(const std::string& path) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!zip) return {};
  zip_uint64_t budget = kMaxBookBytes;
  std::string text;
  bool ok = false;
  const std::string container = ReadZipEntry(zip, "META-INF/container.xml", budget, ok);
  pugi::xml_document doc;
  std::string opfPath;
  if (ok && doc.load_buffer(container.data(), container.size())) {
    // Matching by the end of the name accepts prefixed elements too. If none is found, the empty
    // node gives an empty path and the book yields no text.
    const pugi::xml_node rootfile = doc.find_node(
        [](const pugi::xml_node& n) { return std::string_view(n.name()).ends_with("rootfile"); });
    opfPath = rootfile.attribute("full-path").value();
  }
  pugi::xml_document opf;
  std::string opfText;
  if (!opfPath.empty()) opfText = ReadZipEntry(zip, opfPath, budget, ok);
  if (!opfPath.empty() && ok && opf.load_buffer(opfText.data(), opfText.size())) {
    const std::string base = FolderOf(opfPath);
    std::map<std::string, std::string> manifest;
    pugi::xml_node package = opf.document_element();
    // The manifest is gathered in a pass of its own, so the spine may stand before it. If an id
    // occurs twice, the later href wins.
    for (const pugi::xml_node& section : package.children()) {
      const std::string_view name = section.name();
      if (name.ends_with("manifest"))
        for (const pugi::xml_node& item : section.children())
          manifest[item.attribute("id").value()] = item.attribute("href").value();
    }
    int items = 0;
    for (const pugi::xml_node& section : package.children()) {
      if (!std::string_view(section.name()).ends_with("spine")) continue;
      for (const pugi::xml_node& ref : section.children()) {
        if (++items > kMaxSpineItems) break;
        const auto it = manifest.find(ref.attribute("idref").value());
        if (it == manifest.end()) continue;
        const std::string chapter = ReadZipEntry(zip, ResolveHref(base, it->second), budget, ok);
        // An exhausted budget drops the text gathered so far, while a chapter that is merely
        // missing gives an empty part and is skipped.
        if (!ok && budget == 0) {
          text.clear();
          break;
        }
        std::string part = XhtmlText(chapter);
        if (part.empty()) continue;
        // Chapters ending in a line break are thus parted by a blank line: "a\n" and "b\n" become
        // "a\n\nb\n".
        if (!text.empty()) text += '\n';
        text += part;
      }
    }
  }
  zip_close(zip);
  return text;
}
