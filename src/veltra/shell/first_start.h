#pragma once
// An installed Veltra (programs in PREFIX/bin) finds the files of its package in
// PREFIX/lib/veltra and starts a new library with the sample library installer found there.
#include <string>

inline constexpr const char* kSampleLibraryInstaller = "King_James_Bible.run";

// PREFIX/lib/veltra/ for a program file PREFIX/bin/NAME, with a trailing "/"; empty when
// that folder does not exist (a program run from its build folder). The installer is a
// program, so it lives below lib/, not share/.
std::string PackageFilesFolder(const std::string& programFile);

// On the first start, when the library root is missing or holds nothing at all, copies the
// sample library installer from the package's folder into it, where the start-up tasks run it
// once. A library the reader emptied of books keeps its folders and is left alone. Returns
// whether the installer was placed.
bool PlaceSampleLibrary(const std::string& packageFolder, const std::string& libraryRoot);
