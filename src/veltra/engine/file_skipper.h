#pragma once
// What a search may leave unread: a file that an index says cannot hold the query.
#include <string>

#include "veltra/engine/query.h"

class TFileSkipper {
 public:
  virtual ~TFileSkipper() = default;
  // Once per search, with the query as read, before any file is looked at.
  virtual void Prepare(const TSearchData& query) = 0;
  // True only when the file cannot hold a sentence of the query, nor give a found word or
  // phrase. Called on the scanning threads, several at once.
  virtual bool MaySkip(const std::string& file) const = 0;
};
