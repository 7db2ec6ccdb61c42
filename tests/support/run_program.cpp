/*
 * Runs shell text under timeout, with empty input and both output streams sent to temporary files,
 * which are read back before their folder goes.
 */
#include "run_program.h"

#include <sys/wait.h>

#include <cstdlib>

#include "common/files.h"
#include "test_env.h"

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  // A quote closes, escapes and reopens the string: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

TRun RunCommand(const std::string& command, int seconds) {
  TTempDir dir;
  const std::string out = dir / "out", err = dir / "err";
  const std::string line = "timeout " + std::to_string(seconds) + " sh -c " + ShellQuote(command) +
                           " </dev/null >" + ShellQuote(out) + " 2>" + ShellQuote(err);
  const int status = std::system(line.c_str());
  TRun run;
  // -1 stands for a shell that did not exit normally.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadWholeFile(out);
  run.err = ReadWholeFile(err);
  return run;
}
