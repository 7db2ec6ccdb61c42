// Runs the veltra-render program on small documents and compares what it prints.
#include <gtest/gtest.h>


#include "run_program.h"
#include "test_env.h"

namespace {

// The arguments are joined into one command line, so each is quoted to keep blanks and other
// special characters from being read by the shell.
TRun RunTool(const std::vector<std::string>& args) {
  std::string command = VELTRA_RENDER_BIN;
  for (const std::string& a : args) command += " " + ShellQuote(a);
  return RunCommand(command);
}

}  // namespace

// Each case gives the arguments, the exit status and the exact output. A bad option, a bad value
// or a missing file must give status 2 and print nothing to the captured output.
TEST(RenderTool, PrintsTheLoadedHtmlOrExitsTwo) {
  TTempDir dir;
  const std::string text = MakeFile(dir / "a.txt", "<p3>The Lord said, \"Go.\"\nAnd he went.\n");
  const std::string page = MakeFile(dir / "b.htm", "<p id=4>Selah -- Amen.</p>");
  const std::string table = MakeFile(dir / "t.txt", "Amen\tAm\xC3\xA9n\n");
  std::string lines;
  for (int i = 0; i < 200; ++i) lines += "Line " + std::to_string(1000 + i) + "\n";
  const std::string long_ = MakeFile(dir / "long.txt", lines);
  // Expected where a plain text is shown from its very beginning; the parts taken from inside
  // long.txt come without it.
  const std::string picture = " <img src=\"book_gry\" align=right> \r";
  // In the second case the hit starts at 4, just behind "<p3>", and its length of 21 marks 20
  // characters, up to the closing quote after "Go.".
  struct TCase {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{text}, 0, picture + "<c:3>The Lord said, &#8220;Go.&#8221;<br>\nAnd he went.<br>\n"},
      {{"--hit", "4", "21", "--word", "lord", "--markers", text},
       0,
       picture + "<span class=pg>&nbsp;3&nbsp;</span> <c:3><span class=hitsent>The "
                 "<span class=hit>Lord</span> said, &#8220;Go.&#8221;</span><br>\nAnd he "
                 "went.<br>\n"},
      {{"--transliteration", table, page},
       0,
       " <table class=par><tr valign=top><td class=pn>4</td><td><p>Selah&#151;Am\xE9n.</p>"
       "</table>\r\n\r\n"},
      // One load around offset 1000 with W 40 reads whole lines from 960 to 1040, not the
      // book; the part starts with the line end before it.
      {{"--hit", "1000", "10", "--half-width", "40", long_},
       0,
       "<br>\nLine 1095<br>\nLine 1096<br>\nLine 1097<br>\nLine 1098<br>\nLine 1099<br>\n"
       "<span class=hitsent>Line 1100</span><br>\nLine 1101<br>\nLine 1102<br>\nLine 1103<br>\n"
       "Line 1104<br>\n"},
      {{"--mode", "end", "--half-width", "10", long_},
       0,
       "<br>\nLine 1196<br>\nLine 1197<br>\nLine 1198<br>\nLine 1199<br>\n"},
      {{dir / "missing.txt"}, 2, ""},
      {{"--hit", "5", text}, 2, ""},
      {{"--hit", "-1", "4", text}, 2, ""},
      {{"--mode", "middle", text}, 2, ""},
      {{"--half-width", "0", text}, 2, ""},
      {{"--colour", text}, 2, ""},
      {{"--transliteration", dir / "none.txt", text}, 2, ""},
      {{}, 2, ""},
  };
  for (const TCase& c : cases) {
    // Serves only to name the failing case in the messages.
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    const TRun r = RunTool(c.args);
    EXPECT_EQ(r.status, c.status) << joined;
    EXPECT_EQ(r.out, c.out) << joined;
  }
  EXPECT_EQ(RunTool({"--help"}).status, 0);
  EXPECT_NE(RunTool({"--version"}).out.find("veltra-render"), std::string::npos);
}
