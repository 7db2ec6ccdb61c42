/*
 * Makes release key pairs, signs and verifies update files, and rewrites scrambled books as plain
 * text. RunPublisherCommand picks the command from argv[1] and hands keygen and plain to their own
 * functions, while sign and verify share one option loop. Signing stores its manifest as the
 * update's path plus ".sig", and both verify and the server's own check read it from there.
 * OfferedUpdateProblem runs the same CheckRelease as verify, but takes the path, key and version
 * from the server's configuration.
 */
#include "publisher_tool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/files.h"
#include "veltra/online/release_manifest.h"
#include "veltra/online/rpc_codec.h"

namespace {

constexpr const char* kReleaseUsage =
    "usage: veltra-librarian keygen NAME\n"
    "       veltra-librarian sign --key NAME.key --version N UPDATE\n"
    "       veltra-librarian verify --public-key NAME.pub|KEY --version N UPDATE\n"
    "       veltra-librarian plain BOOK...\n"
    "keygen writes the private key NAME.key (readable by you only) and NAME.pub, and prints\n"
    "the public key for the build setting or the setting \"Update Public Key\"; sign writes\n"
    "UPDATE.sig, the signed manifest of UPDATE as version N; verify checks it. plain rewrites\n"
    "scrambled books as their text (the server serves either; readers' copies stay scrambled).\n";

int ReleaseUsage() {
  std::fputs(kReleaseUsage, stderr);
  return 2;
}

// A file that must not exist yet, written with the given mode.
bool WriteNewFile(const std::string& path, const std::string& text, mode_t mode) {
  // O_EXCL makes the open fail when the path exists, so an earlier key is not overwritten. The
  // mode applies from the moment of creation, which leaves no time in which a private key could be
  // read by others.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  // A short write counts as a failure, since part of a key is useless.
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close comes first in the expression so that the descriptor is released even after a failed
  // write; its own result counts too, because it can report a late write error.
  return (::close(fd) == 0) && ok;
}

int Keygen(const std::string& name) {
  std::string privatePem, publicPem;
  if (!MakeReleaseKeyPair(privatePem, publicPem)) {
    std::fprintf(stderr, "veltra-librarian: cannot make an Ed25519 key\n");
    return 1;
  }
  if (!WriteNewFile(name + ".key", privatePem, 0600)) {
    std::fprintf(stderr, "veltra-librarian: cannot write %s.key (does it exist already?)\n",
                 name.c_str());
    return 1;
  }
  if (!WriteNewFile(name + ".pub", publicPem, 0644)) {
    std::fprintf(stderr, "veltra-librarian: cannot write %s.pub\n", name.c_str());
    return 1;
  }
  // This is the bare key text that KeyText accepts in place of a file name, so the printed line
  // can be passed to --public-key directly.
  std::printf("%s\n", PemBody(publicPem).c_str());
  return 0;
}

// A key given as a file or as its base64 text.
std::string KeyText(const std::string& given) {
  // An existing file wins over reading the argument as key text; anything that names no file is
  // passed on unchanged.
  return FileExists(given) ? PemBody(ReadWholeFile(given)) : given;
}

// One bad book does not stop the others: the loop goes on, and status keeps the 1 for the exit.
int Plain(int count, char** books) {
  int status = 0;
  for (int i = 0; i < count; ++i) {
    const std::string path = books[i];
    if (!FileExists(path)) {
      std::fprintf(stderr, "veltra-librarian: no such file: %s\n", path.c_str());
      status = 1;
      continue;
    }
    const std::string text = TLibraryStore::DocumentText(path);
    std::string error;
    // A book whose text equals its bytes is left unwritten, so running the command again over
    // plain books changes nothing.
    if (text != ReadWholeFile(path) && !WriteWholeFile(path, text, &error)) {
      std::fprintf(stderr, "veltra-librarian: %s\n", error.c_str());
      status = 1;
    }
  }
  return status;
}

}  // namespace

int RunPublisherCommand(int argc, char** argv) {
  if (argc < 2) return -1;
  const std::string command = argv[1];
  if (command != "keygen" && command != "sign" && command != "verify" && command != "plain")
    return -1;
  if (command == "keygen") return argc == 3 ? Keygen(argv[2]) : ReleaseUsage();
  if (command == "plain") return argc >= 3 ? Plain(argc - 2, argv + 2) : ReleaseUsage();

  std::string key, update;
  // -1 covers both a missing --version and a value that is no number; the test after the loop
  // refuses everything below 1.
  int64_t version = -1;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--key" || arg == "--public-key") && i + 1 < argc) {
      // Each command takes just its own key option. For "sign --public-key" the left side is false
      // and the right side true, so they differ and the usage is shown; "verify --key" fails the
      // other way round.
      if ((arg == "--key") != (command == "sign")) return ReleaseUsage();
      key = argv[++i];
    } else if (arg == "--version" && i + 1 < argc) {
      version = TextToIntDef(argv[++i], -1);
    } else if (update.empty() && !arg.starts_with('-')) {
      // A second bare word finds update filled and falls through to the usage, as does an option
      // whose value is missing.
      update = arg;
    } else {
      return ReleaseUsage();
    }
  }
  if (key.empty() || update.empty() || version <= 0) return ReleaseUsage();
  if (!FileExists(update)) {
    std::fprintf(stderr, "veltra-librarian: no such file: %s\n", update.c_str());
    return 1;
  }
  const std::string data = ReadWholeFile(update);
  if (command == "sign") {
    std::string error;
    // The manifest is given the bare file name, not the folder, and the checks pass the same, so
    // an update and its .sig can move together to another folder.
    const std::string signedFile =
        SignRelease(DescribeRelease(data, FileNameOf(update), version), ReadWholeFile(key), &error);
    if (signedFile.empty() || !WriteWholeFile(update + ".sig", signedFile, &error)) {
      std::fprintf(stderr, "veltra-librarian: %s: %s\n", key.c_str(), error.c_str());
      return 1;
    }
    std::fputs(signedFile.c_str(), stdout);
    return 0;
  }
  const std::string problem = CheckRelease(ReadWholeFile(update + ".sig"), data, FileNameOf(update),
                                           version, 0, KeyText(key));
  if (!problem.empty()) {
    std::fprintf(stderr, "veltra-librarian: %s: %s\n", update.c_str(), problem.c_str());
    return 1;
  }
  std::printf("%s: version %lld, signature good\n", update.c_str(),
              static_cast<long long>(version));
  return 0;
}

std::string OfferedUpdateProblem(const TLibrarianConfig& config) {
  if (config.updateFile.empty()) return {};
  // The two parts are joined without a separator, so config.root has to end with a slash.
  const std::string path = config.root + config.updateFile;
  if (!FileExists(path)) return "the update " + path + " does not exist";
  if (TrimBlanks(config.updatePublicKey).empty())
    return "update= needs update_public_key= in librarian.ini";
  // A key file named without a folder is looked for in DIR.
  std::string key = config.updatePublicKey;
  // key.front() needs a non-empty key, which the blank test above ensures. A relative name not
  // found in DIR stays as it is, and KeyText then takes it as a path or as the key itself.
  if (key.front() != '/' && FileExists(config.root + key)) key = config.root + key;
  const std::string problem = CheckRelease(ReadWholeFile(path + ".sig"), ReadWholeFile(path),
                                           FileNameOf(path), config.appVersion, 0, KeyText(key));
  return problem.empty() ? std::string() : path + ".sig: " + problem;
}
