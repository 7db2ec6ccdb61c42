#pragma once
// Splitting text into lines, for every list that travels as text: server answers, the
// installer's file list, stored lists.
#include <string_view>

#include "common/arrays.h"

// CR, LF and CR LF each end a line; a final line end adds no empty line, so empty text
// has no lines.
TStringArray SplitLines(std::string_view text);
