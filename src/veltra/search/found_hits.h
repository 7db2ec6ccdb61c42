#pragma once
// The hits of a search as the window keeps them. A frequent word finds millions of sentences,
// so a hit is five numbers and its page label lives in its document's packed labels; its
// sentence lives in the document's packed sentences, or is left in the file until a sentence
// of the document is first asked for (a search keeps hundreds of megabytes of sentences
// otherwise, and a reader opens a few books). The engine's record is made only for the hit
// being read.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "veltra/engine/sherlock.h"

struct TFoundHit {
  int32_t sentenceStart = 0;  // 1-based file position where the sentence starts
  int32_t matchOffset = 0;    // as the engine's MatchOffset
  // In the document's sentences, where it ends at the next one's start; while the sentences
  // are left in the file, the file offset of its text, which is textLength bytes long.
  uint32_t sentenceAt = 0;
  uint32_t textLength = 0;
  uint32_t labelAt = 0;  // in the document's labels; it ends at the next '\n'
};

struct TFoundDocument {
  std::string fileName;    // the file searched: for a converted copy, the copy
  std::string sourceName;  // a converted copy's source document; empty for any other file
  int index = 0;
  int hitCount = 0;
  int hitsBefore = 0;  // the hits of every earlier document, for the hit counter
  unsigned char kind = 0;
  bool scrambled = false;
  std::vector<TFoundHit> hits;
  // Each hit's sentence with the engine's blank after it, in hit order. While inFile, empty
  // until a sentence is asked for, and then read back from the file whole.
  mutable std::string sentences;
  bool inFile = false;
  std::string labels;

  // The document the reader knows: a converted copy's source, else the file itself.
  const std::string& ShownName() const { return sourceName.empty() ? fileName : sourceName; }
  int HitCount() const { return static_cast<int>(hits.size()); }
  std::string_view Sentence(int hit) const;
  // Sentence(hit).size(), without reading the sentences from the file.
  int SentenceLength(int hit) const;
  // The 0-based file offset of the hit's text: where the sentence starts, less the blanks
  // before it, so that a mark of its length ends where the sentence does. Without the
  // sentences in the file only the sentence's start is known.
  int64_t TextOffset(int hit) const;
  std::string_view PageLabel(int hit) const;
  // "  text around the found word", at most maxLength characters of the sentence.
  std::string Preview(int hit, int maxLength,
                      const TCharSet& separators = DefaultWordSeparators()) const;
  // The engine's record of one hit, with its own sentence.
  TSherlockHit EngineHit(int hit) const;

 private:
  void ReadSentences() const;
  mutable std::vector<uint32_t> readAt_;  // with inFile: where each sentence read starts
};

// Takes what the engine found in a document into the packed form, with allocations of just
// the size needed; the engine's record may be dropped afterwards. sentencesInFile: the
// sentences are not kept but read back from the file when first asked for.
TFoundDocument PackFoundDocument(const TSherlockDocument& document, bool sentencesInFile = false);

struct TFoundHits {
  int total = 0;
  std::vector<TFoundDocument> documents;

  int Count() const { return static_cast<int>(documents.size()); }
  void Reset();
  // Appends a document; it takes the next index and learns the hits before it.
  void Add(TFoundDocument document);
  // 1-based place of a hit among all hits of the search.
  int HitOrdinal(int document, int hit) const;
  // The engine's record of the whole search, with a sentence in every hit, for reports: a
  // converted copy goes by its source's name.
  TSherlockHits ToSherlockHits() const;
  operator TSherlockHits() const { return ToSherlockHits(); }
};
