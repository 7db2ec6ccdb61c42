#pragma once
// Folding of letters: accents to base letters, and case-blind finds.
// Positions are 1-based; text is single-byte text in the library code page.
#include <string>
#include <string_view>

#include "common/code_pages.h"

// Accented Latin letters (code page 1252) replaced by their base letters.
std::string FoldAccents(std::string_view s);

// 1-based position of the first occurrence of pattern in text at or after from, ignoring
// case as the table folds it (Match), "?" in the pattern matching any byte; 0 when there is
// none.
int FindIgnoringCase(std::string_view text, std::string_view pattern, int from = 1,
                     const TCaseTable& table = WesternCaseTable());
// 1-based position of the last occurrence that starts at or before from; 0 when none.
int FindLastIgnoringCase(std::string_view text, std::string_view pattern, int from,
                         const TCaseTable& table = WesternCaseTable());
