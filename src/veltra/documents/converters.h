#pragma once
// The programs and readers that turn documents into UTF-8 text: LibreOffice for
// word-processor files (one process for a whole batch), pdftotext for PDFs, and our own
// EPUB reader. Each works within limits, so a damaged or hostile file fails rather than hangs.
#include <functional>
#include <string>
#include <vector>

struct TProcessResult {
  bool started = false;   // the program was found and ran
  bool timedOut = false;  // ended by the time limit
  bool stopped = false;   // ended because pump asked for it
  int exitCode = -1;
};

// Whether the command names a program that can be run (a path, or a name found in PATH).
bool CommandExists(const std::string& command);

// Runs argv[0] with its arguments in a process group of its own, output discarded. After
// limitMs the whole group is ended. pump is called about every 50 ms while it runs; when it
// answers false the group is ended at once.
using TPump = std::function<bool()>;
TProcessResult RunProcess(const std::vector<std::string>& argv, int limitMs,
                          const TPump& pump = {});

struct TConversionJob {
  std::string source;
  std::string name;  // a unique file name without extension, for the converter's output
  std::string utf8;  // filled on success
  bool done = false;
};

// Converts word-processor files with one LibreOffice process, in a profile folder of its
// own. Jobs done before the time limit keep their text; the rest stay not done.
// fileStarted is told which source is probably in work, as outputs appear.
TProcessResult ConvertWithOffice(std::vector<TConversionJob>& jobs, const std::string& command,
                                 const std::string& profileFolder, int limitMs,
                                 const std::function<void(const std::string&)>& fileStarted,
                                 const TPump& pump);

// One PDF through pdftotext, UTF-8 without page breaks.
TProcessResult ConvertPdf(TConversionJob& job, const std::string& command, int limitMs,
                          const TPump& pump);

// The chapters of an EPUB book in spine order, as UTF-8 text with one line per paragraph.
// Empty text when the book cannot be read or holds more than the reading limits allow.
std::string EpubText(const std::string& path);

// XHTML as text: block elements end lines, everything else keeps only its text.
std::string XhtmlText(const std::string& xhtml);
