// Writes the shell completions of veltra-search, made from its option table:
// veltra-search-completions FOLDER writes veltra-search.bash, _veltra-search and
// veltra-search.fish there.
#include <cstdio>
#include <string>

#include "cli_options.h"
#include "common/files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: veltra-search-completions FOLDER\n");
    return 2;
  }
  const std::string folder = WithTrailingSlash(argv[1]);
  for (const auto& [shell, name] :
       {std::pair{"bash", "veltra-search.bash"}, std::pair{"zsh", "_veltra-search"},
        std::pair{"fish", "veltra-search.fish"}})
    if (!WriteWholeFile(folder + name, CompletionScript(shell))) {
      std::fprintf(stderr, "veltra-search-completions: cannot write %s%s\n", folder.c_str(), name);
      return 1;
    }
  return 0;
}
