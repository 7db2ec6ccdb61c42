// veltra-update: brings one library level with the library server, for scripts and machines
// without a desktop. Same settings, program folder and VELTRA_SERVER_URL as the window.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stop_token>
#include <string>
#include <thread>

#include "common/files.h"
#include "common/program_folder.h"
#include "common/version.h"
#include "veltra/online/endpoints.h"
#include "veltra/online/librarian_client.h"
#include "veltra/online/library_update.h"
#include "veltra/online/safe_paths.h"
#include "veltra/online/web_downloads.h"
#include "veltra/settings/settings_store.h"
#if __has_include("veltra_cli.h")
#include "veltra_cli.h"
// Selects PrintVersion for --version; without that header, main prints AppVersion itself.
#define VELTRA_UPDATE_HAS_CLI 1
#endif

namespace {

std::atomic<bool> gCancel{false};

// Only stores the flag; the signalWatch thread in main polls it and does the actual stopping.
void OnSignal(int) {
  gCancel.store(true);
}

void Usage(FILE* out) {
  std::fputs(
      "usage: veltra-update [--library NAME] [--yes] [--verbose]\n"
      "\n"
      "Brings a library below the program folder level with the library server: moved\n"
      "documents are moved back, changed ones patched, dropped ones deleted and new ones\n"
      "fetched. Progress goes to standard error, the summary to standard output.\n"
      "\n"
      "  --library NAME  the library to update (default: the window's current library)\n"
      "  --yes           delete outdated documents even when there are 50 or more\n"
      "  --verbose       every progress line, not only the steps\n"
      "  --help          this text\n"
      "  --version       the program's version\n"
      "\n"
      "Exit status: 0 the library is up to date; 1 the server could not be reached or a\n"
      "document could not be fetched; 2 a usage error.\n",
      out);
}

// The status line's markup and the step lines that only count.
std::string Plain(std::string text) {
  // Each search starts again from the front, so a tag that forms when another is erased is removed
  // too.
  for (const char* tag : {"<i>", "</i>"})
    for (std::size_t at = text.find(tag); at != std::string::npos; at = text.find(tag))
      text.erase(at, std::strlen(tag));
  return TrimBlanks(text);
}

// True for lines that merely report progress: one of three openings, or a percent sign anywhere.
// showStatus prints these only with --verbose.
bool IsCountingLine(const std::string& text) {
  for (const char* prefix : {"Attempting to update", "Downloading", "Checking if"})
    if (text.rfind(prefix, 0) == 0) return true;
  return text.find('%') != std::string::npos;
}

// Takes the last part of the stored folder path as the library's name. Trailing slashes are cut
// first so that the path ends in that name; with no name left, English is used.
std::string DefaultLibraryName() {
  std::string folder = ReadRegString(kRegRoot, "Current Library", "");
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  const std::string name = FileNameOf(folder);
  return name.empty() ? "English" : name;
}

}  // namespace

