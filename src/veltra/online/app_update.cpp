#include "veltra/online/app_update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>

#include "common/files.h"
#include "common/program_folder.h"
#include "common/version.h"
#include "veltra/online/build_date.h"
#include "veltra/online/endpoints.h"
#include "veltra/online/librarian_client.h"
#include "veltra/online/rpc_client.h"
#include "veltra/online/web_downloads.h"
#include "veltra/settings/settings_store.h"

namespace {

constexpr const char* kUpdateFile = "update.run";
// Where the hand-over copy puts itself: the program file that started it.
constexpr const char* kUpdateTarget = "Update Target";

// Sleeps in steps of 20 ms and pumps the host between them, so the window stays responsive; with a
// null host it only sleeps. The steady clock keeps the wait independent of changes to the system
// time.
void Wait(const TOnlineHost* host, int ms) {
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(ms)) {
    if (host) host->Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // does not loop. The searched text must not be empty.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string BuildDateText() {
  const TBuildDate built = BuildDate();
  std::tm tm{};
  // tm counts years from 1900 and months from 0: December 2026 becomes 126 and 11.
  tm.tm_year = built.year - 1900;
  tm.tm_mon = built.month - 1;
  tm.tm_mday = built.day;
  // Noon keeps the date clear of midnight, so a daylight-saving adjustment in mktime cannot move
  // it to a neighbouring day.
  tm.tm_hour = 12;
  std::mktime(&tm);  // fills in the weekday
  char text[64];
  std::strftime(text, sizeof text, "%A, %B %-d %Y", &tm);
  return text;
}

int64_t LatestAppVersion(std::stop_token cancel) {
  const int64_t stored = ReadRegInteger(kRegRoot, "Latest Version", 0);
  const double last = ReadRegDate(kRegRoot, "Last AppVersion Check", 1.0);
  const double hours = std::round((NowAsDateTime() - last) * 24.0);
  if (AppVersion() < stored) return stored;
  if (hours <= 1 && !IsLocalTestMode() && stored != 0) return stored;
  if (!IsServerReachable(false, cancel)) return stored;
  const int64_t answer = FetchNewestAppVersion(cancel);
  if (cancel.stop_requested()) return stored;
  if (answer != 0) WriteRegInteger(kRegRoot, "Latest Version", answer);
  WriteRegDate(kRegRoot, "Last AppVersion Check", NowAsDateTime());
  return answer;
}

bool ProgramFileReplaceable() {
  const std::string program = ProgramFilePath();
  return !program.empty() && access(program.c_str(), W_OK) == 0 &&
         access(FolderOf(program).c_str(), W_OK) == 0;
}

TAppUpdateOutcome DownloadAppUpdate(const TOnlineHost& host, const TAppUpdateActions& actions,
                                    const std::string& publicKey) {
  if (TrimBlanks(publicKey).empty()) {
    host.Status(host.Tr("Application updates are off in this build of [veltra]."));
    return TAppUpdateOutcome::NoService;
  }
  if (!ProgramFileReplaceable()) {
    host.Status(host.Tr("Please update [veltra] through your system's package manager."));
    return TAppUpdateOutcome::NotReplaceable;
  }
  if (host.Searching() || host.Closing() || !IsServerReachable(false, host.StopToken()))
    return TAppUpdateOutcome::Skipped;
  const TOnlineStops::TRun run = host.StartWork();
  const std::string message =
      ReplaceAll(host.Tr("Downloading [veltra] update version [ver]"), "[ver]",
                 std::to_string(ReadRegInteger(kRegRoot, "Latest Version", AppVersion())));
  host.Status(message);
  int32_t checkValue = 0;
  std::string url;
  if (!FetchAppUpdate(checkValue, url, host.StopToken()) || TrimBlanks(url).empty())
    return TAppUpdateOutcome::Failed;

  std::string data;
  {
    TDownloadFileThread worker(url);
    while (worker.Running() && !host.Stopped()) {
      host.Pump();
      host.Status(message + "   -   " + std::to_string(worker.Percent()) + "%");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!worker.Running() && worker.Succeeded()) data = worker.Data();
    worker.Terminate();
    worker.WaitFor();
  }
  if (TrimBlanks(data).empty() || host.Stopped()) return TAppUpdateOutcome::Failed;
  // The check value comes from the same server as the program; only the publisher's signed
  // manifest says the program is theirs, and which version it is: an older release offered
  // as a newer one is refused.
  const std::string signedManifest = DownloadText(url + ".sig", 20000, host.StopToken());
  std::string fileName = url.substr(0, url.find_first_of("?#"));
  fileName = FileNameOf(fileName);
  if (Crc32Register(data) != checkValue ||
      !CheckRelease(signedManifest, data, fileName, ReadRegInteger(kRegRoot, "Latest Version", 0),
                    AppVersion(), publicKey)
           .empty())
    return TAppUpdateOutcome::Refused;

  if (actions.saveState) actions.saveState();
  if (actions.stopEverything) actions.stopEverything();
  const std::string path = ProgramFolder() + kUpdateFile;
  ClearFileAttributes(path);
  if (!WriteWholeFile(path, data)) return TAppUpdateOutcome::Failed;
  chmod(path.c_str(), 0755);
  WriteRegString(kRegRoot, kUpdateTarget, ProgramFilePath());
  if (actions.startProgram) actions.startProgram(path);
  if (actions.quit) actions.quit();
  return TAppUpdateOutcome::Started;
}

bool UpdateHandOver(const TAppUpdateActions& actions) {
  const std::string update = ProgramFolder() + kUpdateFile;
  // The same code serves both roles; running from update.run is what marks the hand-over copy.
  if (WithoutTrailingSlashes(ProgramFilePath()) == WithoutTrailingSlashes(update)) {
    if (actions.stopEverything) actions.stopEverything();
    if (actions.closeOtherInstances) actions.closeOtherInstances();
    // Gives the closing instances two seconds to end before their program file is overwritten.
    Wait(nullptr, 2000);
    if (actions.stopEverything) actions.stopEverything();
    const std::string target = ReadRegString(kRegRoot, kUpdateTarget, "");
    // Only the file that started this copy is replaced, never one named by anyone else.
    if (!target.empty() && target != update && FileExists(target)) {
      ClearFileAttributes(target);
      if (WriteWholeFile(target, ReadWholeFile(update))) chmod(target.c_str(), 0755);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      if (actions.startProgram) actions.startProgram(target);
    }
    if (actions.quit) actions.quit();
    return true;
  }
  // Reached in an ordinary start: a leftover update.run is removed after a second, which leaves
  // the copy that started this program time to quit.
  if (FileExists(update)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ClearFileAttributes(update);
    std::remove(update.c_str());
  }
  return false;
}

bool AppUpdateReminder(const TOnlineHost& host, const TAppUpdateActions& actions) {
  if (host.Closing() || host.Searching()) return false;
  if (AppVersion() >= ReadRegInteger(kRegRoot, "Latest Version", 0)) return false;
  const double hours =
      std::round((NowAsDateTime() - ReadRegDate(kRegRoot, "Update Reminder", 0)) * 24.0);
  if (hours > 1 && IsServerReachable(false, host.StopToken())) {
    WriteRegDate(kRegRoot, "Update Reminder", NowAsDateTime());
    if (!ProgramFileReplaceable()) {
      host.Information(host.Tr(
          "An update of [veltra] is available; please install it through your system's package "
          "manager."));
    } else if (host.Ask(
                   host.Tr("An update is available, do you want [veltra] to update itself now?"))) {
      DownloadAppUpdate(host, actions);
    }
  }
  return false;
}

void CheckForUpdates(const TOnlineHost& host, const TAppUpdateActions& actions,
                     const TLibraryPlace& library) {
  const std::stop_token stop = host.StopToken();
  auto reachableNow = [&stop](bool fresh) { return IsServerReachable(fresh, stop); };
  host.Status(host.Tr("Checking for internet connection..."));
  bool reachable = reachableNow(false) && reachableNow(true);
  if (reachable) {
    Wait(&host, 1000);
    host.Status(host.Tr("Checking for internet connection..."));
  }
  if (host.Stopped()) return;
  if (!reachable && !reachableNow(false) && !reachableNow(true) && !host.Stopped() &&
      !host.Ask(host.Tr("No internet detected, are you sure you are connected to the internet?")))
    return;
  if (host.Stopped()) return;
  if (reachable || reachableNow(false) || reachableNow(true)) {
    RefreshAvailableLibraries(true, reachableNow, stop);
    host.Status(host.Tr("Requesting latest version number..."));
    const int64_t latest = LatestAppVersion(stop);
    if (AppVersion() >= latest) {
      host.Status(ReplaceAll(host.Tr("You are using the most recent version of [veltra] (v "
                                     "[version])"),
                             "[version]", std::to_string(AppVersion())) +
                  ". " + host.Tr("Compiled") + ": " + BuildDateText());
      Wait(&host, 1000);
      LibraryUpdate(host, library);
    } else {
      // The library is brought up to date whatever becomes of the program update; one that
      // cannot be made here is said once in a box, as the status line is soon overwritten.
      const TAppUpdateOutcome outcome = DownloadAppUpdate(host, actions);
      if (outcome == TAppUpdateOutcome::Started) return;
      if (outcome == TAppUpdateOutcome::NoService)
        host.Information(host.Tr("Application updates are off in this build of [veltra]."));
      else if (outcome == TAppUpdateOutcome::NotReplaceable)
        host.Information(host.Tr("Please update [veltra] through your system's package manager."));
      else if (outcome == TAppUpdateOutcome::Refused)
        host.Warning(
            host.Tr("The offered update of [veltra] is not signed by its publisher and "
                    "was not installed."));
      LibraryUpdate(host, library);
    }
  } else {
    ShowCommunicationFailure(host);
  }
}
