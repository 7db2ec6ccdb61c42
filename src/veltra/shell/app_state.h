#pragma once
// Program-wide state of the one main window: the option flags kept in the "Options" key,
// the cancel requests that long work polls, and a few fixed values.
#include <atomic>
#include <string>

// The option flags of the "Options" key, in memory.
struct TUserOptions {
  bool flyOverPopups = false;      // "Hit-Text Popup"
  bool convertTexts = false;       // "Convert Texts"
  bool sortSearchList = true;      // never read, always written as "True"
  bool autoCloseHits = true;       // "Auto Close Hits"
  bool highContrast = false;       // "High Contrast"
  bool showBrowseLines = false;    // every start begins without tree lines
  bool showParentFolder = true;    // every start shows folders in the hit list
  bool searchPanelVisible = true;  // not stored; every start shows the panel
  bool englishOnlyUi = false;      // "English Only UI"
  bool showPageMarkers = true;     // "Show Page Markers"
  int displayStyle = 1;            // "Display Style", 1-4
  std::string searchMask;          // "Search Mask"
};

// Reads the options as a start does: stored values where the start reads them, fixed
// values for the flags that every start resets.
TUserOptions ReadUserOptions();
// Writes the nine flag values of the "Options" key (after any toggle).
void WriteUserOptions(const TUserOptions& options);

// Flags that long loops poll. Single words: the window sets them, loops read them.
struct TRunFlags {
  std::atomic<bool> closing{false};
  std::atomic<bool> searchCancel{false};
  std::atomic<bool> onlineCancel{false};
};
TRunFlags& RunFlags();

// Major part of the program version.
int AppVersion();

// Point size of the shared dialogs for a display size 1-5.
int DialogFontSize(int displaySize);
