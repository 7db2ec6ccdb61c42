/*
 * Turns the command line into settings and produces the help text and the shell completions, all
 * from one table of options. ParseCommandLine finds a word's row by its long or short name,
 * fetches a value if the row asks for one, and lets Apply store it. What to list is settled after
 * the last word, so that the precedence of -q, path listings and -c does not depend on their
 * order. HelpText and CompletionScript walk the same table, so a new row appears in both, but it
 * also needs a case in Apply.
 */
#include "cli_options.h"

#include <algorithm>
#include <charconv>

namespace {

using enum TCliOptionId;

// A row holds the id, the short letter or 0, the long name, the value's placeholder or null for a
// switch, the permitted values or null, and the help. Only --color fills the last two columns,
// which make its value optional and give the default. Help and completions follow the order of the
// rows.
constexpr TCliOption kOptions[] = {
    {Mask, 0, "mask", "\".ext .ext\"", nullptr,
     "search files with these extensions too, besides the built-in document types"},
    {Glob, 'g', "glob", "GLOB", nullptr,
     "search only files whose name (or path, when GLOB holds \"/\") matches; \"!GLOB\" leaves "
     "them out; repeatable"},
    {Language, 0, "language", "NAME", nullptr,
     "the library's language (default English): code page, common words, word endings"},
    {Convert, 0, "convert", nullptr, nullptr,
     "word-processor files, PDFs and EPUB books through converted copies"},
    {Json, 0, "json", nullptr, nullptr, "JSON Lines: an object per hit, then a summary object"},
    {Report, 0, "report", "FILE.htm", nullptr, "also write the hits as an HTML search report"},
    {Threads, 0, "threads", "N", nullptr,
     "scan with at most N threads; default one per processor it may use"},
    {Index, 0, "index", nullptr, nullptr,
     "bring the library's search index up to date for these books first"},
    {NoIndex, 0, "no-index", nullptr, nullptr, "read every book, without the search index"},
    {FilesWithMatches, 'l', "files-with-matches", nullptr, nullptr,
     "print only the paths of books with a hit"},
    {FilesWithoutMatch, 0, "files-without-match", nullptr, nullptr,
     "print only the paths of books searched without a hit"},
    {Count, 'c', "count", nullptr, nullptr, "print PATH:N, the sentences found in each book"},
    {MaxCount, 'm', "max-count", "N", nullptr, "at most N sentences from each book"},
    {Quiet, 'q', "quiet", nullptr, nullptr,
     "print nothing; stop at the first hit; the exit status tells"},
    {NoMessages, 's', "no-messages", nullptr, nullptr,
     "no messages about files and folders that cannot be read"},
    {Null, '0', "null", nullptr, nullptr, "end each path printed alone with a NUL byte"},
    {NoSummary, 0, "no-summary", nullptr, nullptr, "leave out the summary line or object"},
    {Color, 0, "color", "WHEN", "auto always never",
     "found words in bold red: auto (a terminal, no NO_COLOR, TERM not dumb), always, never", true,
     "auto"},
    {Help, 'h', "help", nullptr, nullptr, "print this help and exit"},
    {Version, 0, "version", nullptr, nullptr, "print the program name and version and exit"},
};

// from_chars accepts neither leading blanks nor a plus sign, and fails on empty text and on
// overflow. Comparing end with the end of the text refuses "5x", and "-1" is read as a number but
// fails the last test.
bool ReadCount(std::string_view text, long& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

// Applies one option with its value (empty for a switch); false with error set when the
// value does not fit.
bool Apply(const TCliOption& o, const std::string& value, TCliSettings& s, TListing& files,
           bool& count, bool& quiet, std::string& error) {
  // There is no default case: an id without a case would be accepted and have no effect.
  switch (o.id) {
    case Mask:
      s.mask = value;
      break;
    case Glob:
      s.globs.push_back(value);
      break;
    case Language:
      s.language = value;
      break;
    case Convert:
      s.convert = true;
      break;
    case Index:
    case NoIndex:
      // Both options write one setting, 1 for --index and -1 for --no-index, so the later one on
      // the line wins.
      s.index = o.id == Index ? 1 : -1;
      break;
    case Json:
      s.json = true;
      break;
    case Report:
      s.reportPath = value;
      break;
    case FilesWithMatches:
    case FilesWithoutMatch:
      // The two path listings replace each other, and the last one given counts.
      files = o.id == FilesWithMatches ? TListing::FilesWithMatches : TListing::FilesWithoutMatch;
      break;
    case Count:
      // Merely noted, as quiet is below: ParseCommandLine decides between them once the whole line
      // is known.
      count = true;
      break;
    case Threads: {
      long n = 0;
      if (!ReadCount(value, n) || n < 1 || n > 4096) {
        error = "--threads takes a whole number from 1 on";
        return false;
      }
      // The range test above keeps n small enough for the conversion to int to lose nothing.
      s.threads = static_cast<int>(n);
      break;
    }
    case MaxCount:
      if (!ReadCount(value, s.maxCount)) {
        error = "--max-count takes a whole number from 0 on, not " + value;
        return false;
      }
      break;
    case Quiet:
      quiet = true;
      break;
    case NoMessages:
      s.noMessages = true;
      break;
    case Null:
      s.null = true;
      break;
    case NoSummary:
      s.noSummary = true;
      break;
    case Color:
      if (value == "auto")
        s.color = TColorChoice::Auto;
      else if (value == "always")
        s.color = TColorChoice::Always;
      else if (value == "never")
        s.color = TColorChoice::Never;
      else {
        error = "--color takes auto, always or never, not " + value;
        return false;
      }
      break;
    case Help:
      s.help = true;
      break;
    case Version:
      s.version = true;
      break;
  }
  return true;
}

// The name must match in full; "--col" does not find --color.
const TCliOption* ByLong(std::string_view name) {
  for (const TCliOption& o : kOptions)
    if (name == o.longName) return &o;
  return nullptr;
}

// Rows without a short letter hold 0, which the first test keeps from matching.
const TCliOption* ByShort(char c) {
  for (const TCliOption& o : kOptions)
    if (o.shortName && o.shortName == c) return &o;
  return nullptr;
}

// Four blanks take the place of "-m, " where there is no letter, so the long names line up.
// Results look like "-m, --max-count N" and "    --color[=WHEN]".
std::string Names(const TCliOption& o) {
  std::string names = o.shortName ? std::string("-") + o.shortName + ", " : std::string("    ");
  names += std::string("--") + o.longName;
  if (o.value)
    names += (o.optionalValue ? "[=" : " ") + std::string(o.value) + (o.optionalValue ? "]" : "");
  return names;
}

}  // namespace

// The span points at the constant table itself, so it stays valid for the whole run.
std::span<const TCliOption> CliOptions() {
  return kOptions;
}

// Settings are stored word by word, so after a false return s may hold the part of the line that
// was read before the error.
bool ParseCommandLine(int argc, const char* const* argv, TCliSettings& s, std::string& error) {
  TListing files = TListing::Lines;
  bool count = false, quiet = false, optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-", an empty word and any single character count as plain text, as does everything
    // after "--". Plain words keep their order, which puts the query first and the paths after it.
    if (optionsDone || arg == "-" || arg.size() < 2 || arg[0] != '-') {
      s.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsDone = true;
      continue;
    }
    // Takes the next word whatever it looks like, even one starting with "-", and moves i past it.
    // In "-m -1" the value is "-1", which ReadCount then refuses.
    auto valueOf = [&](const TCliOption& o, std::string& value) {
      if (i + 1 >= argc) {
        error = "--" + std::string(o.longName) + " needs a value";
        return false;
      }
      value = argv[++i];
      return true;
    };
    if (arg.starts_with("--")) {
      // The name lies between the two dashes and the "=". In "--color=never" eq is 7, so 5
      // characters from position 2 give "color"; without "=" the rest of the word is the name.
      const size_t eq = arg.find('=');
      const TCliOption* o = ByLong(
          std::string_view(arg).substr(2, eq == std::string::npos ? std::string::npos : eq - 2));
      if (!o || (!o->value && eq != std::string::npos)) {
        // Past the query an unknown word is text, as it always was.
        if (!s.positional.empty()) {
          s.positional.push_back(arg);
          continue;
        }
        // A row found at this point means a switch written with "=", such as "--json=1"; otherwise
        // the name is unknown.
        error = o ? "--" + std::string(o->longName) + " takes no value" : "unknown option " + arg;
        return false;
      }
      // Text after "=" comes first, even when empty. An option with an optional value does not
      // look at the next word: in "--color always" the colour becomes the default, and "always" is
      // a plain word. Other options that need a value take the next word.
      std::string value;
      if (eq != std::string::npos)
        value = arg.substr(eq + 1);
      else if (o->optionalValue)
        value = o->defaultValue;
      else if (o->value && !valueOf(*o, value))
        return false;
      if (!Apply(*o, value, s, files, count, quiet, error)) return false;
      continue;
    }
    // Short options, clustered as grep takes them: -lc, -m1, -m 1, -g'*.txt'.
    if (!ByShort(arg[1])) {
      // Just the first letter decides whether the word can be text. With a query already given,
      // "-x" is kept as a plain word, while "-lx" starts with a known option and fails in the loop
      // below.
      if (!s.positional.empty()) {
        s.positional.push_back(arg);
        continue;
      }
      error = "unknown option " + arg;
      return false;
    }
    // Each letter is one option until one takes a value. For "-lm5", l is applied first, then m
    // takes "5", the rest of the word.
    for (size_t k = 1; k < arg.size(); ++k) {
      const TCliOption* o = ByShort(arg[k]);
      if (!o) {
        error = "unknown option -" + std::string(1, arg[k]) + " in " + arg;
        return false;
      }
      std::string value;
      if (o->value) {
        if (k + 1 < arg.size())
          value = arg.substr(k + 1);
        else if (!valueOf(*o, value))
          return false;
        // The remaining letters were the value, so k is moved to the end to keep them from being
        // read as options.
        k = arg.size();
      }
      if (!Apply(*o, value, s, files, count, quiet, error)) return false;
    }
  }
  // As grep: -q silences everything, a listing of paths outranks -c, -c outranks lines.
  s.listing = quiet                      ? TListing::Quiet
              : files != TListing::Lines ? files
              : count                    ? TListing::Count
                                         : TListing::Lines;
  return true;
}

