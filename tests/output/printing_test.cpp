// Printing without a printer: the pages become a PDF, read back here with pdftotext.
#include <gtest/gtest.h>

#include <QDir>
#include <cstdio>
#include <cstdlib>

#include "common/files.h"
#include "common/qt_text.h"
#include "test_app.h"
#include "test_env.h"
#include "veltra/output/printing.h"

namespace {

// The printed text with the Latin ligatures (U+FB00 to U+FB06) written out: whether "fi"
// comes back as one character depends on the fonts the machine has.
std::string PdfText(const std::string& pdf) {
  std::string raw;
  // The shell gets the path in single quotes, so blanks as in "printed prophet 2.pdf" stay in one
  // argument; the path must not hold a single quote itself. If pdftotext is absent the shell still
  // starts, the text stays empty and the callers' searches in it fail.
  FILE* pipe = popen(("pdftotext -enc UTF-8 -layout '" + pdf + "' - 2>/dev/null").c_str(), "r");
  if (!pipe) return raw;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) raw.append(buffer, n);
  pclose(pipe);
  // Indexed by the distance from U+FB00. The last two, the long s with t and the plain st, are
  // both written "st".
  static const char* const kLigatures[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
  std::string text;
  for (size_t i = 0; i < raw.size(); ++i) {
    // Where char is signed, a byte such as 0xEF would be negative and never equal the constants
    // below.
    const auto c = [&](size_t k) { return static_cast<unsigned char>(raw[k]); };
    // These seven characters are EF AC 80 to EF AC 86 in UTF-8. For U+FB01 the third byte is 0x81,
    // which gives index 1, "fi".
    if (i + 2 < raw.size() && c(i) == 0xEF && c(i + 1) == 0xAC && c(i + 2) <= 0x86) {
      text += kLigatures[c(i + 2) - 0x80];
      // Together with the loop's own step this passes over all three bytes.
      i += 2;
    } else {
      text += raw[i];
    }
  }
  return text;
}

// Stands in for the desktop: it keeps the paths asked to be opened and the status texts, so a test
// can check both.
struct TRecorder {
  std::vector<std::string> opened;
  std::vector<QString> status;
  // The hooks tell, in this order, whether there is a printer, open a file and show a status text.
  // The last two hold a pointer to the recorder, which must outlive them.
  TPrintHooks Hooks(bool printer = false) {
    return {[printer] { return printer; },
            [this](const std::string& path) {
              opened.push_back(path);
              return true;
            },
            [this](const QString& text) { status.push_back(text); }};
  }
};

// Printed pages go below the temporary folder: a fresh one for each test.
class Printing : public ::testing::Test {
 protected:
  void SetUp() override {
    // Replaces the folder set by the test before, so counting of report names starts anew in each
    // test.
    setenv("TMPDIR", temp.path().c_str(), 1);
    TestApp();
  }
  TTempDir temp;
};

TEST(SelectionPrintPage, StyleSelectionAndFooter) {
  // The selection is trimmed and escaped, and its paragraph break becomes <br>. The citation is
  // HTML already and goes in as it is, so its trailing blank stays before the closing parenthesis.
  EXPECT_EQ(SelectionPrintPage("p {x}", QString(" a < b") + QChar(0x2029) + "c ",
                               "<html>Moses, <i>Genesis</i>, p. 1 "),
            "<style>p {x}</style>  <p>a &lt; b<br>c<br><br><div style=\"text-align:right; font: "
            "x-small Times, serif\">(<html>Moses, <i>Genesis</i>, p. 1 )\r\n\r\n");
}

TEST_F(Printing, SelectionWithoutPrinterBecomesAnOpenedPdf) {
  TRecorder recorder;
  const TPrintOutcome outcome =
      PrintSelection("p { color: black }", "In the beginning God created the heaven.",
                     "<html>Moses, <i><b>Genesis</b></i>, p. 1 ", recorder.Hooks());
  // The checks below need a PDF path, so the test stops here on another outcome.
  ASSERT_EQ(outcome.result, TPrintResult::SavedAsPdf);
  EXPECT_EQ(outcome.pdfPath.rfind(PrintFolder(), 0), 0u);
  EXPECT_EQ(recorder.opened, std::vector<std::string>{outcome.pdfPath});
  ASSERT_EQ(recorder.status.size(), 1u);
  EXPECT_TRUE(recorder.status[0].contains(PathToQString(outcome.pdfPath)));
  const std::string text = PdfText(outcome.pdfPath);
  EXPECT_NE(text.find("In the beginning God created the heaven."), std::string::npos) << text;
  EXPECT_NE(text.find("(Moses, Genesis, p. 1 )"), std::string::npos) << text;
  // A second print never overwrites the first.
  const TPrintOutcome again = PrintSelection("", "x", "", recorder.Hooks());
  // Both prints go to the same folder, so the second has to find a name of its own.
  EXPECT_NE(again.pdfPath, outcome.pdfPath);
  EXPECT_TRUE(FileExists(outcome.pdfPath));
}

TEST_F(Printing, SearchReportTwiceMakesTwoTemporaryReports) {
  TReportInput input;
  input.query = "printed prophet";
  input.foundWords = {"prophet"};
  input.documents = {{"/lib/Amos.txt", {{"The prophet of the field spoke. ", "7"}}}};
  TRecorder recorder;
  const TPrintOutcome first = PrintSearchReport(input, 1252, recorder.Hooks());
  const TPrintOutcome second = PrintSearchReport(input, 1252, recorder.Hooks());
  ASSERT_EQ(first.result, TPrintResult::SavedAsPdf);
  ASSERT_EQ(second.result, TPrintResult::SavedAsPdf);
  const std::string folder = PrintFolder();
  // The name is the query; only the second print gets a number, as the first name is taken by
  // then.
  EXPECT_EQ(first.pdfPath, folder + "printed prophet.pdf");
  EXPECT_EQ(second.pdfPath, folder + "printed prophet 2.pdf");
  // Each PDF has its HTML page beside it under the same name, and the pages share one set of
  // pictures.
  EXPECT_TRUE(FileExists(folder + "printed prophet.htm"));
  EXPECT_TRUE(FileExists(folder + "printed prophet 2.htm"));
  EXPECT_TRUE(FileExists(folder + "krvbook.gif"));
  // The second PDF is the one read, which shows that the numbered copy holds the whole report.
  const std::string text = PdfText(second.pdfPath);
  EXPECT_NE(text.find("Veltra Search Results"), std::string::npos) << text;
  EXPECT_NE(text.find("The prophet of the field spoke."), std::string::npos) << text;
  EXPECT_NE(text.find("(p. 7)"), std::string::npos) << text;
  EXPECT_EQ(recorder.opened.size(), 2u);
}

// A German search printed without a printer: the PDF's name is the query in UTF-8, the status
// line says where it went, and the page shows the text, not the tags of the book's links.
TEST_F(Printing, AnAccentedSearchPrintsToAPdfNamedInUtf8) {
  TReportInput input;
  input.query =
      "\xdc"
      "bersicht";
  input.foundWords = {
      "\xdc"
      "bersicht"};
  // The found word stands in the link's address as well as in its text. Marking it inside the
  // address would break the tag and let its end show on the page.
  input.documents = {{"/lib/German/Referenz/ch01.htm",
                      {{"Siehe <a href=\"ch02.htm#\xdc"
                        "bersicht\">\xdc"
                        "bersicht</a> hier.",
                        ""}}}};
  TRecorder recorder;
  const TPrintOutcome outcome = PrintSearchReport(input, 1252, recorder.Hooks());
  ASSERT_EQ(outcome.result, TPrintResult::SavedAsPdf);
  EXPECT_EQ(outcome.pdfPath, PrintFolder() + "Übersicht.pdf");
  EXPECT_TRUE(FileExists(PrintFolder() + "Übersicht.pdf"));
  EXPECT_EQ(recorder.opened, std::vector<std::string>{outcome.pdfPath});
  ASSERT_EQ(recorder.status.size(), 1u);
  EXPECT_TRUE(recorder.status[0].contains(QString::fromUtf8("Übersicht.pdf")));
  const std::string text = PdfText(outcome.pdfPath);
  EXPECT_NE(text.find("Siehe Übersicht hier."), std::string::npos) << text;
  // A leftover "\">" would be the end of a tag printed as text.
  EXPECT_EQ(text.find("\">"), std::string::npos) << text;
}

}  // namespace
