// Fuzzes the shortcut reader: any bytes either fail or give a link that writes and reads
// back to the same parts.
#include <cstdint>
#include <string>

#include "veltra/library/shell_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  TShellLink link;
  if (!ParseShellLink(bytes, link)) return 0;
  TShellLink again;
  if (!ParseShellLink(BuildShellLink(link), again)) __builtin_trap();
  if (again.localBasePath != link.localBasePath || again.description != link.description ||
      again.relativePath != link.relativePath || again.workingDir != link.workingDir ||
      again.arguments != link.arguments || again.fileAttributes != link.fileAttributes)
    __builtin_trap();
  return 0;
}
