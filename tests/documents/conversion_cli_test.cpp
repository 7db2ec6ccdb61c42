// veltra-search over UTF-8 texts and converted files.
#include <gtest/gtest.h>
#include <sys/stat.h>


#include "common/files.h"
#include "run_program.h"
#include "test_env.h"
#include "veltra/documents/conversion.h"
#include "veltra/settings/settings_store.h"

namespace {

TRun RunSearch(const std::vector<std::string>& args) {
  std::string command = VELTRA_SEARCH_BIN;
  for (const std::string& a : args) command += " " + ShellQuote(a);
  return RunCommand(command);
}

const std::string kQuotes =
    "She said \xE2\x80\x9C"
    "hello\xE2\x80\x9D at the caf\xC3\xA9 by the river.";

}  // namespace

TEST(ConversionCli, Utf8TextsFoundAndShownByTheirOwnNames) {
  TTempDir dir;
  const std::string books = dir / "books/";
  const std::string quotes = MakeFile(books + "quotes.txt", kQuotes + "\n");
  MakeFile(books + "plain.txt", "Nothing to say here at all.\n");

  for (const char* query : {"hello", "caf\xC3\xA9"}) {
    const TRun r = RunSearch({query, books});
    EXPECT_EQ(r.status, 0) << query;
    // English copies are folded, so the accent does not come back.
    EXPECT_NE(r.out.find(quotes + ": She said \"hello\" at the cafe by"), std::string::npos)
        << query << "\n"
        << r.out;
    EXPECT_EQ(r.out.find("vlt_"), std::string::npos);
  }
  // So does a report of the search.
  const std::string report = dir / "hello - report.htm";
  ASSERT_EQ(RunSearch({"--report", report, "hello", books}).status, 0);
  const std::string page = ReadWholeFile(report);
  EXPECT_NE(page.find("<i>quotes</i>"), std::string::npos) << page;
  EXPECT_EQ(page.find("vlt_"), std::string::npos);
  // Another Western library keeps the accent.
  const TRun french = RunSearch({"--language", "French", "caf\xC3\xA9", books});
  EXPECT_NE(french.out.find("She said \"hello\" at the caf\xC3\xA9 by the river."),
            std::string::npos)
      << french.out;
}

TEST(ConversionCli, RussianUtf8TextInA1251Library) {
  TTempDir dir;
  const std::string books = dir / "books/";
  const std::string line =
      "\xD0\x9C\xD0\xB8\xD1\x80 \xD0\xB2\xD0\xB0\xD0\xBC, \xD0\xB4\xD1\x80\xD1\x83\xD0\xB7\xD1"
      "\x8C\xD1\x8F.";  // "Мир вам, друзья."
  const std::string ru = MakeFile(books + "ru.txt", line + "\n");
  const TRun r = RunSearch(
      {"--language", "Russian", "\xD0\xB4\xD1\x80\xD1\x83\xD0\xB7\xD1\x8C\xD1\x8F", books});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(ru + ": " + line), std::string::npos) << r.out;
}

// HTML books in UTF-8, a foreign page searched while conversion is on and a house-format
// one searched always, are read through HTML copies in the library code page.
TEST(ConversionCli, Utf8HtmlBooksAreSearchedThroughHtmlCopies) {
  TTempDir dir;
  const std::string books = dir / "books/";
  const std::string page =
      MakeFile(books + "page.htm",
               "<html><head><meta charset=\"utf-8\"></head><body><p>The borrow checker "
               "can\xE2\x80\x99t see it.</p></body></html>");
  const std::string line = "\xD0\x9C\xD0\xB8\xD1\x80 \xD0\xB2\xD0\xB0\xD0\xBC.";  // "Мир вам."
  const std::string own =
      MakeFile(books + "own.htm", "<link href=vlt.css rel=stylesheet><p>" + line + "</p>\n");

  const TRun english = RunSearch({"--convert", "checker", books});
  EXPECT_NE(english.out.find(page + ": The borrow checker can't see it."), std::string::npos)
      << english.out;
  const TRun russian = RunSearch({"--language", "Russian", "\xD0\xB2\xD0\xB0\xD0\xBC", books});
  EXPECT_NE(russian.out.find(own + ": " + line), std::string::npos) << russian.out;
  // The copies stay HTML, so that the view shows them formatted.
  const TStringArray copies = FilesByExtension(ConvertedFolder(), ".htm");
  ASSERT_EQ(copies.size(), 1u);  // the Russian library started the copies afresh
  EXPECT_NE(ReadWholeFile(copies[0]).find("<p>\xCC\xE8\xF0 \xE2\xE0\xEC.</p>"), std::string::npos);
  EXPECT_TRUE(FilesByExtension(ConvertedFolder(), ".txt").empty());
}