// Also used as the head of HelpText, so the summary of the syntax is written once.
std::string UsageText() {
  return "usage: veltra-search [OPTION]... QUERY [PATH]...\n"
         "(a PATH is a folder, searched with its sub-folders, or a book; \"-\", or no PATH\n"
         "with a pipe, reads standard input as one book; put -- before a query that begins\n"
         "with \"-\")\n";
}

std::string HelpText() {
  std::string text = UsageText() + "\nOptions:\n";
  for (const TCliOption& o : kOptions) {
    std::string names = "  " + Names(o);
    // The help starts in column 31. Names shorter than 30 characters, the two leading blanks
    // included, are padded, which leaves at least one blank between; longer ones would get a line
    // of their own.
    if (names.size() < 30)
      names.resize(30, ' ');
    else
      names += "\n" + std::string(30, ' ');
    // The help wrapped at 79 columns, under its own column.
    std::string line = names;
    for (std::string_view rest = o.help; !rest.empty();) {
      size_t cut = rest.size();
      if (line.size() + cut > 79) {
        // Looks backwards for the last blank that still fits. After the 30 columns of names there
        // is room for 49 characters, and a blank at position 49 gives a line of exactly 79.
        cut = rest.rfind(' ', 79 - line.size());
        // A word too long for the room is not split: the cut moves on to the next blank, or to the
        // end of the text when there is none, so the line may run over.
        if (cut == std::string_view::npos || cut == 0) cut = rest.find(' ');
        if (cut == std::string_view::npos) cut = rest.size();
      }
      text += line + std::string(rest.substr(0, cut)) + "\n";
      // One more than cut drops the blank at which the line was broken. At the last piece there is
      // no such blank, and min keeps the count within the text.
      rest.remove_prefix(std::min(rest.size(), cut + 1));
      line = std::string(30, ' ');
    }
  }
  text +=
      "\nExit status: 0 when a sentence was found (with --files-without-match: when a path\n"
      "was printed), 1 when none was, 2 for a usage error or a path that could not be read.\n";
  return text;
}

