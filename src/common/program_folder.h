#pragma once
#include <string>

// The folder that holds "Library" and "data", with a trailing "/":
// $VELTRA_HOME when set; else the program file's folder when it holds a folder "Library"
// (a portable install); else $XDG_DATA_HOME/veltra (default ~/.local/share/veltra).
std::string ProgramFolder();
// The running program file's full path (from /proc/self/exe).
std::string ProgramFilePath();