int main(int argc, char** argv) {
  std::string library;
  bool libraryGiven = false;
  bool yes = false;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Acts at once: arguments after it are not looked at, and an unknown one before it has already
    // ended the program with 2.
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    }
    if (arg == "--version") {
#ifdef VELTRA_UPDATE_HAS_CLI
      return PrintVersion("veltra-update");
#else
      std::printf("veltra-update %d\n", AppVersion());
      return 0;
#endif
    }
    if (arg == "--yes") {
      yes = true;
    } else if (arg == "--verbose") {
      verbose = true;
    } else if (arg == "--library" && i + 1 < argc) {
      // Takes the next argument whatever it looks like, so "--library --yes" names a library
      // "--yes". As the last argument, --library falls through to the usage error.
      library = argv[++i];
      libraryGiven = true;
    } else {
      std::fprintf(stderr, "veltra-update: unknown or incomplete argument: %s\n", arg.c_str());
      Usage(stderr);
      return 2;
    }
  }
  // Tests the flag and not the text, so an empty name given with --library goes to the name check
  // instead of being replaced by the default.
  if (!libraryGiven) library = DefaultLibraryName();
  library = TrimBlanks(library);
  // A library is one folder of the library root.
  if (!IsLibraryName(library)) {
    std::fprintf(stderr, "veltra-update: not a library name: %s\n", library.c_str());
    return 2;
  }

  // Installed before any work begins. A signal that arrives before signalWatch runs stays in
  // gCancel and is picked up on its first pass.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  const TLibraryPlace place = LibraryPlace(ProgramFolder() + "Library/", library);

  TOnlineHost host;
  std::string lastStatus;
  // Drops empty lines and direct repeats. lastStatus is also set by lines that are not printed, so
  // a step line that comes back after a hidden counting line is printed a second time.
  host.showStatus = [&](const std::string& text) {
    const std::string line = Plain(text);
    if (line.empty() || line == lastStatus) return;
    lastStatus = line;
    if (verbose || !IsCountingLine(line)) std::fprintf(stderr, "%s\n", line.c_str());
  };
  host.showWarning = [](const std::string& text) {
    std::fprintf(stderr, "warning: %s\n", Plain(text).c_str());
  };
  host.showInformation = [](const std::string& text) { std::printf("%s\n", Plain(text).c_str()); };
  // Never waits for input, so scripts cannot hang here: --yes decides the answer beforehand, and
  // question and answer both go to standard error.
  host.askYesNo = [yes](const std::string& question) {
    std::fprintf(stderr, "%s %s\n", question.c_str(),
                 yes ? "yes (--yes)" : "no (--yes deletes them)");
    return yes;
  };
  host.translate = [](const std::string& english) {
    std::string text = english;
    // 8 is the length of "[veltra]". The replacement does not contain the placeholder, so the loop
    // ends.
    for (std::size_t at = text.find("[veltra]"); at != std::string::npos;
         at = text.find("[veltra]"))
      text.replace(at, 8, "Veltra");
    return text;
  };
  // A signal handler may only set a flag; this thread carries it to the running work, and
  // to work begun after it.
  TOnlineStops stops;
  host.stops = &stops;
  // Polls every 20 milliseconds, and repeats the request for as long as the flag is set. Declared
  // after stops, so it is destroyed first: the jthread destructor ends the loop and joins before
  // stops goes away. Keep that order, as the thread holds a reference to stops.
  std::jthread signalWatch([&stops](std::stop_token end) {
    while (!end.stop_requested()) {
      if (gCancel.load()) stops.RequestStop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  std::fprintf(stderr, "Library %s in %s, server %s\n", library.c_str(), place.folder.c_str(),
               SiteBaseUrl().c_str());
  {
    // The first calls, too, are work that an interrupt stops.
    const TOnlineStops::TRun run = host.StartWork();
    // Failure here has two causes, an interrupt or an unreachable server; host.Stopped() tells
    // them apart for the message, and both exit with 1.
    if (!IsServerReachable(true, host.StopToken())) {
      std::fprintf(stderr, "veltra-update: %s\n",
                   host.Stopped() ? "stopped" : "the library server cannot be reached");
      return 1;
    }
    RefreshAvailableLibraries(
        true, [](bool) { return true; }, host.StopToken());
  }
  MakeFolders(place.folder);

  const TLibraryUpdateResult result = LibraryUpdate(host, place);
  // reached is tested before completed, so a run that did not reach the server is not reported as
  // stopped.
  if (!result.reached) return 1;
  if (!result.completed) {
    std::fprintf(stderr, "veltra-update: stopped\n");
    return 1;
  }
  // Pictures that documents name beyond the first missing one wait in a queue the window
  // works off in the background; without a window it is worked off here.
  FetchQueuedImages(place.root, host);
  // These counts come from LibraryUpdate alone. Pictures fetched by FetchQueuedImages appear
  // neither in the summary nor in the exit status.
  const TDownloadQueueResult& queue = result.queue;
  // The four main counts are printed even when zero, the rest only when they apply. With 3
  // patched, 1 deleted and 2 fetched the line begins "3 patched, 0 moved back, 1 deleted, 2
  // fetched", followed by the patch bytes.
  std::printf("%d patched, %d moved back, %d deleted, %d fetched", result.patched, result.moved,
              result.deleted, queue.fetched);
  if (result.patched > 0)
    std::printf(" (patches: %lld bytes)", static_cast<long long>(result.patchBytes));
  if (queue.skipped > 0) std::printf(", %d could not be fetched", queue.skipped);
  if (queue.remaining > 0) std::printf(", %d still to fetch", queue.remaining);
  if (result.deleteDeclined) std::printf(", outdated documents kept");
  if (!result.kept.empty()) std::printf(", %zu edited copies kept", result.kept.size());
  std::printf("\n");
  // Zero skipped and remaining do not suffice: with 4 documents queued and queueRan false nothing
  // was fetched, so the status is 1. Declined deletions and kept edited copies do not change the
  // status.
  const bool allFetched = queue.skipped == 0 && queue.remaining == 0 && !queue.lostConnection &&
                          (result.queued == 0 || result.queueRan);
  return allFetched ? 0 : 1;
}
