/*
 * Exercises the progress window that belongs to a batch of conversions. ConversionWindowEvents
 * ties a TfrmConvert to a main window and hands back callbacks; the first test calls them by hand,
 * the others give them to a TConversionStore that starts a shell script as its converter. The
 * converter and its time limit come from settings shared by the tests, so they are written before
 * a batch and deleted afterwards. The StoppedBatch tests press Escape during a conversion that
 * hangs, once with the batch on a worker thread and once on the window's own thread.
 */
#include "veltra/documents/convert_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <chrono>
#include <thread>

#include "common/files.h"
#include "qt_app.h"
#include "test_env.h"
#include "veltra/settings/settings_store.h"

namespace {

// Matches only a visible TfrmConvert whose parent is the given main window, so nullptr means
// either that no such window exists or that it is hidden.
TfrmConvert* OpenWindow(QWidget& main) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* f = qobject_cast<TfrmConvert*>(w); f && f->parentWidget() == &main && f->isVisible())
      return f;
  return nullptr;
}

// A converter that never finishes: only a stop (or the time limit) ends it.
std::string HangingConverter(const TTempDir& dir) {
  // The script ignores its arguments and writes no output; the chmod below gives it the execute
  // permission it needs to be started as a command.
  const std::string path = MakeFile(dir / "hanging-soffice", "#!/bin/sh\nsleep 60\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// sendEvent delivers the key before it returns, without the event queue, so this must be called on
// the thread that owns the window.
void PressEscape(QWidget* window) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &press);
}

struct StoppedBatch : ::testing::Test {
  bool appMade = (TestApp(), true);  // before the widget below
  TTempDir dir;
  QWidget main;
  int stopped = 0;
  std::string hang;
  StoppedBatch() {
    WriteRegString(kRegOptions, kRegConverterCommand, HangingConverter(dir));
    // Read as seconds, 50 lies above the 40 the tests allow and below the script's 60, so a batch
    // that ends in time was ended by Escape and not by the limit.
    WriteRegInteger(kRegOptions, kRegConversionTimeLimit, 50);
    hang = MakeFile(dir / "hang.doc", "text");
    main.setGeometry(0, 0, 800, 600);
    main.show();
  }
  ~StoppedBatch() override {
    DeleteRegValue(kRegOptions, kRegConverterCommand);
    DeleteRegValue(kRegOptions, kRegConversionTimeLimit);
  }
  // The callback holds this fixture's address, so the events must not be used after the fixture is
  // gone.
  TConversionEvents Events() {
    return ConversionWindowEvents(&main, {}, [this] { ++stopped; });
  }
  // A stopped file is not the file's fault: nothing recorded, no copy, tried again later.
  void ExpectStoppedCleanly(const TConversionStore& store, const TStringArray& list) {
    EXPECT_EQ(stopped, 1);
    // The list went in holding hang.doc; the batch takes a stopped file out of it.
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(store.Summary().converted, 0);
    EXPECT_EQ(store.Summary().failed, 0);
    // The -1 passed as default comes back only when no value is stored, which tells "nothing
    // recorded" from a stored count of 0.
    EXPECT_EQ(ReadRegInteger(kRegConversionFailures, hang, -1), -1);
    EXPECT_EQ(OpenWindow(main), nullptr);
  }
};

}  // namespace

TEST(ConversionWindow, ShownOverTheMainWindowForOneBatch) {
  TestApp();
  QWidget main;
  main.setGeometry(100, 100, 900, 600);
  main.show();
  TConversionEvents events = ConversionWindowEvents(&main);
  // Making the events opens nothing; the window appears with batchStarted.
  EXPECT_EQ(OpenWindow(main), nullptr);
  events.batchStarted(2);
  TfrmConvert* window = OpenWindow(main);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "Converting documents...");
  EXPECT_EQ(window->windowModality(), Qt::WindowModal);
  EXPECT_EQ(window->PatienceLabel()->text(), "Please be patient.");
  EXPECT_EQ(window->CreatingLabel()->text(),
            "Veltra is creating a text version of some of your files.");
  // The placeholder stands until the first fileStarted puts a file name in its place.
  EXPECT_EQ(window->FileLabel()->text(), "( DocumentA )");
  EXPECT_EQ(window->palette().color(QPalette::Window), QColor(Qt::white));
  const QPoint centre = window->geometry().center();
  // The window is centred a third of the way into the main window, not in its middle: 100 + 300 =
  // 400 across and 100 + 200 = 300 down, give or take 2 pixels.
  EXPECT_NEAR(centre.x(), 100 + 900 / 3, 2);
  EXPECT_NEAR(centre.y(), 100 + 600 / 3, 2);
  events.fileStarted("/books/Letters home.doc");
  EXPECT_EQ(window->FileLabel()->text(), QString("Letters home.doc"));
  events.batchFinished();
  EXPECT_EQ(OpenWindow(main), nullptr);
}