// Returns empty text for a shell other than bash, zsh and fish, which lets the caller notice an
// unknown name.
std::string CompletionScript(std::string_view shell) {
  std::string out;
  if (shell == "bash") {
    std::string words, withValue;
    for (const TCliOption& o : kOptions) {
      // Every entry is added with its separator in front, a blank in words and "|" in withValue;
      // substr(1) removes the first one when the script is put together.
      if (o.shortName) words += std::string(" -") + o.shortName;
      words += std::string(" --") + o.longName;
      // An option with an optional value is left out, because the word after it is not its value
      // and should be completed as usual.
      if (o.value && !o.optionalValue) {
        if (o.shortName) withValue += std::string("|-") + o.shortName;
        withValue += std::string("|--") + o.longName;
      }
    }
    out =
        "# bash completion for veltra-search\n_veltra_search() {\n"
        "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
        // bash parts "--color=al" into "--color", "=" and "al".
        "  if [[ \"$prev\" == \"=\" ]]; then\n"
        "    case \"${COMP_WORDS[COMP_CWORD-2]}\" in\n";
    // Here the current word is what follows "=", and the option itself stands two words back, so
    // its permitted values can be offered.
    for (const TCliOption& o : kOptions)
      if (o.choices)
        out += std::string("      --") + o.longName + ") COMPREPLY=($(compgen -W \"" + o.choices +
               "\" -- \"$cur\"));;\n";
    // After an option that needs a value, file names are offered and the function returns,
    // whatever the value means. The table must keep at least one such option, since substr(1)
    // fails on empty text.
    out += "    esac\n    return\n  fi\n  case \"$prev\" in\n    " + withValue.substr(1) +
           ") COMPREPLY=($(compgen -f -- \"$cur\")); return;;\n  esac\n"
           "  if [[ \"$cur\" == -* ]]; then\n    COMPREPLY=($(compgen -W \"" +
           words.substr(1) +
           "\" -- \"$cur\"))\n  else\n    COMPREPLY=($(compgen -f -- \"$cur\"))\n  fi\n}\n"
           "complete -o filenames -F _veltra_search veltra-search\n";
  } else if (shell == "zsh") {
    // -s allows clustered single letters and -S ends the options at "--", in line with what
    // ParseCommandLine accepts.
    out = "#compdef veltra-search\n_arguments -s -S \\\n";
    for (const TCliOption& o : kOptions) {
      std::string help = o.help;
      // Brackets and colons divide the parts of a zsh option description, and a quote would end
      // the quoted word, so they become blanks in the help.
      for (char& c : help)
        if (c == '[' || c == ']' || c == '\'' || c == ':') c = ' ';
      // A switch gets no action, an option with fixed values offers those, and others offer files.
      // For --color this gives ":WHEN:(auto always never)".
      const std::string action = !o.value    ? ""
                                 : o.choices ? std::string(":") + o.value + ":(" + o.choices + ")"
                                             : std::string(":") + o.value + ":_files";
      // In zsh "=-" means that the value has to follow "=" in the same word, while "=" alone also
      // allows the next word. That is how the parser treats optional and required values.
      const std::string eq = o.value ? (o.optionalValue ? "=-" : "=") : "";
      // The braces stand outside the quotes so that zsh expands them into two descriptions, one
      // for each spelling; the list in parentheses stops one spelling from being offered after the
      // other.
      if (o.shortName)
        out += std::string("  '(-") + o.shortName + " --" + o.longName + ")'{-" + o.shortName +
               ",--" + o.longName + eq + "}'[" + help + "]" + action + "' \\\n";
      else
        out += std::string("  '--") + o.longName + eq + "[" + help + "]" + action + "' \\\n";
    }
    // The first plain word is the query, for which nothing is offered; the ones after it are
    // paths.
    out += "  '1:query:' \\\n  '*:path:_files'\n";
  } else if (shell == "fish") {
    out = "# fish completion for veltra-search\n";
    for (const TCliOption& o : kOptions) {
      std::string help = o.help;
      // Inside single quotes fish needs a backslash before a quote: "library's" becomes
      // "library\'s". Moving on by 2 passes both characters; a smaller step would find the same
      // quote again without end.
      for (size_t at = 0; (at = help.find('\'', at)) != std::string::npos; at += 2)
        help.insert(at, "\\");
      out += "complete -c veltra-search";
      if (o.shortName) out += std::string(" -s ") + o.shortName;
      out += std::string(" -l ") + o.longName;
      // -x requires a value and shuts out file names, which suits fixed choices; -r requires a
      // value and still offers files.
      if (o.value) out += o.choices ? std::string(" -x -a '") + o.choices + "'" : " -r";
      out += " -d '" + help + "'\n";
    }
  }
  return out;
}
