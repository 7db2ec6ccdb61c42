/*
 * Packs the hits the engine found in a document into small records that point into strings shared
 * by the whole document, and rebuilds the engine's records from them on request. Sentences are
 * either copied in while packing or left in the file; in the second case the first request for one
 * reads them all back, and they then stay in memory. Documents join the search's list through Add,
 * whose running total later gives each hit its place in the whole search.
 */
#include "veltra/search/found_hits.h"

#include <algorithm>

#include "veltra/engine/file_reader.h"

// Fills readAt_ with one more entry than there are hits, so that hit i spans readAt_[i] to
// readAt_[i + 1]. Texts of 5 and 3 bytes give 0, 6, 10, the blanks included. Even when the file
// does not open, readAt_ ends up non-empty, so the reading is not tried again.
void TFoundDocument::ReadSentences() const {
  readAt_.assign(1, 0);
  readAt_.reserve(hits.size() + 1);
  size_t bytes = 0;
  for (const TFoundHit& h : hits) bytes += h.textLength + 1;
  sentences.reserve(bytes);
  // The texts are read in order a stretch at a time into one buffer kept between books: a
  // book of a frequent word is read nearly whole, one of a rare word only where its hits are.
  constexpr size_t kStretch = 256 << 10;
  thread_local std::string stretch;
  size_t stretchAt = 0;
  // The buffer may still hold another book's bytes: nothing in it counts until a copy from this
  // file succeeds.
  bool have = false;
  TFileReader file;
  const bool opened = file.Open(fileName, scrambled);
  for (const TFoundHit& h : hits) {
    const size_t at = h.sentenceAt, length = h.textLength;
    if (opened && (!have || at < stretchAt || at + length > stretchAt + stretch.size())) {
      stretchAt = at;
      const size_t left = file.Size() > at ? file.Size() - at : 0;
      // A file that shrank since the search gives what is left of each text.
      have = file.Copy(at, std::min(left, std::max(kStretch, length)), stretch);
    }
    // Appending from a position past the buffer's end would throw; a text cut short just gives
    // fewer bytes.
    if (have && at >= stretchAt && at - stretchAt < stretch.size())
      sentences.append(stretch, at - stretchAt, length);
    // Added even when no text was read, so every hit keeps its own entry.
    sentences += ' ';
    readAt_.push_back(static_cast<uint32_t>(sentences.size()));
  }
}

// The view points into the document's own string and must not outlive it.
std::string_view TFoundDocument::Sentence(int hit) const {
  if (hit < 0 || hit >= HitCount()) return {};
  if (inFile) {
    if (readAt_.empty()) ReadSentences();
    const size_t at = readAt_[static_cast<size_t>(hit)];
    return std::string_view(sentences).substr(at, readAt_[static_cast<size_t>(hit) + 1] - at);
  }
  const size_t at = hits[static_cast<size_t>(hit)].sentenceAt;
  const size_t end =
      hit + 1 < HitCount() ? hits[static_cast<size_t>(hit) + 1].sentenceAt : sentences.size();
  return std::string_view(sentences).substr(at, end - at);
}

int TFoundDocument::SentenceLength(int hit) const {
  if (hit < 0 || hit >= HitCount()) return 0;
  // Once the sentences are read, their real size counts, which is smaller if the file shrank.
  if (inFile && readAt_.empty())
    return static_cast<int>(hits[static_cast<size_t>(hit)].textLength) + 1;
  return static_cast<int>(Sentence(hit).size());
}

int64_t TFoundDocument::TextOffset(int hit) const {
  if (hit < 0 || hit >= HitCount()) return 0;
  const TFoundHit& h = hits[static_cast<size_t>(hit)];
  return inFile ? static_cast<int64_t>(h.sentenceAt) : h.sentenceStart - 1;
}

std::string_view TFoundDocument::PageLabel(int hit) const {
  if (hit < 0 || hit >= HitCount()) return {};
  const std::string_view all(labels);
  const size_t at = hits[static_cast<size_t>(hit)].labelAt;
  const size_t end = all.find('\n', at);
  return all.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}

TSherlockHit TFoundDocument::EngineHit(int hit) const {
  TSherlockHit out;
  if (hit < 0 || hit >= HitCount()) return out;
  const TFoundHit& h = hits[static_cast<size_t>(hit)];
  out.SentenceStart = h.sentenceStart;
  out.MatchOffset = h.matchOffset;
  out.Sentence = std::string(Sentence(hit));
  out.PageLabel = std::string(PageLabel(hit));
  out.Index = hit;
  out.DocIndex = index;
  return out;
}

