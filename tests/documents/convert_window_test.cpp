#include "veltra/documents/convert_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLabel>

#include "common/files.h"
#include "test_env.h"
#include "veltra/settings/settings_store.h"

namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "conversion_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

TfrmConvert* OpenWindow(QWidget& main) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* f = qobject_cast<TfrmConvert*>(w); f && f->parentWidget() == &main && f->isVisible())
      return f;
  return nullptr;
}

}  // namespace

TEST(ConversionWindow, ShownOverTheMainWindowForOneBatch) {
  App();
  QWidget main;
  main.setGeometry(100, 100, 900, 600);
  main.show();
  TConversionEvents events = ConversionWindowEvents(&main);
  EXPECT_EQ(OpenWindow(main), nullptr);
  events.batchStarted(2);
  TfrmConvert* window = OpenWindow(main);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "Converting documents...");
  EXPECT_EQ(window->windowModality(), Qt::WindowModal);
  EXPECT_EQ(window->PatienceLabel()->text(), "Please be patient.");
  EXPECT_EQ(window->CreatingLabel()->text(),
            "Veltra is creating a text version of some of your files.");
  EXPECT_EQ(window->FileLabel()->text(), "( DocumentA )");
  EXPECT_EQ(window->palette().color(QPalette::Window), QColor(Qt::white));
  const QPoint centre = window->geometry().center();
  EXPECT_NEAR(centre.x(), 100 + 900 / 3, 2);
  EXPECT_NEAR(centre.y(), 100 + 600 / 3, 2);
  events.fileStarted("/books/Letters home.doc");
  EXPECT_EQ(window->FileLabel()->text(), QString("Letters home.doc"));
  events.batchFinished();
  EXPECT_EQ(OpenWindow(main), nullptr);
}

// With the store: the window is up while the converter runs and gone afterwards.
TEST(ConversionWindow, OpenDuringAStoreBatch) {
  App();
  TTempDir dir;
  const std::string converter =
      MakeFile(dir / "fake-soffice",
               "#!/bin/sh\n"
               "while [ $# -gt 0 ]; do\n"
               "  case \"$1\" in\n"
               "    --outdir) out=\"$2\"; shift 2 ;;\n"
               "    --convert-to) shift 2 ;;\n"
               "    -*) shift ;;\n"
               "    *) b=$(basename \"$1\"); cp \"$1\" \"$out/${b%.*}.txt\"; shift ;;\n"
               "  esac\n"
               "done\n");
  ::chmod(converter.c_str(), 0755);
  WriteRegString(kRegOptions, kRegConverterCommand, converter);
  QWidget main;
  main.setGeometry(0, 0, 800, 600);
  main.show();
  TConversionEvents events = ConversionWindowEvents(&main);
  bool openWhileConverting = false;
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
