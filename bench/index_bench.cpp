// The search index beside the full scan, in one run: index build time, size and memory,
// then each query scanned and searched with the index, warm and cold. Cold means every book's
// pages (and the index's) were dropped from the page cache with posix_fadvise, one file at a
// time; the machine's caches are left alone. Each pair of runs is checked to give the same
// hits, counts and found words.
//
// index_bench [--threads N] [--index PATH] [--keep] [--runs N] FOLDER [QUERY...]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "veltra/engine/language_profile.h"
#include "veltra/engine/sherlock.h"
#include "veltra/search/book_index.h"
#include "veltra/search/file_set.h"

namespace {

using TClock = std::chrono::steady_clock;

double Seconds(TClock::time_point since) {
  return std::chrono::duration<double>(TClock::now() - since).count();
}

void Evict(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

uint64_t Mix(uint64_t h, std::string_view s) {
  for (unsigned char c : s) h = (h ^ c) * 1099511628211u;
  return (h ^ 0xFF) * 1099511628211u;
}

struct TOutcome {
  double seconds = 0;
  int total = 0, documents = 0, searched = 0;
  uint64_t digest = 14695981039346656037u;  // every hit, in order, and the found words
};

TOutcome Search(const std::string& query, const TStringArray& files, int threads,
                TFileSkipper* skipper) {
  TSherlockRequest engine;
  engine.Query = query;
  engine.FileList = files;
  engine.Threads = threads;
  engine.KeepHits = false;
  engine.PackSentences = true;
  engine.Skipper = skipper;
  TOutcome out;
  engine.OnDocumentFound = [&](const TSherlockDocument& doc, const TSherlockResult&) {
    out.digest = Mix(out.digest, doc.FileName);
    for (const TSherlockHit& hit : doc.Hits) {
      out.digest = Mix(out.digest, std::to_string(hit.SentenceStart) + ":" + hit.PageLabel);
      out.digest = Mix(out.digest, TSherlock::SentenceOf(doc, hit));
    }
  };
  engine.OnHitsFound = engine.OnDocumentFound;
  engine.OnProgress = [&](const std::string&, int i, int found, int n) {
    out.digest =
        Mix(out.digest, std::to_string(i) + "/" + std::to_string(found) + "/" + std::to_string(n));
  };
  const auto start = TClock::now();
  const TSherlockResult result = TSherlock::Search(engine);
  out.seconds = Seconds(start);
  for (const std::string& w : result.FoundWords) out.digest = Mix(out.digest, w);
  for (const std::string& p : result.FoundPhrases) out.digest = Mix(out.digest, p);
  out.total = result.Hits.Total;
  out.documents = result.Hits.Count;
  out.searched = result.FilesSearched;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int threads = 0, runs = 3;
  bool keep = false;
  std::string indexPath;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--threads" || arg == "--index" || arg == "--runs") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--threads") threads = std::stoi(value);
      if (arg == "--runs") runs = std::max(1, std::stoi(value));
      if (arg == "--index") indexPath = value;
    } else if (arg == "--keep") {
      keep = true;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty()) {
    std::cerr << "usage: index_bench [--threads N] [--index PATH] [--keep] [--runs N] FOLDER "
                 "[QUERY...]\n";
    return 2;
  }
  std::vector<std::string> queries(positional.begin() + 1, positional.end());
  if (queries.empty())
    queries = {"Melchizedek", "covenant",         "mercy truth",          "blessings",
               "lord",        "\"the * of god\"", "righteousness -wicked"};
  std::string folder = std::filesystem::absolute(positional[0]).lexically_normal().string();
  if (!folder.ends_with('/')) folder += '/';

  TFileSetRequest request;
  request.folders = {folder};
  request.searchMask = SetSearchMask("");
  const TStringArray files = BuildFileSet(request);
  uint64_t libraryBytes = 0;
  for (const std::string& f : files) {
    std::error_code ec;
    libraryBytes += std::filesystem::file_size(f, ec);
  }
  if (indexPath.empty())
    indexPath = (std::filesystem::temp_directory_path() / "index_bench.db").string();
  if (!keep)
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(indexPath + suffix);

