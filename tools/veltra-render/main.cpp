// veltra-render: the HTML the document view loads for one file after one load, without the
// head, as raw bytes in the library code page.
#include <cstdio>
#include <iostream>

#include "common/code_pages.h"
#include "common/files.h"
#include "render_options.h"

namespace {

constexpr const char* kUsage =
    "Usage: veltra-render [--hit OFFSET LENGTH] [--word W]... [--markers]\n"
    "                     [--mode initial|start|end] [--half-width W]\n"
    "                     [--transliteration FILE] FILE\n"
    "\n"
    "Prints the HTML the document view loads for FILE after one load.\n"
    "  --hit OFFSET LENGTH  the found sentence as the view receives it: its 0-based file\n"
    "                       offset and its length plus one (without --hit: none)\n"
    "  --word W             a hit word to mark (UTF-8; a phrase holds blanks); repeatable\n"
    "  --markers            show page markers\n"
    "  --mode M             initial (around the hit; the default with --hit), start (the\n"
    "                       default otherwise) or end\n"
    "  --half-width W       bytes read on either side of the hit (default 10000)\n"
    "  --transliteration F  another name table (UTF-8 rows: spelling, TAB, replacement)\n"
    "  --help, --version\n"
    "Exit status: 0 when rendered, 2 for bad options or a missing file.\n";

// Puts the message before the usage text, on stderr, so that stdout carries only HTML or requested
// help.
int UsageError(const std::string& message) {
  std::cerr << "veltra-render: " << message << "\n" << kUsage;
  return 2;
}

}  // namespace

// Settles the command line, then sets up one loader, loads once and writes the result. Everything
// the loader needs is set before Load.
int main(int argc, char** argv) {
  TRenderCommand command;
  std::string error;
  if (!ParseRenderCommand(std::vector<std::string>(argv + 1, argv + argc), command, error))
    return UsageError(error);
  // Comes before the file checks, because ParseRenderCommand accepts --help and --version without
  // a file.
  if (command.help) {
    std::cout << kUsage;
    return 0;
  }
  if (command.version) {
    std::cout << "veltra-render " << VELTRA_VERSION << "\n";
    return 0;
  }
  if (!FileExists(command.file)) {
    std::cerr << "veltra-render: no such file: " << command.file << "\n";
    return 2;
  }
  // Declared outside the if and before loader, which is given its address below: the table is then
  // destroyed after the loader.
  TTransliteration table;
  if (!command.transliteration.empty()) {
    if (!FileExists(command.transliteration)) {
      std::cerr << "veltra-render: no such table: " << command.transliteration << "\n";
      return 2;
    }
    // The rows are UTF-8 in the file; 1252 is the same code page the hit words are converted to.
    table = ParseTransliteration(ReadWholeFile(command.transliteration), 1252);
  }

  TDocumentLoader loader;
  loader.SetHalfWidth(command.halfWidth);
  loader.SetShowPageMarkers(command.markers);
  // Without the option the loader is left with its built-in table; passing the empty one would not
  // say the same.
  if (!command.transliteration.empty()) loader.SetTransliteration(&table);
  if (!loader.SetFile(command.file)) {
    std::cerr << "veltra-render: cannot read " << command.file << "\n";
    return 2;
  }
  std::vector<std::string> words;
  // Words arrive as UTF-8 but the documents are bytes in the library code page, so an accented
  // letter, two bytes in UTF-8, becomes the single byte of code page 1252.
  for (const std::string& w : command.words) words.push_back(Utf8ToCodePage(w, 1252));
  // Length 0 stands for no hit, whatever the offset. words is moved from and must not be used
  // afterwards.
  loader.SetHit(command.hitOffset, command.hit ? command.hitLength : 0, std::move(words));
  const TLoadResult result = loader.Load(command.mode);
  if (!result.loaded) {
    std::cerr << "veltra-render: cannot read " << command.file << "\n";
    return 2;
  }
  // Written by size, not as a C string, so a zero byte in the page does not cut it short.
  std::fwrite(result.html.data(), 1, result.html.size(), stdout);
  // Flushing here lets an error in writing the buffered rest, such as a full disk, show in the
  // exit status.
  return std::fflush(stdout) == 0 ? 0 : 1;
}
