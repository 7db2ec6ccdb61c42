#pragma once
// The settings store: registry-style keys and values kept in one INI file below
// $XDG_CONFIG_HOME (default ~/.config), "veltra/settings.ini".
//
// Key paths use backslashes ("Software\Korvanta\Veltra\Options"); key and value names
// are compared ignoring case; value names may hold "/" and "\" (file paths) and come back
// unchanged. Values are byte strings (library code page text or paths) and are kept exactly:
// UTF-8 as text, so the file names a path as it is named on disk, anything else as bytes.
// Every write reaches the file before the call returns; another process's writes to other
// values are kept (the file is merged, not overwritten). Failures are silent: readers fall
// back to their defaults.
#include <cstdint>
#include <string>

#include "common/arrays.h"

inline constexpr const char* kRegRoot = "Software\\Korvanta\\Veltra";
inline constexpr const char* kRegOptions = "Software\\Korvanta\\Veltra\\Options";
inline constexpr const char* kRegFetchImages = "Software\\Korvanta\\VeltraFetchImages";

// Windows' machine-wide root has no stand-in; it reads as empty and ignores writes.
enum class TRegRoot { CurrentUser, LocalMachine };

// Where the store lives; tests point it elsewhere by setting XDG_CONFIG_HOME first.
std::string SettingsFilePath();

std::string ReadRegString(const std::string& key, const std::string& name, const std::string& def,
                          TRegRoot root = TRegRoot::CurrentUser);
void WriteRegString(const std::string& key, const std::string& name, const std::string& text,
                    TRegRoot root = TRegRoot::CurrentUser);
bool ReadRegBool(const std::string& key, const std::string& name, bool def);
void WriteRegBool(const std::string& key, const std::string& name, bool value);
int64_t ReadRegInteger(const std::string& key, const std::string& name, int64_t def);
void WriteRegInteger(const std::string& key, const std::string& name, int64_t value);
// Date-times are days since 30 December 1899, stored as whole minutes.
double ReadRegDate(const std::string& key, const std::string& name, double def);
void WriteRegDate(const std::string& key, const std::string& name, double days);
// A list is the values "0".."n-1" of a key of its own.
TStringArray ReadRegList(const std::string& key);
void WriteRegList(const std::string& key, const TStringArray& items);

int CountRegValues(const std::string& key);
bool DeleteRegValue(const std::string& key, const std::string& name);
void ClearRegValues(const std::string& key);
void DeleteRegKeyTree(const std::string& key, TRegRoot root = TRegRoot::CurrentUser);
bool RegKeyExists(const std::string& key);
// Names of the values of a key, as stored (for keys such as "QuickLinks").
TStringArray RegValueNames(const std::string& key);
TStringArray RegSubKeyNames(const std::string& key);

// The boolean rule: first character T/t/Y/y is true; F/N, anything else or blank is false.
bool RegTextToBool(const std::string& text);

// The user's full name from the password database (GECOS), else empty text.
std::string GetRegisteredOwner();

// Window placement below key + "\Forms\" + form name.
struct TFormPlacement {
  int top = 0;
  int left = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
};
// Writes "Maximized" = "True" alone when maximized; otherwise the four bounds, then
// "Maximized" = "False".
void SaveFormPlacement(const std::string& key, const std::string& formName,
                       const TFormPlacement& placement);
// The stored placement clamped to a screen of the given size. A default size of 0 is 35 %
// of the screen; defaults are capped at 800 x 600.
TFormPlacement LoadFormPlacement(const std::string& key, const std::string& formName,
                                 int screenWidth, int screenHeight, int defaultWidth = 0,
                                 int defaultHeight = 0);
