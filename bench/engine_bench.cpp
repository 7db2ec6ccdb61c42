// Inner loops of a search: the raw key scan, cutting a sentence, reading a query.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "veltra/engine/document_kinds.h"
#include "veltra/engine/folding.h"
#include "veltra/engine/key_scan.h"
#include "veltra/engine/sentences.h"
#include "veltra/engine/sherlock.h"
#include "veltra/engine/words.h"

namespace {

// About 64 MiB of verse-like text, the same every run.
const std::string& Corpus() {
  // The lambda runs once, on the first call; the callers fetch the text before their timed loops,
  // so building it is not measured. The rare word is planted at 1 MiB, 9 MiB and so on up to 57
  // MiB, eight places, and each replacement puts 12 characters over 11, so the text grows by a
  // byte.
  static const std::string text = [] {
    static const char* words[] = {"and",    "the",    "of",       "unto",   "shall",
                                  "him",    "LORD",   "that",     "thou",   "said",
                                  "his",    "people", "children", "Israel", "behold",
                                  "heaven", "earth",  "house",    "upon",   "which"};
    // The seed is fixed and mt19937's sequence is laid down by the standard; taking the remainder
    // instead of using a distribution keeps the text equal across standard libraries too.
    std::mt19937 rng(7);
    std::string s;
    s.reserve(64 << 20);
    while (s.size() < (64u << 20)) {
      const int n = 8 + static_cast<int>(rng() % 20);
      for (int i = 0; i < n; ++i) {
        s += words[rng() % (sizeof words / sizeof *words)];
        s += ' ';
      }
      // A sentence has 8 to 27 words, each followed by a space, so the last character is that
      // space and turns into the full stop.
      s.back() = '.';
      s += "\r\n\r\n";
    }
    // A handful of rare words spread through the text.
    for (size_t at = 1 << 20; at + 20 < s.size(); at += 8 << 20) s.replace(at, 11, " Melchizedek");
    return s;
  }();
  return text;
}

// Each search resumes one byte after the start of the last hit, so overlapping occurrences count
// as well, until Find returns a negative offset. The count starts again in each iteration, so the
// counter reports one pass and not the sum of them.
void ScanWith(benchmark::State& state, const std::string& text, const TKeyPattern& pattern) {
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  int64_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (int64_t at = pattern.Find(data, text.size(), 0); at >= 0;
         at = pattern.Find(data, text.size(), static_cast<size_t>(at) + 1))
      ++hits;
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.counters["occurrences"] = static_cast<double>(hits);
}

// The pattern is built before ScanWith starts its loop, so its preparation stays out of the time.
void ScanAll(benchmark::State& state, const std::string& text, const std::string& key) {
  ScanWith(state, text, TKeyPattern(key));
}

void BM_KeyScanRare(benchmark::State& state) {
  ScanAll(state, Corpus(), "melchizedek");
}
void BM_KeyScanFrequent(benchmark::State& state) {
  ScanAll(state, Corpus(), "lord");
}
void BM_KeyScanWildcard(benchmark::State& state) {
  ScanAll(state, Corpus(), "beh?ld");
}
const std::string& ScrambledCorpus() {
  static const std::string scrambled = ScrambleText(Corpus());
  return scrambled;
}
// The engine unscrambles a scrambled book piece by piece as it reads it, then scans the
// plain text for the key.
void ScanScrambled(benchmark::State& state, const std::string& key) {
  const std::string& text = ScrambledCorpus();
  const TKeyPattern pattern(key);
  constexpr size_t kPiece = 1 << 20;
  std::string piece(kPiece, '\0');
  int64_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (size_t start = 0; start < text.size(); start += kPiece) {
      // The last piece may be short; scanning n bytes and not kPiece keeps leftovers of the piece
      // before it out of the count.
      const size_t n = std::min(kPiece, text.size() - start);
      // Unscrambling overwrites its input, so it works on a copy: the shared text must still be
      // scrambled for the next iteration. The copy is part of the measured time.
      std::memcpy(piece.data(), text.data() + start, n);
      UnscrambleInPlace(piece.data(), n);
      const auto* data = reinterpret_cast<const unsigned char*>(piece.data());
      // Offsets are relative to the piece, and an occurrence counts only if it lies whole within
      // one piece.
      for (int64_t at = pattern.Find(data, n, 0); at >= 0;
           at = pattern.Find(data, n, static_cast<size_t>(at) + 1))
        ++hits;
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.counters["occurrences"] = static_cast<double>(hits);
}
void BM_KeyScanScrambledRare(benchmark::State& state) {
  ScanScrambled(state, "melchizedek");
}
void BM_KeyScanScrambledFrequent(benchmark::State& state) {
  ScanScrambled(state, "lord");
}
BENCHMARK(BM_KeyScanRare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyScanFrequent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyScanWildcard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyScanScrambledRare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyScanScrambledFrequent)->Unit(benchmark::kMillisecond);

// One sentence cut per key occurrence, from a window of the size a search copies.
void BM_ExtractSentence(benchmark::State& state) {
  const std::string window = Corpus().substr(1 << 20, 5750);
  const int pos = 2875;
  for (auto _ : state) benchmark::DoNotOptimize(ExtractSentence(window, pos));
}
BENCHMARK(BM_ExtractSentence);

// A whole search of one document on one thread: the key scan plus the work per occurrence
// (window, sentence, tests, page label). Reported per key occurrence examined.
void SearchDocument(benchmark::State& state, const std::string& query) {
  static const std::string path = [] {
    const std::string p =
        (std::filesystem::temp_directory_path() / "veltra-engine-bench.txt").string();
    std::ofstream(p, std::ios::binary) << Corpus().substr(0, 8 << 20);
    return p;
  }();
  int hits = 0;
  for (auto _ : state) {
    TSherlockRequest engine;
    engine.Query = query;
    engine.FileList = {path};
    engine.Threads = 1;
    engine.KeepHits = false;
    hits = TSherlock::Search(engine).Hits.Total;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (8 << 20));
  state.counters["hits"] = hits;
  state.counters["per_hit"] =
      benchmark::Counter(static_cast<double>(hits) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_SearchDocumentFrequent(benchmark::State& state) {
  SearchDocument(state, "lord");
}
void BM_SearchDocumentTwoWords(benchmark::State& state) {
  SearchDocument(state, "people heaven");
}
BENCHMARK(BM_SearchDocumentFrequent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchDocumentTwoWords)->Unit(benchmark::kMillisecond);

void BM_ParseQuery(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ParseQuery("\"the * of god\" mercy truth kindnesses -wicked (Psalms, Gospels)",
                   TLanguageProfile::English()));
  }
}
BENCHMARK(BM_ParseQuery);

}  // namespace
