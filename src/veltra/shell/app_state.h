#pragma once
// Program-wide state of the one main window: the option flags kept in the "Options" key,
// and the dialog font sizes.
#include <string>
#include <vector>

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

// One row per option flag: what reading, writing, the Options menu and toggling need.
struct TOptionRow {
  int tag;                     // the menu item's number
  const char* valueName;       // stored value name; null: never stored
  const char* caption;         // menu caption (English key of the translation table)
  bool TUserOptions::*member;  // null: the item toggles nothing
  bool readAtStart;            // false: every start resets it to `initial`
  bool initial;                // default when read, value when reset
  bool inOptionsMenu;          // false: it lives in another menu
  bool visible;                // shown in its menu
};
const std::vector<TOptionRow>& OptionTable();
// The row of a tag, or null.
const TOptionRow* OptionRow(int tag);

// Reads the options as a start does: stored values where the start reads them, fixed
// values for the flags that every start resets.
TUserOptions ReadUserOptions();
// Writes the flag values of the "Options" key (after any toggle).
void WriteUserOptions(const TUserOptions& options);
// Flips the flag of a tag; false when the tag toggles nothing.
bool ToggleUserOption(TUserOptions& options, int tag);
