#pragma once
// What veltra-search prints for each book, as grep's output options ask: the sentences, at
// most so many of them, only the paths, or counts; and whether colour is used.
#include <string>
#include <string_view>
#include <unordered_map>

#include "cli_options.h"

// auto: standard output is a terminal, NO_COLOR is unset or empty, and TERM is not "dumb".
bool UseColor(TColorChoice choice, bool terminal, const char* noColor, const char* term);

class TOutputMode {
 public:
  explicit TOutputMode(const TCliSettings& settings) : settings_(settings) {}

  bool PrintsLines() const { return settings_.listing == TListing::Lines; }
  // True once nothing more can change the output or the exit status: -q after a hit.
  bool Done() const { return settings_.listing == TListing::Quiet && shown_ > 0; }

  // Of the next hits of the book with this index, how many count (-m N keeps N per book).
  size_t Take(int book, size_t hits);
  // After a book is searched: the line that lists it (-l, --files-without-match, -c), or
  // nothing. shown: the path as printed, already made safe (JSON string or plain).
  std::string BookLine(std::string_view shown, int book, bool found) const;

  long Shown() const { return shown_; }  // the sentences that counted, in all
  int Books() const { return static_cast<int>(perBook_.size()); }  // the books with one
  int Listed() const { return listed_; }                           // paths printed without a hit
  void CountListed() { ++listed_; }

 private:
  const TCliSettings& settings_;
  std::unordered_map<int, long> perBook_;
  long shown_ = 0;
  int listed_ = 0;
};
