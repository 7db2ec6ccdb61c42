/*
 * Decides how many hits of a book count and what line lists the book. Take has to run before
 * BookLine for the same book, since it fills the per-book counts that BookLine reads. UseColor
 * stands apart and works from its arguments alone.
 */
#include "output_mode.h"

#include <algorithm>
#include <string>

bool UseColor(TColorChoice choice, bool terminal, const char* noColor, const char* term) {
  if (choice != TColorChoice::Auto) return choice == TColorChoice::Always;
  return terminal && (!noColor || !*noColor) && !(term && std::string_view(term) == "dumb");
}

// A negative maxCount means no limit. With maxCount 3 and 2 taken earlier, 5 new hits leave room
// for 1, so 1 is returned and both totals grow by 1.
size_t TOutputMode::Take(int book, size_t hits) {
  long& sofar = perBook_[book];
  const long room =
      settings_.maxCount < 0 ? static_cast<long>(hits) : std::max(0L, settings_.maxCount - sofar);
  const size_t taken = std::min(hits, static_cast<size_t>(room));
  sofar += static_cast<long>(taken);
  shown_ += static_cast<long>(taken);
  // The lookup above creates an entry even when nothing is taken; erasing it keeps Books() to
  // books with a hit. sofar must not be used after this.
  if (sofar == 0) perBook_.erase(book);
  return taken;
}

std::string TOutputMode::BookLine(std::string_view shown, int book, bool found) const {
  const TListing listing = settings_.listing;
  const bool listsIt = (listing == TListing::FilesWithMatches && found) ||
                       (listing == TListing::FilesWithoutMatch && !found) ||
                       listing == TListing::Count;
  if (!listsIt) return {};
  long count = 0;
  if (found) {
    const auto it = perBook_.find(book);
    count = it == perBook_.end() ? 0 : it->second;
    // -m 0 takes no sentence: the book then counts as one without a hit, as in grep.
    if (count == 0 && listing == TListing::FilesWithMatches) return {};
  }
  std::string line;
  if (settings_.json) {
    line = "{\"file\":" + std::string(shown);
    if (listing == TListing::Count) line += ",\"count\":" + std::to_string(count);
    return line + "}\n";
  }
  line = shown;
  if (listing == TListing::Count)
    return line + (settings_.null ? std::string(1, '\0') : ":") + std::to_string(count) + "\n";
  return line + (settings_.null ? std::string(1, '\0') : "\n");
}
