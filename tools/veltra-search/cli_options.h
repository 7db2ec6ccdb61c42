#pragma once
// veltra-search's options, in one table: the parser, --help, the shell completions and the
// check of the manual page are all made from it.
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class TCliOptionId {
  Mask,
  Glob,
  Language,
  Convert,
  Json,
  Report,
  Threads,
  Index,
  NoIndex,
  FilesWithMatches,
  FilesWithoutMatch,
  Count,
  MaxCount,
  Quiet,
  NoMessages,
  Null,
  NoSummary,
  Color,
  Help,
  Version,
};

struct TCliOption {
  TCliOptionId id;
  char shortName;              // 0: none
  const char* longName;        // without the leading "--"
  const char* value;           // the value's name; nullptr: a switch
  const char* choices;         // blank-separated values the completions offer; nullptr: any
  const char* help;            // one line for --help
  bool optionalValue = false;  // only as --name=VALUE; alone it takes defaultValue
  const char* defaultValue = nullptr;
};

std::span<const TCliOption> CliOptions();

enum class TColorChoice { Auto, Always, Never };
enum class TListing { Lines, FilesWithMatches, FilesWithoutMatch, Count, Quiet };

struct TCliSettings {
  std::string mask, language = "English", reportPath;
  std::vector<std::string> globs;  // in the order given; "!" in front excludes
  bool json = false, convert = false, noMessages = false, null = false, noSummary = false;
  TListing listing = TListing::Lines;
  long maxCount = -1;  // -1: no limit
  int threads = 0;     // 0: one per processor the program may use
  int index = 0;       // the search index: 1 brought up to date first, -1 not used
  TColorChoice color = TColorChoice::Auto;
  bool help = false, version = false;
  std::vector<std::string> positional;  // the query, then the paths
};

// Reads argv[1..]; on a usage error returns false with the message in error. Options stand
// anywhere before "--"; a word beginning with "-" after the query is a path or a query word.
bool ParseCommandLine(int argc, const char* const* argv, TCliSettings& settings,
                      std::string& error);

std::string UsageText();  // the short usage lines, for errors
std::string HelpText();   // --help: the usage and a line per option

// "bash", "zsh" or "fish"; empty for any other name.
std::string CompletionScript(std::string_view shell);
