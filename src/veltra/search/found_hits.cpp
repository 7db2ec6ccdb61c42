#include "veltra/search/found_hits.h"

std::string_view TFoundDocument::Sentence(int hit) const {
  if (hit < 0 || hit >= HitCount()) return {};
  const size_t at = hits[static_cast<size_t>(hit)].sentenceAt;
  const size_t end =
      hit + 1 < HitCount() ? hits[static_cast<size_t>(hit) + 1].sentenceAt : sentences.size();
  return std::string_view(sentences).substr(at, end - at);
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

std::string TFoundDocument::Preview(int hit, int maxLength) const {
  // The engine previews a hit that holds its own sentence.
  return TSherlock::HitPreview(EngineHit(hit), maxLength);
}

namespace {

// The hits and labels of a document; its sentences too unless they are taken over whole.
TFoundDocument Pack(const TSherlockDocument& document, bool copySentences) {
  TFoundDocument out;
  out.fileName = document.FileName;
  out.kind = document.Kind;
  out.scrambled = document.Scrambled;
  out.hits.reserve(document.Hits.size());
  if (copySentences) {
    size_t sentenceBytes = 0;
    for (const TSherlockHit& hit : document.Hits)
      sentenceBytes += TSherlock::SentenceOf(document, hit).size();
    out.sentences.reserve(sentenceBytes);
  }
  std::string_view lastLabel;
  bool anyLabel = false;
  for (const TSherlockHit& hit : document.Hits) {
    TFoundHit h;
    h.sentenceStart = hit.SentenceStart;
    h.matchOffset = hit.MatchOffset;
    if (copySentences) {
      h.sentenceAt = static_cast<uint32_t>(out.sentences.size());
      out.sentences += TSherlock::SentenceOf(document, hit);
    } else {
      h.sentenceAt = static_cast<uint32_t>(hit.SentenceAt);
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

}  // namespace

TFoundDocument PackFoundDocument(const TSherlockDocument& document) {
  return Pack(document, true);
}

TFoundDocument PackFoundDocument(TSherlockDocument&& document) {
  size_t end = 0;
  for (const TSherlockHit& hit : document.Hits) {
    if (hit.SentenceAt < 0 || static_cast<size_t>(hit.SentenceAt) != end) return Pack(document, true);
    end += static_cast<size_t>(hit.SentenceLength);
  }
  if (end != document.SentenceText.size()) return Pack(document, true);
  TFoundDocument out = Pack(document, false);
  out.sentences = std::move(document.SentenceText);
  document.SentenceText.clear();
  return out;
}

void TFoundHits::Reset() {
  total = 0;
  documents.clear();
  documents.shrink_to_fit();
}

void TFoundHits::Add(TFoundDocument document) {
  document.index = Count();
  document.hitsBefore = total;
  total += document.hitCount;
  documents.push_back(std::move(document));
}

int TFoundHits::HitOrdinal(int document, int hit) const {
  if (document < 0 || document >= Count()) return 0;
  return documents[static_cast<size_t>(document)].hitsBefore + hit + 1;
}

TSherlockHits TFoundHits::ToSherlockHits() const {
  TSherlockHits out;
  out.Total = total;
  out.Count = Count();
  out.Documents.reserve(documents.size());
  for (const TFoundDocument& d : documents) {
    TSherlockDocument doc;
    doc.HitCount = d.hitCount;
    doc.Index = d.index;
    doc.FileName = d.fileName;
    doc.Kind = d.kind;
    doc.Scrambled = d.scrambled;
    doc.Hits.reserve(d.hits.size());
    for (int i = 0; i < d.HitCount(); ++i) doc.Hits.push_back(d.EngineHit(i));
    out.Documents.push_back(std::move(doc));
  }
  return out;
}
