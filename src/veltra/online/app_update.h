#pragma once
// The application's own update: the newest version the server knows, the download of the
// new program, its checks (check value and the publisher's Ed25519 signature) and the
// hand-over through "update.run" in the program folder.
#include <cstdint>
#include <functional>
#include <string>

#include "veltra/online/library_update.h"
#include "veltra/online/online_host.h"
#include "veltra/online/update_signature.h"

// What the hand-over needs of the program.
struct TAppUpdateActions {
  std::function<void()> saveState;
  std::function<void()> stopEverything;  // search and online cancel requests, closing flag
  std::function<bool(const std::string& program)> startProgram;
  std::function<void()> quit;  // ends the application
  std::function<void()> closeOtherInstances;
};

// The date this program was built, "dddd, mmmm d yyyy" ("Tuesday, December 15 2026").
std::string BuildDateText();

// The newest version the server offers, asked at most hourly (stored as "Latest Version").
// cancel: the stop token of the online work that asks.
int64_t LatestAppVersion(std::stop_token cancel = {});

// Whether the running program may replace its own file (a packaged install may not).
bool ProgramFileReplaceable();

enum class TAppUpdateOutcome {
  NoService,  // no publisher key built in
  NotReplaceable,
  Skipped,  // searching, closing or no server
  Failed,   // no update data, no download, or stopped
  Refused,  // check value or signature wrong, or no signature
  Started,  // written and started; the application ends
};
TAppUpdateOutcome DownloadAppUpdate(const TOnlineHost& host, const TAppUpdateActions& actions,
                                    const std::string& publicKey = UpdatePublicKey());

// Run when the window is first shown: true when this program is the hand-over copy and has
// put itself in place and ended the application.
bool UpdateHandOver(const TAppUpdateActions& actions);

// An online-tasks duty: asks about a known newer version at most every hour and a half.
// Always false, so that the timer goes on with its next duty.
bool AppUpdateReminder(const TOnlineHost& host, const TAppUpdateActions& actions);

// "Check Online for Updates": connection, libraries, application version, then the
// library. The window disables its menu item and the timer around it.
void CheckForUpdates(const TOnlineHost& host, const TAppUpdateActions& actions,
                     const TLibraryPlace& library);
