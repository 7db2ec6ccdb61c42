// Every program answers --help, --version and a wrong option the same way, and without
// creating a window: the platform named below does not exist, so a program that started Qt's
// GUI would abort instead of answering.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <vector>

#include "run_program.h"
#include "veltra_cli.h"

namespace {

struct TProgram {
  std::string name, path;
};

// GoogleTest finds this by its name and argument type and prints the program's name in messages
// instead of the raw bytes of the struct.
void PrintTo(const TProgram& program, std::ostream* out) {
  *out << program.name;
}

// Reads pairs of name and path separated by white space, so neither may contain a blank. An
// unreadable list gives an empty vector, not an error.
std::vector<TProgram> Programs() {
  std::vector<TProgram> programs;
  std::ifstream list(VELTRA_PROGRAM_LIST);
  for (TProgram p; list >> p.name >> p.path;) programs.push_back(p);
  return programs;
}

// Both display variables are removed as well, so the answer can't depend on the desktop the tests
// run in.
TRun Answer(const TProgram& program, const std::string& argument) {
  return RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=no-such-platform " +
                        ShellQuote(program.path) + " " + ShellQuote(argument),
                    20);
}

class CommandLine : public ::testing::TestWithParam<TProgram> {};

TEST_P(CommandLine, HelpVersionAndWrongOptions) {
  const TProgram& program = GetParam();
  TRun run = Answer(program, "--help");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("usage: " + program.name)) << run.out;
  EXPECT_EQ(run.err, "");

  run = Answer(program, "--version");
  EXPECT_EQ(run.status, 0) << run.err;
  // Compared whole, so an extra line or a missing newline fails too.
  EXPECT_EQ(run.out, program.name + " " + kVeltraVersion + "\n");
  EXPECT_EQ(run.err, "");

  for (const char* wrong : {"--no-such-option", "-x"}) {
    run = Answer(program, wrong);
    EXPECT_EQ(run.status, 2) << wrong << ": " << run.err;  // 124 would be a window left open
    // The complaint belongs on the error stream, so a script reading standard output gets nothing
    // from a failed call.
    EXPECT_EQ(run.out, "") << wrong;
    EXPECT_NE(run.err.find(wrong), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("usage: " + program.name), std::string::npos) << run.err;
  }
}

// The two window programs, started where no window can open: one line that says why and
// status 1, not Qt's abort (134), whether no display is named or the named one is not there.
TEST(CommandLineWithoutDisplay, WindowProgramsSayWhyAndEndWithStatusOne) {
  int windows = 0;
  for (const TProgram& program : Programs()) {
    if (program.name != "veltra" && program.name != "books") continue;
    ++windows;
    for (const char* env : {"-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM",
                            "-u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:9973",
                            "-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=no-such-platform"}) {
      const TRun run = RunCommand("env " + std::string(env) + " " + ShellQuote(program.path), 20);
      EXPECT_EQ(run.status, 1) << program.name << " with " << env << ": " << run.err;
      EXPECT_EQ(run.out, "") << program.name;
      EXPECT_TRUE(run.err.starts_with(program.name + ": ")) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_NE(run.err.find("display"), std::string::npos) << run.err;
    }
  }
  EXPECT_EQ(windows, 2);
}

// What roff text says once its escapes are taken out: "\\-\\-report" reads "--report".
std::string ManText(const std::string& page) {
  std::ifstream in(page);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
  text = std::regex_replace(text, std::regex(R"(\\&)"), "");
  return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

TEST_P(CommandLine, ManPageNamesEveryOptionTheHelpLists) {
  const TProgram& program = GetParam();
  const std::string page = std::string(VELTRA_DIST_DIR) + "/man/" + program.name + ".1";
  const std::string man = ManText(page);
  ASSERT_NE(man.find(".SH NAME"), std::string::npos) << page;
  const std::string help = Answer(program, "--help").out;
  const std::regex option(R"((^|[\s\[(|,])(--?[a-z][a-z-]*|/u)\b)");
  int options = 0;
  for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it) {
    const std::string name = (*it)[2];
    ++options;
    EXPECT_TRUE(std::regex_search(man, std::regex("(^|[^a-z-])" + name + "($|[^a-z-])")))
        << page << " does not name " << name;
  }
  EXPECT_GE(options, 2) << help;  // at least --help and --version
}

// Guards the parameterised test above, which covers just what the list holds and would not notice
// a program that dropped out of it.
TEST(CommandLineList, HoldsBothWindowsAndTheTools) {
  std::vector<std::string> names;
  for (const TProgram& p : Programs()) names.push_back(p.name);
  for (const char* expected : {"veltra", "books", "veltra-search", "veltra-librarian",
                               "veltra-pack-books", "veltra-sample-library"})
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
}

// GoogleTest allows only letters, digits and underscores in a parameter's name, so veltra-search
// becomes veltra_search. Two programs whose names differ only in punctuation would collide.
INSTANTIATE_TEST_SUITE_P(Programs, CommandLine, ::testing::ValuesIn(Programs()),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