// With the store: the window is up while the converter runs and gone afterwards.
TEST(ConversionWindow, OpenDuringAStoreBatch) {
  TestApp();
  TTempDir dir;
  WriteRegString(kRegOptions, kRegConverterCommand, MakeCopyingConverter(dir / "fake-soffice"));
  QWidget main;
  main.setGeometry(0, 0, 800, 600);
  main.show();
  TConversionEvents events = ConversionWindowEvents(&main);
  bool openWhileConverting = false;
  // Copied before the member is replaced; the new handler would otherwise call itself. It runs the
  // original first and then looks for the window.
  auto fileStarted = events.fileStarted;
  events.fileStarted = [&](const std::string& source) {
    fileStarted(source);
    openWhileConverting = OpenWindow(main) != nullptr;
  };
  TConversionStore store(dir / "Converted/");
  store.SetEvents(events);
  TStringArray list = {MakeFile(dir / "a.doc", "text")};
  store.PrepareConvertedCopies(list);
  DeleteRegValue(kRegOptions, kRegConverterCommand);
  EXPECT_TRUE(openWhileConverting);
  EXPECT_EQ(OpenWindow(main), nullptr);
  EXPECT_EQ(store.Summary().converted, 1);
}

// A search converts on its worker: the window's thread shows the progress window, stays free
// to answer, and Escape in the progress window ends the converter long before its limit.
TEST_F(StoppedBatch, WorkerBatchShownAndStoppedByEscape) {
  TConversionStore store(dir / "Converted/");
  store.SetEvents(Events());
  TStringArray list = {hang};
  // Written by the worker and polled here, hence atomic. The list and the store's summary are read
  // only after the join.
  std::atomic<bool> done{false};
  const auto start = std::chrono::steady_clock::now();
  std::thread worker([&] {
    store.PrepareConvertedCopies(list);
    done = true;
  });
  TfrmConvert* window = nullptr;
  // The window lives on this thread, so it can appear only while events are processed here. The 20
  // seconds keep a failed start from looping for ever.
  while (!done && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    window = OpenWindow(main);
    // A visible window may still show the placeholder, so the loop waits for the file's name
    // before going on.
    if (window && window->FileLabel()->text() == "hang.doc") break;
  }
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->FileLabel()->text(), "hang.doc");
  EXPECT_FALSE(done);
  PressEscape(window);
  while (!done && std::chrono::steady_clock::now() - start < std::chrono::seconds(40))
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  worker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
  // Lets anything still queued for this thread run before the window is expected to be gone.
  QApplication::processEvents();
  ExpectStoppedCleanly(store, list);
}

// The library tree converts on the window's thread: the progress window still takes Escape.
TEST_F(StoppedBatch, WindowThreadBatchStoppedByEscape) {
  TConversionStore store(dir / "Converted/");
  store.SetEvents(Events());
  TStringArray list = {hang};
  bool sawWindow = false;
  // The batch below occupies this thread, so the timer can fire in time only if the conversion
  // processes events while it waits. sawWindow proves that it did.
  QTimer::singleShot(500, &main, [&] {
    if (TfrmConvert* window = OpenWindow(main)) {
      sawWindow = true;
      PressEscape(window);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  store.PrepareConvertedCopies(list);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
  EXPECT_TRUE(sawWindow);
  QApplication::processEvents();
  ExpectStoppedCleanly(store, list);
}