  TBookIndex index(indexPath, WesternCaseTable());
  // Built cold, as after a restart: the books come from the disk.
  for (const std::string& f : files) Evict(f);
  const long before = PeakKiB();
  const auto buildStart = TClock::now();
  rusage r0{}, r1{};
  getrusage(RUSAGE_SELF, &r0);
  std::string error;
  if (!index.Update(files, &error)) std::cerr << "index: " << error << "\n";
  const double build = Seconds(buildStart);
  getrusage(RUSAGE_SELF, &r1);
  const double cpu = (r1.ru_utime.tv_sec - r0.ru_utime.tv_sec) +
                     (r1.ru_utime.tv_usec - r0.ru_utime.tv_usec) / 1e6 +
                     (r1.ru_stime.tv_sec - r0.ru_stime.tv_sec) +
                     (r1.ru_stime.tv_usec - r0.ru_stime.tv_usec) / 1e6;
  uint64_t indexBytes = 0;
  for (const char* suffix : {"", "-wal"}) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(indexPath + suffix, ec);
    if (!ec) indexBytes += n;
  }
  const double mib = 1024.0 * 1024.0;
  std::printf("library: %zu books, %.0f MiB; threads %d\n", files.size(), libraryBytes / mib,
              threads);
  std::printf(
      "index build: %.2f s wall, %.2f s CPU, %.0f MB/s wall, %.0f MB/s per CPU second; "
      "size %.1f MiB (%.3f x the library); peak memory %ld KiB (before %ld KiB)\n",
      build, cpu, libraryBytes / 1e6 / build, libraryBytes / 1e6 / cpu, indexBytes / mib,
      static_cast<double>(indexBytes) / libraryBytes, PeakKiB(), before);

  auto evictAll = [&] {
    for (const std::string& f : files) Evict(f);
    for (const char* suffix : {"", "-wal"}) Evict(indexPath + suffix);
  };
  auto best = [&](const std::function<TOutcome()>& run) {
    TOutcome out = run();
    for (int i = 1; i < runs; ++i) {
      const TOutcome again = run();
      if (again.seconds < out.seconds) out = again;
    }
    return out;
  };
  std::printf("\n%-24s %7s %6s %6s | %9s %9s %7s | %9s %9s %7s | %s\n", "query", "hits", "docs",
              "read", "scan warm", "idx warm", "x", "scan cold", "idx cold", "x", "same");
  for (const std::string& q : queries) {
    // Warm: the first run of each pair loads what it reads.
    Search(q, files, threads, nullptr);
    const TOutcome scanWarm = best([&] { return Search(q, files, threads, nullptr); });
    Search(q, files, threads, &index);
    const TOutcome indexWarm = best([&] { return Search(q, files, threads, &index); });
    evictAll();
    const TOutcome scanCold = Search(q, files, threads, nullptr);
    evictAll();
    const TOutcome indexCold = Search(q, files, threads, &index);
    const int read = static_cast<int>(files.size()) - index.SkippableCount(files);
    const bool same = scanWarm.digest == indexWarm.digest && scanCold.digest == indexCold.digest &&
                      scanWarm.digest == scanCold.digest && scanWarm.searched == indexWarm.searched;
    std::printf("%-24s %7d %6d %6d | %8.3fs %8.3fs %6.1fx | %8.3fs %8.3fs %6.1fx | %s %016llx\n",
                q.c_str(), scanWarm.total, scanWarm.documents, read, scanWarm.seconds,
                indexWarm.seconds, scanWarm.seconds / indexWarm.seconds, scanCold.seconds,
                indexCold.seconds, scanCold.seconds / indexCold.seconds, same ? "yes" : "NO",
                static_cast<unsigned long long>(scanWarm.digest));
  }
  if (!keep)
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(indexPath + suffix);
  return 0;
}