TEST(ConversionCli, ConvertSummaryOnStandardError) {
  TTempDir dir;
  const std::string books = dir / "books/";
  const std::string converter =
      MakeFile(dir / "fake-soffice",
               "#!/bin/sh\n"
               "while [ $# -gt 0 ]; do\n"
               "  case \"$1\" in\n"
               "    --outdir) out=\"$2\"; shift 2 ;;\n"
               "    --convert-to) shift 2 ;;\n"
               "    -*) shift ;;\n"
               "    *) b=$(basename \"$1\")\n"
               "       grep -q FAIL \"$1\" || cp \"$1\" \"$out/${b%.*}.txt\"\n"
               "       shift ;;\n"
               "  esac\n"
               "done\n");
  ::chmod(converter.c_str(), 0755);
  WriteRegString(kRegOptions, kRegConverterCommand, converter);
  const std::string doc = MakeFile(books + "letter.doc", "A letter about the harvest.");
  MakeFile(books + "broken.rtf", "FAIL");
  MakeFile(books + "notes.txt", "Notes about the harvest.");
  // Read as it is, this would be found: it must wait for the converter.
  const std::string memo = MakeFile(books + "memo.docx", "A memo about the harvest.");

  const TRun without = RunSearch({"harvest", books});
  EXPECT_EQ(without.out.find("letter"), std::string::npos) << without.out;
  EXPECT_EQ(without.out.find("memo"), std::string::npos) << without.out;
  EXPECT_EQ(without.err, "Found 1 sentence in 1 document (3 searched)\n");

  const TRun with = RunSearch({"--convert", "harvest", books});
  EXPECT_NE(with.out.find(doc + ": A letter about the harvest."), std::string::npos) << with.out;
  EXPECT_NE(with.out.find(memo + ": A memo about the harvest."), std::string::npos) << with.out;
  EXPECT_EQ(with.err,
            "veltra-search: converted 2 files, 1 failed\nFound 3 sentences in 3 documents (5 "
            "searched)\n");

  // The second run finds the copy current and the failure recorded.
  const TRun again = RunSearch({"--convert", "harvest", books});
  EXPECT_NE(again.out.find(doc + ":"), std::string::npos);
  EXPECT_TRUE(again.err.starts_with("veltra-search: converted 0 files, 0 failed\nFound 3"))
      << again.err;

  // Named in the reader's mask, a converted type is still never read as it is: left out
  // without --convert, searched once through its copy with it.
  const TRun masked = RunSearch({"--mask", ".docx .pdf", "harvest", books});
  EXPECT_EQ(masked.out.find("memo"), std::string::npos) << masked.out;
  const TRun maskedConverted = RunSearch({"--mask", ".docx", "--convert", "harvest", books});
  EXPECT_NE(maskedConverted.out.find(memo + ": A memo about the harvest."), std::string::npos)
      << maskedConverted.out;
  EXPECT_NE(maskedConverted.err.find("Found 3 sentences in"), std::string::npos)
      << maskedConverted.err;
  DeleteRegValue(kRegOptions, kRegConverterCommand);
}
