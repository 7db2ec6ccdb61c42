/*
 * Drives the real installer window through whole runs and checks its labels, its progress bar and
 * the files it leaves. Each test makes the application object first, builds an installer in a
 * temporary folder, then shows the form and waits for its Finished signal.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>

#include "books/books_form.h"
#include "books_test_util.h"
#include "common/files.h"
#include "pack_books.h"
#include "test_env.h"

namespace {

void EnsureApplication() {
  // QApplication keeps references to argc and argv, so they are static and outlive this call. The
  // object is shared by the tests and never deleted.
  static int argc = 1;
  static char name[] = "books_test";
  static char* argv[] = {name, nullptr};
  if (!QApplication::instance()) new QApplication(argc, argv);
}

// Runs the window to its end as the program would, on the installer at path.
void RunForm(TForm1& form) {
  // The spy is connected before show(), so a signal sent early is not missed.
  QSignalSpy finished(&form, &TForm1::Finished);
  form.show();
  // Waiting runs the event loop for up to 20 seconds. A failed ASSERT leaves only this helper; the
  // calling test goes on with its checks.
  ASSERT_TRUE(finished.wait(20000));
}

}  // namespace

TEST(BooksForm, ShowsCaptionProgressAndCompletion) {
  EnsureApplication();
  TTempDir dir;
  MakeTree(dir / "source/", SampleCollection());
  const std::string installer = dir / "install/Sample_Books_2001.run";
  MakeFolders(dir / "install");
  std::string error;
  ASSERT_TRUE(
      PackBooks(dir / "source/", installer, MakeFile(dir / "program", "program"), nullptr, &error))
      << error;

  // Both runs must end with the same texts and 100%, whether files were written or skipped.
  for (int run = 1; run <= 2; ++run) {  // the second run finds every file present
    TForm1 form(installer);
    EXPECT_EQ(form.Label1->text().toStdString(), "Decompressing Books Collection");
    EXPECT_EQ(form.Label2->text().toStdString(), " 0%");
    RunForm(form);
    EXPECT_EQ(form.windowTitle().toStdString(), "Books Collection - Sample Books 2001");
    EXPECT_EQ(form.prog->value(), 100) << run;
    EXPECT_EQ(form.Label2->text().toStdString(), "100%") << run;
    EXPECT_EQ(form.Label1->text().toStdString(), "Decompressing Books Collection,  6 of 6");
    EXPECT_EQ(form.Label3->text().toStdString(), " Decompression Complete ");
    EXPECT_FALSE(form.startup->isActive());
    EXPECT_FALSE(form.isVisible());
    // The window sizes itself around its controls.
    EXPECT_GE(form.width(), form.prog->geometry().right() + form.Label2->width());
    EXPECT_GE(form.height(), form.Label3->geometry().bottom());
  }
  EXPECT_EQ(ReadWholeFile(dir / "install/English/index.html"),
            SampleCollection().at("English/index.html"));
}

TEST(BooksForm, WithoutCollectionItStillEndsAfterItsPause) {
  EnsureApplication();
  TTempDir dir;
  TForm1 form(MakeFile(dir / "Empty.run", "no collection here"));
  RunForm(form);
  EXPECT_EQ(form.Label3->text().toStdString(), " Decompression Complete ");
  // The one file left is Empty.run itself: nothing was unpacked beside it.
  EXPECT_EQ(ReadTree(dir.path()).size(), 1u);
}
