#pragma once
// Counted texts: "Found [x] [sentence] in [y] [document]" with its numbers and the words
// that agree with them. Plain byte strings (UTF-8 or a single-byte code page: only ASCII
// marks are read), so the online duties use it without the translation table.
//
// A language's plural form of a text spells each choice as {x:one|other} (French and the
// languages counted one-versus-other) or {x:one|few|many} (Russian): the count named by the
// letter picks the form by the language's rule. Where a language has no plural form, the
// English way applies: each word placeholder ([sentence], [document], [book], [file],
// [collection]) takes the singular or plural word for the count written before it.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Counts by the letter of their placeholder: {{'x', 5}, {'y', 2}}.
using TCounts = std::vector<std::pair<char, int64_t>>;

// The number of the form a count takes in a language: 0 "one", 1 "few" or "other",
// 2 "many" (Russian only). French counts 0 and 1 as one; Russian goes by the last digits
// (1, 21, 101: one; 2-4, 22-24: few; 0, 5-20, 25-30, 111-114: many); every other language
// by 1 against the rest.
int PluralFormIndex(std::string_view language, int64_t count);

// Replaces every {letter:form|form...} of a plural form by the form its count takes; a
// count not listed takes the last form, and a choice without enough forms its last one.
// Anything that is not such a choice stays as written.
std::string ChoosePluralForms(std::string_view text, std::string_view language,
                              const TCounts& counts);

// The English way: every word placeholder becomes translateWord(word) for a count of 1,
// else translateWord(word + "s"), by the number placeholder before it (the first count
// when none comes before); then "[x]", "[y]" ... become the numbers.
std::string FillCounts(std::string text, const TCounts& counts,
                       const std::function<std::string(const std::string& word)>& translateWord);

// "[x]", "[y]" ... replaced by their counts in decimal.
std::string ReplaceCountNumbers(std::string text, const TCounts& counts);
