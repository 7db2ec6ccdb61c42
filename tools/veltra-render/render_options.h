#pragma once
// The command line of veltra-render.
#include <cstdint>
#include <string>
#include <vector>

#include "veltra/documents/document_loader.h"

struct TRenderCommand {
  bool help = false;
  bool version = false;
  bool hit = false;
  int64_t hitOffset = 0;
  int64_t hitLength = 0;
  std::vector<std::string> words;  // as given (UTF-8)
  bool markers = false;
  bool modeGiven = false;
  TLoadMode mode = TLoadMode::Start;
  int64_t halfWidth = 10000;
  std::string transliteration;  // a table file; empty: the built-in one
  std::string file;
};

// False with a message for options it cannot use.
bool ParseRenderCommand(const std::vector<std::string>& args, TRenderCommand& command,
                        std::string& error);
