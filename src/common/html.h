#pragma once
#include <string>
#include <string_view>

// Text made safe to stand in an HTML page or an attribute in double quotes; bytes of any
// single-byte code page or UTF-8 pass through unchanged.
std::string EscapeHtml(std::string_view text);
