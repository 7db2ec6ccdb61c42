#pragma once
// Runs a program through the shell, with a time limit, and keeps what it printed.
#include <string>

struct TRun {
  int status = -1;  // exit status; 124 when the time limit ended it
  std::string out, err;
};

std::string ShellQuote(const std::string& s);
// command is shell text (quote the arguments with ShellQuote).
TRun RunCommand(const std::string& command, int seconds = 60);
