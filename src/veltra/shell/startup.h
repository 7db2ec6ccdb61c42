#pragma once
// The start-up and removal steps of the program, apart from the window so that each can
// be run and checked on its own.
#include <functional>
#include <string>
#include <vector>

#include "common/arrays.h"

// Whether the command line asks for removal: the argument "/u" or "--uninstall" exactly
// (a path that merely contains "/u" is any path below /usr).
bool IsUninstallArgument(const std::string& argument);

// Everything removal deletes, so a test can aim it at throw-away folders.
struct TUninstallTargets {
  std::string programFile;    // the ".log" file named like it goes
  std::string programFolder;  // its "data" tree goes, and its own ".log" file
  std::string tempFolder;     // its "Veltra" tree goes
};
TUninstallTargets DefaultUninstallTargets();
// Deletes the settings tree, the ".log" files, the "data" tree and the temporary
// "Veltra" tree. Missing pieces are skipped.
void RunUninstall(const TUninstallTargets& targets);

// Increments "LaunchCount" and returns the new count.
int IncrementLaunchCount();

// Whether a start with this launch count opens the first help page (else a quotation).
bool StartShowsHelpPage(int launchCount);

// The installers waiting directly in the library root: files with the extension ".run",
// in listing order.
TStringArray PendingInstallers(const std::string& libraryRoot);

struct TInstallerHooks {
  std::function<void()> hideWindow;
  std::function<void()> showWindow;
  // Runs one installer and waits for it; returns its exit code, -1 when it did not start.
  std::function<int(const std::string& path)> run;
  std::function<bool()> closing;
  std::function<void()> processEvents;
};
// Runs every pending installer once, one after the other, and deletes each afterwards
// (also one that could not be started, so a broken file does not come back at every
// start). Returns the installers run; the window is hidden meanwhile.
TStringArray RunLibraryInstallers(const std::string& libraryRoot, const TInstallerHooks& hooks);

// The download list of an earlier run is stale by the time the program starts again.
void ClearDownloadList();

// The one-time pass that stores the ".vlt1" documents of the English library scrambled.
// scrambleKind tells a file that stays scrambled; scramble rewrites it in place.
struct TScrambleOps {
  std::function<bool(const std::string&)> isScrambledKind;
  std::function<bool(const std::string&)> scrambleInPlace;
};
// Runs only while "VLT Check" is false, then sets it. Returns the files handed to scramble.
TStringArray RunVltCheck(const std::string& englishFolder, const TScrambleOps& ops);
