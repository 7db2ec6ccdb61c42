// A stop requested from a thread that is neither the caller nor a scanning thread (the
// window's Escape while its worker searches) ends a parallel search wherever its threads are.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "test_env.h"
#include "veltra/engine/sherlock.h"

namespace {

TEST(SearchStop, AStopFromAnotherThreadEndsTheSearch) {
  TTempDir dir;
  // Many small books, so that the reporting thread often sleeps waiting for the scanners.
  TStringArray files;
  for (int i = 0; i < 400; ++i) {
    // Written without MakeFile's syncing, which costs more than the searches.
    files.push_back(dir / ("b" + std::to_string(i) + ".txt"));
    std::ofstream(files.back()) << "<p1>The lord spoke. Then nothing. The lord went on.\r\n";
  }
  constexpr int kStopBefore = 50;  // the document reported only once the stop is requested
  for (int threads : {2, 3, 4})
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(std::to_string(threads) + " threads, round " + std::to_string(round));
      std::stop_source stop;
      TSherlockRequest engine;
      engine.Stop = stop.get_token();
      engine.Query = "lord";
      engine.FileList = files;
      engine.Threads = threads;
      std::thread stopper;
      std::promise<void> stopped;
      std::future<void> stopSeen = stopped.get_future();
      engine.OnDocumentFound = [&](const TSherlockDocument& d, const TSherlockResult&) {
        if (d.Index == round % 5)
          stopper = std::thread([&] {
            stop.request_stop();
            stopped.set_value();
          });
        if (d.Index == kStopBefore) stopSeen.wait();
      };
      const TSherlockResult found =
          TSherlock::Search(engine);  // a hang here is the fault: CTest times it out
      const TSherlockHits& result = found.Hits;
      if (stopper.joinable()) stopper.join();
      EXPECT_TRUE(found.Stopped);
      EXPECT_LE(result.Count, kStopBefore + 1);
      EXPECT_LT(found.FilesSearched, static_cast<int>(files.size()));
    }
}

}  // namespace
