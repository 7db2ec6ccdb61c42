/*
 * Checks the way from verse lines to a library on disk: text is parsed into books of chapters of
 * verses, a book is rendered as a document, and a whole Bible is written out as files. The first
 * two tests use a few made-up verses. The last one takes its text from an installed program and is
 * skipped where that is missing.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStandardPaths>

#include "common/files.h"
#include "sample_library.h"
#include "test_env.h"

TEST(SampleLibrary, ReadsVersesIntoBooksAndChapters) {
  std::vector<TBibleBook> books;
  std::string error;
  ASSERT_TRUE(
      ParseBibleText("Ge1:1 In the beginning.\nGe1:2 And the earth.\nGe2:1 Thus.\n"
                     "1Sm1:1 Now there was.\n",
                     &books, &error))
      << error;
  ASSERT_EQ(books.size(), 2u);
  EXPECT_EQ(books[0].code, "Ge");
  EXPECT_EQ(books[0].chapters, (std::vector<std::vector<std::string>>{
                                   {"In the beginning.", "And the earth."}, {"Thus."}}));
  EXPECT_EQ(books[1].code, "1Sm");

  // Each text breaks one rule: numbering starts at 1:1, verses have no gaps, a book does not come
  // back after another one, and a line needs both a reference and words.
  const char* bad[] = {
      "Ge1:2 starts at verse two\n",    "Ge2:1 starts at chapter two\n",
      "Ge1:1 a\nGe1:3 skips a verse\n", "Ge1:1 a\nEx1:1 b\nGe1:2 book again\n",
      "not a verse at all\n",           "Ge1:1\n",
  };
  for (const char* text : bad) EXPECT_FALSE(ParseBibleText(text, &books, &error)) << text;
}

TEST(SampleLibrary, BookDocumentHasHeaderPageMarkersAndParagraphs) {
  const TBibleBook book{"Ge", {{"In the beginning.", "And the earth."}, {"Thus."}}};
  const std::string doc = BookDocument("Genesis", book);
  const std::size_t body = doc.find("<body>");
  ASSERT_NE(body, std::string::npos);
  EXPECT_NE(doc.substr(0, body).find("<meta name=\"Title\" content=\"Genesis\">"),
            std::string::npos);
  EXPECT_NE(doc.find("\r\n<p1>Chapter 1\r\n\r\n1 In the beginning.\r\n\r\n2 And the earth.\r\n"
                     "\r\n<p2>Chapter 2\r\n\r\n1 Thus.\r\n"),
            std::string::npos);
  // Walks over every byte, so that a CR or LF without its partner is found anywhere in the
  // document.
  for (std::size_t i = 0; i < doc.size(); ++i) {
    if (doc[i] == '\n') {
      ASSERT_TRUE(i > 0 && doc[i - 1] == '\r') << "lone LF at " << i;
    } else if (doc[i] == '\r') {
      ASSERT_TRUE(i + 1 < doc.size() && doc[i + 1] == '\n') << "lone CR at " << i;
    }
  }
  // The title Psalms changes the heading word from Chapter to Psalm.
  EXPECT_NE(BookDocument("Psalms", book).find("<p2>Psalm 2\r\n"), std::string::npos);
}

TEST(SampleLibrary, WholeBibleFromTheBibleProgram) {
  if (QStandardPaths::findExecutable(QStringLiteral("bible")).isEmpty())
    GTEST_SKIP() << "the bible program (Debian package bible-kjv) is not installed";
  // QCoreApplication keeps references to argc and argv, so both must outlive it.
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  std::string error;
  const std::string text = RunBibleProgram("bible", &error);
  std::vector<TBibleBook> books;
  ASSERT_TRUE(ParseBibleText(text, &books, &error)) << error;
  TTempDir dir;
  ASSERT_TRUE(WriteBibleLibrary(books, dir.path(), &error)) << error;
  EXPECT_EQ(FilesByExtension(dir / "English/Old Testament", "txt").size(), 39u);
  EXPECT_EQ(FilesByExtension(dir / "English/New Testament", "txt").size(), 27u);
  const std::string john = ReadWholeFile(dir / "English/New Testament/04 John.txt");
  const std::size_t chapter3 = john.find("<p3>Chapter 3\r\n");
  const std::size_t verse16 = john.find("\r\n16 For God so loved the world");
  EXPECT_NE(chapter3, std::string::npos);
  // Verse 16 must lie between the markers of pages 3 and 4. If it were not found, its position
  // would be npos, the largest value, and the next check would fail.
  EXPECT_GT(verse16, chapter3);
  EXPECT_LT(verse16, john.find("<p4>"));
  EXPECT_NE(ReadWholeFile(dir / "English/Old Testament/19 Psalms.txt").find("<p150>Psalm 150"),
            std::string::npos);

  // With 65 of the 66 books left, writing must be refused.
  books.pop_back();
  EXPECT_FALSE(WriteBibleLibrary(books, dir / "short", &error));
}
