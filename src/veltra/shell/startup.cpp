#include "veltra/shell/startup.h"

#include <QDir>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "books/books_install.h"
#include "common/files.h"
#include "common/program_folder.h"
#include "veltra/settings/settings_store.h"
#include "veltra/shell/app_state.h"

namespace fs = std::filesystem;

bool IsUninstallArgument(const std::string& argument) {
  return argument == "/u" || argument == "--uninstall";
}

TUninstallTargets DefaultUninstallTargets() {
  TUninstallTargets t;
  t.programFile = ProgramFilePath();
  t.programFolder = ProgramFolder();
  t.tempFolder = WithTrailingSlash(QDir::tempPath().toStdString());
  return t;
}

namespace {

// Replaces the last extension or adds one: "veltra.bin" and "veltra" both give "veltra.log" in the
// same folder.
std::string LogFileFor(const std::string& programFile) {
  fs::path p(programFile);
  p.replace_extension(".log");
  return p.string();
}

// With an error code passed in, remove_all reports file system errors there instead of throwing,
// so one failure does not stop the rest of the removal.
void RemoveTree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace

void RunUninstall(const TUninstallTargets& targets) {
  // Must come before the settings file is read below: with these keys still in it, the file would
  // not be blank and would stay.
  DeleteRegKeyTree(kRegRoot);
  std::error_code ec;
  // Emptying the tree leaves an empty file behind; it goes, with its folder when that is
  // empty too. A file that still holds other keys (the picture fetcher's) stays.
  const std::string settings = SettingsFilePath();
  if (FileExists(settings) && TrimBlanks(ReadWholeFile(settings)).empty()) {
    fs::remove(settings, ec);
    fs::remove(fs::path(settings).parent_path(), ec);  // refused unless empty
  }
  // An empty path would turn into the bare name ".log" in the current directory, hence the test.
  if (!targets.programFile.empty()) {
    fs::remove(LogFileFor(targets.programFile), ec);
    // The program folder is where a log can be written when the program file's folder
    // is not writable.
    if (!targets.programFolder.empty())
      fs::remove(targets.programFolder + FileNameOf(LogFileFor(targets.programFile)), ec);
  }
  // The names are appended directly, so both folders must end in a slash. An empty folder is
  // skipped, as "data" alone would mean a tree in the current directory.
  if (!targets.programFolder.empty()) RemoveTree(targets.programFolder + "data");
  if (!targets.tempFolder.empty()) RemoveTree(targets.tempFolder + "Veltra");
}

int IncrementLaunchCount() {
  // A missing value reads as 0, so the first start returns 1.
  const int n = static_cast<int>(ReadRegInteger(kRegRoot, "LaunchCount", 0)) + 1;
  WriteRegInteger(kRegRoot, "LaunchCount", n);
  return n;
}

bool StartShowsHelpPage(int launchCount) {
  // Starts 1 to 4 show the help page, then 5, 10, 15 and so on up to 35; start 6 does not, nor
  // does any from 40 on.
  return launchCount < 5 || (launchCount < 40 && launchCount % 5 == 0);
}

TStringArray PendingInstallers(const std::string& libraryRoot) {
  TStringArray found;
  for (const std::string& path : FilesByExtension(libraryRoot, "run"))
    if (FileExtension(path) == ".run") found.push_back(path);
  return found;
}

namespace {

constexpr const char* kToldAboutKey = "Software\\Korvanta\\Veltra\\Installers Left Alone";

// A file is told about again only when it changes.
std::string InstallerIdentity(const std::string& path) {
  return FileNameOf(path) + "|" + std::to_string(FileSize(path)) + "|" +
         std::to_string(FileDosDateTime(path));
}

enum class TInstallOutcome { Installed, NotAnInstaller, Stopped, Interrupted };

TInstallOutcome InstallCollection(const std::string& path, const TInstallerHooks& hooks) {
  TBooksInstaller installer;
  if (!installer.Open(path)) return TInstallOutcome::NotAnInstaller;
  if (!installer.FitsOnDisk()) return TInstallOutcome::Stopped;
  const int n = installer.Count();
  for (int i = 0; i < n; ++i) {
    if (hooks.closing && hooks.closing()) return TInstallOutcome::Interrupted;
    if (hooks.progress) hooks.progress(path, installer.FileLabel(i), i + 1, n);
    if (hooks.processEvents) hooks.processEvents();
    if (installer.Install(i) == TBooksInstaller::TStep::Failed) return TInstallOutcome::Stopped;
  }
  return TInstallOutcome::Installed;
}

}  // namespace

TInstallerRun RunLibraryInstallers(const std::string& libraryRoot, const TInstallerHooks& hooks) {
  TInstallerRun run;
  TStringArray told = ReadRegList(kToldAboutKey);
  TStringArray stillThere;
  bool toldChanged = false;
  bool complete = true;
  for (const std::string& path : PendingInstallers(libraryRoot)) {
    if (hooks.closing && hooks.closing()) {
      complete = false;
      break;
    }
    switch (InstallCollection(path, hooks)) {
      case TInstallOutcome::Installed: {
        ClearFileAttributes(path);
        std::error_code ec;
        fs::remove(path, ec);
        run.installed.push_back(path);
        break;
      }
      case TInstallOutcome::NotAnInstaller: {
        run.leftAlone.push_back(path);
        const std::string identity = InstallerIdentity(path);
        stillThere.push_back(identity);
        if (std::find(told.begin(), told.end(), identity) == told.end()) {
          if (hooks.tell)
            hooks.tell("[name] is not a books installer; left alone", FileNameOf(path));
          told.push_back(identity);
          toldChanged = true;
        }
        break;
      }
      case TInstallOutcome::Stopped:
        run.stopped.push_back(path);
        if (hooks.tell)
          hooks.tell("Not all books of [name] could be installed; it is kept for the next start",
                     FileNameOf(path));
        break;
      case TInstallOutcome::Interrupted:
        complete = false;  // the rest of the collection is written at the next start
        break;
    }
    if (!complete) break;
    if (hooks.processEvents) hooks.processEvents();
  }
  // After a whole round only the files still lying there are remembered.
  if (complete && told.size() != stillThere.size()) {
    told = stillThere;
    toldChanged = true;
  }
  if (toldChanged) {
    DeleteRegKeyTree(kToldAboutKey);
    if (!told.empty()) WriteRegList(kToldAboutKey, told);
  }
  return run;
}

void ClearDownloadList() {
  DeleteRegKeyTree(std::string(kRegRoot) + "\\Downloads\\list");
}

namespace {

void CollectVlt1(const std::string& folder, TStringArray& out) {
  for (const std::string& path : FilesByExtension(folder, "vlt1"))
    if (FileExtension(path) == ".vlt1") out.push_back(path);
  // A folder's own files come before those of its subfolders, at any depth.
  for (const std::string& sub : SubFolders(folder)) CollectVlt1(WithTrailingSlash(sub), out);
}

}  // namespace

TStringArray RunVltCheck(const std::string& englishFolder, const TScrambleOps& ops) {
  TStringArray scrambled;
  if (ReadRegBool(kRegRoot, "VLT Check", false)) return scrambled;
  TStringArray files;
  if (FolderExists(englishFolder)) CollectVlt1(WithTrailingSlash(englishFolder), files);
  for (const std::string& path : files) {
    if (ops.isScrambledKind && !ops.isScrambledKind(path)) continue;
    if (ops.scrambleInPlace) ops.scrambleInPlace(path);
    scrambled.push_back(path);
  }
  // Written after the loop, so a pass that is cut short runs again at the next start.
  WriteRegBool(kRegRoot, "VLT Check", true);
  return scrambled;
}