std::string TFoundDocument::Preview(int hit, int maxLength, const TCharSet& separators) const {
  // The engine previews a hit that holds its own sentence. Its match offset counts from the
  // sentence's start, blanks and markup before the text included, but the sentence holds
  // only the text: counted from the text, the preview starts at the found word.
  TSherlockHit engineHit = EngineHit(hit);
  // With sentenceStart 101, text at offset 103 and a match offset of 8, 3 bytes are skipped and 5
  // remains. For sentences kept in memory the difference is 0.
  if (hit >= 0 && hit < HitCount())
    engineHit.MatchOffset -=
        static_cast<int>(TextOffset(hit) - (hits[static_cast<size_t>(hit)].sentenceStart - 1));
  return TSherlock::HitPreview(engineHit, maxLength, separators);
}

TFoundDocument PackFoundDocument(const TSherlockDocument& document, bool sentencesInFile) {
  TFoundDocument out;
  out.fileName = document.FileName;
  out.kind = document.Kind;
  out.scrambled = document.Scrambled;
  out.inFile = sentencesInFile;
  out.hits.reserve(document.Hits.size());
  if (!sentencesInFile) {
    size_t sentenceBytes = 0;
    for (const TSherlockHit& hit : document.Hits)
      sentenceBytes += TSherlock::SentenceOf(document, hit).size();
    out.sentences.reserve(sentenceBytes);
  }
  std::string_view lastLabel;
  // An empty first label equals the initial lastLabel; without this flag the first hit would look
  // for a hit before it.
  bool anyLabel = false;
  for (const TSherlockHit& hit : document.Hits) {
    TFoundHit h;
    h.sentenceStart = hit.SentenceStart;
    h.matchOffset = hit.MatchOffset;
    const std::string_view sentence = TSherlock::SentenceOf(document, hit);
    if (sentencesInFile) {
      h.sentenceAt = static_cast<uint32_t>(hit.TextAt);
      // The engine's trailing blank is not counted; an empty sentence must not wrap below zero.
      h.textLength = static_cast<uint32_t>(sentence.empty() ? 0 : sentence.size() - 1);
    } else {
      h.sentenceAt = static_cast<uint32_t>(out.sentences.size());
      out.sentences += sentence;
    }
    // Hits of one page share its label.
    if (!anyLabel || hit.PageLabel != lastLabel) {
      h.labelAt = static_cast<uint32_t>(out.labels.size());
      out.labels += hit.PageLabel;
      out.labels += '\n';
      lastLabel = hit.PageLabel;
      anyLabel = true;
    } else {
      h.labelAt = out.hits.back().labelAt;
    }
    out.hits.push_back(h);
  }
  out.labels.shrink_to_fit();
  out.hitCount = static_cast<int>(out.hits.size());
  return out;
}

void TFoundHits::Reset() {
  total = 0;
  documents.clear();
  documents.shrink_to_fit();
}

// Documents with 3 and 2 hits get hitsBefore 0 and 3, and total becomes 5.
void TFoundHits::Add(TFoundDocument document) {
  document.index = Count();
  document.hitsBefore = total;
  total += document.hitCount;
  documents.push_back(std::move(document));
}

// In that example hit 0 of document 1 is number 4. The hit itself is not range-checked.
int TFoundHits::HitOrdinal(int document, int hit) const {
  if (document < 0 || document >= Count()) return 0;
  return documents[static_cast<size_t>(document)].hitsBefore + hit + 1;
}

// Asking for every sentence makes each document with hits left in its file read them all and keep
// them.
TSherlockHits TFoundHits::ToSherlockHits() const {
  TSherlockHits out;
  out.Total = total;
  out.Count = Count();
  out.Documents.reserve(documents.size());
  for (const TFoundDocument& d : documents) {
    TSherlockDocument doc;
    doc.HitCount = d.hitCount;
    doc.Index = d.index;
    doc.FileName = d.ShownName();
    doc.Kind = d.kind;
    doc.Scrambled = d.scrambled;
    doc.Hits.reserve(d.hits.size());
    for (int i = 0; i < d.HitCount(); ++i) doc.Hits.push_back(d.EngineHit(i));
    out.Documents.push_back(std::move(doc));
  }
  return out;
}
