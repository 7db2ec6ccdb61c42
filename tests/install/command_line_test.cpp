// Every program answers --help, --version and a wrong option the same way, and without
// creating a window: the platform named below does not exist, so a program that started Qt's
// GUI would abort instead of answering.
#include <gtest/gtest.h>

#include <fstream>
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
