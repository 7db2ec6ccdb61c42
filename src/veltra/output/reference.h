#pragma once
// References: a line of free text naming a place in a book ("Gen p 12 ch 3 word(5)").
#include <string>
#include <string_view>

struct TReference {
  std::string normalised;  // "page=12;chapter=3;seek=word(5) ;"
  std::string book;        // what is left: author and title words
  std::string marks;       // the mark instructions, "highlight(sentence) bold(x) "
};

// The parts of a reference taken out of text, its normalised form first.
TReference ParseReferenceParts(std::string_view text);
// The normalised reference alone.
std::string ParseReference(std::string_view text);

// The reference the "Jump to Reference" box starts with.
std::string SampleReference();
