#pragma once
// The lists of known compilation and report files, kept as registry string lists.
#include <string>

#include "common/arrays.h"

inline constexpr const char* kRegCompilations = "Software\\Korvanta\\Veltra\\Compilations";
inline constexpr const char* kRegReports = "Software\\Korvanta\\Veltra\\Reports";

// path added to list, which is then sorted ignoring case. Paths on this system tell case
// apart, so only byte-equal paths count as duplicates.
TStringArray WithFileAdded(TStringArray list, const std::string& path);
// list without the entries whose file is gone; true when something was removed.
bool PruneMissingFiles(TStringArray& list);

class TFileList {
 public:
  explicit TFileList(std::string key) : key_(std::move(key)) {}
  // The stored list, pruned of missing files; written back when that removed any.
  TStringArray ReadPruned() const;
  // Adds a path to the stored list and writes it.
  void Add(const std::string& path) const;
  const std::string& Key() const { return key_; }

 private:
  std::string key_;
};
