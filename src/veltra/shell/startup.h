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
  // Before each file of an installer: the installer, the file's "folder, title", its
  // 1-based number and the count.
  std::function<void(const std::string& installer, const std::string& file, int number, int count)>
      progress;
  // A message for the reader: English with "[name]" standing for the installer's file name
  // (the window translates it, then puts the name in).
  std::function<void(const std::string& english, const std::string& name)> tell;
  std::function<bool()> closing;
  std::function<void()> processEvents;
};
struct TInstallerRun {
  TStringArray installed;  // unpacked whole, then deleted
  TStringArray leftAlone;  // not books installers: neither read further nor deleted
  TStringArray stopped;    // a file could not be written, or no room: kept for a later start
};
// Installs the books every pending installer carries, one installer after the other, by
// reading its payload with the installer's own checks: nothing found there is run. An
// installer is deleted once its whole collection is in place. A file that is not a books
// installer is left where it is, and the reader is told about it once.
TInstallerRun RunLibraryInstallers(const std::string& libraryRoot, const TInstallerHooks& hooks);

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
