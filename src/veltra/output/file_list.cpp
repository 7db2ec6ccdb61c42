/*
 * Keeps sorted path lists in the registry, reading the stored list afresh for each operation and
 * dropping vanished files when it is read for use.
 */
#include "veltra/output/file_list.h"

#include <algorithm>

#include "common/files.h"
#include "veltra/settings/settings_store.h"

TStringArray WithFileAdded(TStringArray list, const std::string& path) {
  list.push_back(path);
  std::stable_sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
    const int c = CompareIgnoringCase(a, b);
    // Ties are broken by bytes so that equal paths end up adjacent, as std::unique removes only
    // neighbours: "a", "A", "a" sorts to "A", "a", "a" and leaves "A", "a".
    return c != 0 ? c < 0 : a < b;
  });
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

bool PruneMissingFiles(TStringArray& list) {
  const size_t before = list.size();
  std::erase_if(list, [](const std::string& path) { return !FileExists(path); });
  return list.size() != before;
}

TStringArray TFileList::ReadPruned() const {
  TStringArray list = ReadRegList(key_);
  if (PruneMissingFiles(list)) WriteRegList(key_, list);
  return list;
}

void TFileList::Add(const std::string& path) const {
  WriteRegList(key_, WithFileAdded(ReadRegList(key_), path));
}
