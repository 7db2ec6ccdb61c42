#include "veltra/shell/app_state.h"

#include "veltra/settings/settings_store.h"

TUserOptions ReadUserOptions() {
  TUserOptions o;
  o.flyOverPopups = ReadRegBool(kRegOptions, "Hit-Text Popup", false);
  o.convertTexts = ReadRegBool(kRegOptions, "Convert Texts", false);
  o.autoCloseHits = ReadRegBool(kRegOptions, "Auto Close Hits", true);
  o.highContrast = ReadRegBool(kRegOptions, "High Contrast", false);
  o.searchMask = ReadRegString(kRegOptions, "Search Mask", "");
  o.englishOnlyUi = ReadRegBool(kRegOptions, "English Only UI", false);
  o.displayStyle = static_cast<int>(ReadRegInteger(kRegOptions, "Display Style", 1));
  o.showPageMarkers = ReadRegBool(kRegOptions, "Show Page Markers", true);
  return o;
}

void WriteUserOptions(const TUserOptions& o) {
  WriteRegBool(kRegOptions, "Hit-Text Popup", o.flyOverPopups);
  WriteRegBool(kRegOptions, "Convert Texts", o.convertTexts);
  WriteRegBool(kRegOptions, "SortSearchList", o.sortSearchList);
  WriteRegBool(kRegOptions, "Auto Close Hits", o.autoCloseHits);
  WriteRegBool(kRegOptions, "High Contrast", o.highContrast);
  WriteRegBool(kRegOptions, "Show Browse Lines", o.showBrowseLines);
  WriteRegBool(kRegOptions, "Show Parent Folder in Hitslist", o.showParentFolder);
  WriteRegBool(kRegOptions, "English Only UI", o.englishOnlyUi);
  WriteRegBool(kRegOptions, "Show Page Markers", o.showPageMarkers);
}

TRunFlags& RunFlags() {
  static TRunFlags flags;
  return flags;
}

int AppVersion() {
  return 218;
}

int DialogFontSize(int displaySize) {
  switch (displaySize) {
    case 1:
      return 8;
    case 2:
      return 9;
    case 3:
      return 10;
    case 4:
      return 11;
    case 5:
      return 12;
    default:
      return 10;
  }
}
