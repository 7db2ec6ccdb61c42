// What cheap requests cost the library server, and how soon the download queue starts on a
// long list. Runs a library server on 127.0.0.1 in this process, in throw-away folders.
//
//   online_bench [queued books ...]      (default: 2000 20000)
#include <httplib.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/checksums.h"
#include "common/files.h"
#include "librarian_server.h"
#include "veltra/online/librarian_client.h"
#include "veltra/online/library_update.h"
#include "veltra/online/rpc_codec.h"
#include "veltra/settings/settings_store.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string TempFolder() {
  char name[] = "/tmp/veltra-online-bench-XXXXXX";
  return WithTrailingSlash(mkdtemp(name));
}

std::string Book(int seed, std::size_t bytes) {
  std::string text;
  while (text.size() < bytes)
    text += "Line " + std::to_string(text.size()) + " of book " + std::to_string(seed) +
            ": and the words were many and the days were long.\r\n";
  text.resize(bytes);
  return text;
}

void ServerFigures(const std::string& root, int books) {
  for (int i = 0; i < books; ++i)
    WriteWholeFile(
        root + "English/Shelf" + std::to_string(i % 30) + "/Book" + std::to_string(i) + ".txt",
        Book(i, 2000));
  const std::string big = Book(-1, 11 << 20);
  WriteWholeFile(root + "English/Big/Large.txt", big);
  TLibrarianConfig config = LoadLibrarianConfig(root);
  config.key = kDefaultScrambleKey;
  TLibrarianServer server(config);
  if (!server.Start("127.0.0.1", 0)) return;
  const std::string url = server.BaseUrl() + "products/veltra/Veltra_Librarian.exe";
  TlxLibrarianClient client(url, nullptr, kDefaultScrambleKey);

  TStringArray list;
  auto start = Clock::now();
  client.FetchFileList("English", kLibraryFileMask, list);
  std::printf("file list, %zu books: first %.1f ms", list.size(), MillisecondsSince(start));
  start = Clock::now();
  for (int i = 0; i < 50; ++i) client.FetchFileList("English", kLibraryFileMask, list);
  std::printf(", then %.1f ms a call", MillisecondsSince(start) / 50);
  start = Clock::now();
  for (int i = 0; i < 50; ++i) server.Store().FileList("English", kLibraryFileMask);
  std::printf(" (%.1f ms of it the server's listing)\n", MillisecondsSince(start) / 50);

  std::string text;
  start = Clock::now();
  client.FetchDocumentText("English", "Big\\Large.txt", text);
  std::printf("11 MiB book: first %.0f ms", MillisecondsSince(start));
  start = Clock::now();
  for (int i = 0; i < 10; ++i) client.FetchDocumentText("English", "Big\\Large.txt", text);
  std::printf(", then %.1f ms a call (%s)", MillisecondsSince(start) / 10,
              text == big ? "same text" : "WRONG TEXT");
  std::string data = BuildRpcRequestText("FetchDocumentText", {"language", "filepath"},
                                         {std::string("English"), std::string("Big\\Large.txt")});
  XorScramble(data, kDefaultScrambleKey);
  data = Base64Encode(data);
  start = Clock::now();
  for (int i = 0; i < 10; ++i) server.Answer(data, "127.0.0.1");
  std::printf(" (%.2f ms of it the server's)\n", MillisecondsSince(start) / 10);

  std::string answer;
  start = Clock::now();
  client.RequestDiffSets("English", DiffSetItem("Big\\Large.txt", -1), 16 << 20, answer);
  std::printf("diff set for an unknown base (crc=-1): %zu bytes of answer in %.1f ms\n",
              answer.size(), MillisecondsSince(start));

  httplib::Client http("127.0.0.1", server.Port());
  std::string ranges = "bytes=0-4194303";
  for (int i = 0; i < 699; ++i) ranges += ",0-4194303";
  auto res = http.Get("/products/Veltra/library/English/Big/Large.txt", {{"Range", ranges}});
  std::printf("700 ranges of 4 MiB in a %zu-byte header: status %d, %zu bytes\n", ranges.size(),
              res ? res->status : -1, res ? res->body.size() : 0);
  server.Stop();
}

void QueueFigure(const std::string& serverRoot, const std::string& program, int books) {
  TStringArray entries;
  for (int i = 0; i < books; ++i) {
    const std::string text = Book(i, 300);
    const std::string file = "Queue\\Book" + std::to_string(i) + ".txt";
    WriteWholeFile(serverRoot + "English/Queue/Book" + std::to_string(i) + ".txt", text);
    entries.push_back(DownloadQueueEntry(
        "English", "file=" + file + ";crc=" + std::to_string(Crc32Register(text)) +
                       ";len=" + std::to_string(text.size())));
  }
  TLibrarianConfig config = LoadLibrarianConfig(serverRoot);
  config.key = kDefaultScrambleKey;
  TLibrarianServer server(config);
  if (!server.Start("127.0.0.1", 0)) return;
  setenv("VELTRA_SERVER_URL", server.BaseUrl().c_str(), 1);
  MakeFolders(program + "Library/English");
  DeleteRegKeyTree(kRegDownloads);
  auto stored = Clock::now();
  WriteRegList(kRegDownloadList, entries);
  const double storeMs = MillisecondsSince(stored);

  TOnlineStops stops;
  TOnlineHost host;
  host.stops = &stops;
  double firstMs = -1;
  const auto start = Clock::now();
  host.showStatus = [&](const std::string&) {
    if (firstMs < 0 && !DownloadMessage().empty()) {
      firstMs = MillisecondsSince(start);
      stops.RequestStop();  // the first request is what is measured; the rest stays queued
    }
  };
  TDownloadQueueResult result;
  DownloadNewDocuments(host, program + "Library/", &result);
  std::printf(
      "queue of %d books: stored in %.0f ms, first download started after %.0f ms, "
      "stopped and stored again after %.0f ms (%d left)\n",
      books, storeMs, firstMs, MillisecondsSince(start), result.remaining);
  server.Stop();
  unsetenv("VELTRA_SERVER_URL");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string home = TempFolder();
  setenv("VELTRA_HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "config").c_str(), 1);
  ServerFigures(TempFolder(), 3000);
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {2000, 20000};
  for (int n : counts) QueueFigure(TempFolder(), home, n);
  std::printf("(throw-away folders below /tmp/veltra-online-bench-*)\n");
  return 0;
}
