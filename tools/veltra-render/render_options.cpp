/*
 * Turns the argument list into a TRenderCommand in one pass from left to right, then settles what
 * depends on the whole line. Options that take values move the loop index past them, so a value is
 * never read as an option. The first error stops the pass, with the fields set so far left as they
 * are.
 */
#include "render_options.h"

#include <charconv>

namespace {

// The whole text must be a number: "12x" leaves ptr before the end and fails, as does an empty
// text. Signs are left to the callers, since "-5" parses.
bool ParseNumber(const std::string& text, int64_t& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

}  // namespace

bool ParseRenderCommand(const std::vector<std::string>& args, TRenderCommand& command,
                        std::string& error) {
  bool optionsDone = false;
  // Takes the next argument whatever it looks like: "--word --markers" makes "--markers" the word.
  auto value = [&](size_t& i, std::string& out) {
    if (i + 1 >= args.size()) {
      error = args[i] + " needs a value";
      return false;
    }
    out = args[++i];
    return true;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string v;
    // A lone "-" counts as a file name, and so does everything after "--", even a second "--".
    if (optionsDone || arg.empty() || arg[0] != '-' || arg == "-") {
      if (!command.file.empty()) {
        error = "only one file can be rendered";
        return false;
      }
      command.file = arg;
    } else if (arg == "--") {
      optionsDone = true;
    } else if (arg == "--help" || arg == "-h") {
      command.help = true;
    } else if (arg == "--version") {
      command.version = true;
    } else if (arg == "--hit") {
      // The count is tested first, so the two reads behind it stay inside args.
      if (i + 2 >= args.size() || !ParseNumber(args[i + 1], command.hitOffset) ||
          !ParseNumber(args[i + 2], command.hitLength) || command.hitOffset < 0 ||
          command.hitLength < 0) {
        error = "--hit needs an offset and a length (whole numbers, not negative)";
        return false;
      }
      command.hit = true;
      i += 2;
    } else if (arg == "--word") {
      if (!value(i, v)) return false;
      command.words.push_back(v);
    } else if (arg == "--markers") {
      command.markers = true;
    } else if (arg == "--mode") {
      if (!value(i, v)) return false;
      if (v == "initial")
        command.mode = TLoadMode::Initial;
      else if (v == "start")
        command.mode = TLoadMode::Start;
      else if (v == "end")
        command.mode = TLoadMode::End;
      else {
        error = "--mode is initial, start or end";
        return false;
      }
      command.modeGiven = true;
    } else if (arg == "--half-width") {
      if (!value(i, v)) return false;
      if (!ParseNumber(v, command.halfWidth) || command.halfWidth <= 0) {
        error = "--half-width needs a positive number";
        return false;
      }
    } else if (arg == "--transliteration") {
      if (!value(i, command.transliteration)) return false;
    } else {
      error = "unknown option " + arg;
      return false;
    }
  }
  // Waits until all options are read, so --hit gives the same default before or after the other
  // options, and a given --mode wins in either place.
  if (!command.modeGiven) command.mode = command.hit ? TLoadMode::Initial : TLoadMode::Start;
  if (!command.help && !command.version && command.file.empty()) {
    error = "a file is needed";
    return false;
  }
  return true;
}
