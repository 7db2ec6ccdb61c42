/*
 * Drives the stored option flags from one table, so that reading, writing and toggling need no
 * code of their own for a new flag. A start builds the options from that table and adds the search
 * mask and display style, which are read by name. A toggle changes memory alone; the caller has to
 * write the flags afterwards for the change to last.
 */
#include "veltra/shell/app_state.h"

#include "veltra/settings/settings_store.h"

const std::vector<TOptionRow>& OptionTable() {
  using O = TUserOptions;
  static const std::vector<TOptionRow> rows = {
      {1, "Hit-Text Popup", "Show Fly-over Popups", &O::flyOverPopups, true, false, true, true},
      {2, "Convert Texts", "Search HTML and MSWord Documents", &O::convertTexts, true, false, true,
       true},
      {4, "SortSearchList", "Sort Previous-Search List", &O::sortSearchList, false, true, true,
       false},
      {5, "Auto Close Hits", "Close other Hits Automatically", &O::autoCloseHits, true, true, true,
       false},
      {6, nullptr, "Add Citation to Copied Text", nullptr, false, false, true, false},
      {7, "High Contrast", "High Contrast Display", &O::highContrast, true, false, true, true},
      {8, "Show Browse Lines", "Show Lines between Books", &O::showBrowseLines, false, false, true,
       false},
      {9, "Show Parent Folder in Hitslist", "Show Folders in Hit List", &O::showParentFolder, false,
       true, true, false},
      {10, "English Only UI", "English-only Interface", &O::englishOnlyUi, true, false, false,
       true},
      {11, "Show Page Markers", "Show Page Markers", &O::showPageMarkers, true, true, true, true},
  };
  return rows;
}

const TOptionRow* OptionRow(int tag) {
  for (const TOptionRow& row : OptionTable())
    if (row.tag == tag) return &row;
  return nullptr;
}

TUserOptions ReadUserOptions() {
  TUserOptions o;
  for (const TOptionRow& row : OptionTable()) {
    // The citation row has no member to store into, and a null member pointer must not be
    // dereferenced.
    if (!row.member) continue;
    // Row 8 has readAtStart false, so showBrowseLines starts as false even when "True" is stored
    // under its name.
    o.*row.member =
        row.readAtStart ? ReadRegBool(kRegOptions, row.valueName, row.initial) : row.initial;
  }
  o.searchMask = ReadRegString(kRegOptions, "Search Mask", "");
  o.displayStyle = static_cast<int>(ReadRegInteger(kRegOptions, "Display Style", 1));
  return o;
}

// The search mask and display style are not written here, so code that changes them has to store
// them itself.
void WriteUserOptions(const TUserOptions& o) {
  for (const TOptionRow& row : OptionTable())
    if (row.member && row.valueName) WriteRegBool(kRegOptions, row.valueName, o.*row.member);
}

bool ToggleUserOption(TUserOptions& options, int tag) {
  const TOptionRow* row = OptionRow(tag);
  // The sort and citation items are shown but change nothing.
  if (!row || !row->member || tag == 4) return false;
  options.*row->member = !(options.*row->member);
  return true;
}
