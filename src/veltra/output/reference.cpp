/*
 * Parses a reference by removing the recognised pieces from one working string, so that what
 * remains is the book. Mark instructions go first, then keyword and value pairs, then seek
 * instructions; each step sees only what the earlier ones left. Marks stay out of the normalised
 * form.
 */
#include "veltra/output/reference.h"

#include <array>
#include <vector>

#include "common/files.h"
#include "veltra/engine/folding.h"
#include "veltra/engine/sentences.h"
#include "veltra/engine/words.h"

namespace {

// Takes every "keyword(...)" out of text, keywords in the order given, and returns them one
// after another, each closed with ") ". An instruction without its ")" runs to the end.
std::string TakeInstructions(std::string& text, std::initializer_list<std::string_view> keywords) {
  // The list follows the order of the keywords, not of the text: with "abs" before "word",
  // "word(5) abs(2)" gives "abs(2) word(5) ".
  std::string list;
  for (std::string_view keyword : keywords) {
    const std::string opening = std::string(keyword) + "(";
    // Positions from FindIgnoringCase count from 1, and 0 or less ends the loop; std::string
    // offsets count from 0, hence the at - 1.
    for (int at; (at = FindIgnoringCase(text, opening, 1)) > 0;) {
      const size_t from = static_cast<size_t>(at - 1);
      const size_t close = text.find(')', from + opening.size());
      const size_t to = close == std::string::npos ? text.size() : close + 1;
      std::string instruction = text.substr(from, to - from);
      text.erase(from, to - from);
      text = TrimBlanks(text);
      while (!instruction.empty() && instruction.back() == ')') instruction.pop_back();
      list += instruction + ") ";
    }
  }
  return list;
}

// The search goes on after each replacement, so inserted text is not matched again. An empty from
// would never end.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
}

// Takes every "keyword value" pair out of text; the values, joined by blanks.
std::string TakeValues(std::string& text, std::initializer_list<std::string_view> keywords) {
  std::vector<std::string> values;
  for (std::string_view keyword : keywords) {
    for (int pos = 1, at; (at = FindIgnoringCase(text, keyword, pos)) > 0;) {
      TToken word;
      int place = at;
      TokenAt(text, word, place);
      // The search also hits inside words, such as "p" in "Gospel"; only a whole word equal to the
      // keyword counts, otherwise the search moves on one character.
      if (!EqualIgnoringCase(TrimBlanks(word.Text), keyword)) {
        pos = at + 1;
        continue;
      }
      TToken value;
      PeekNextToken(text, word, value);
      // A keyword with nothing after it is still removed but adds no value.
      if (!value.Empty()) {
        values.push_back(value.Text);
        DeleteToken(text, value);  // the later word first, so the keyword keeps its place
      }
      DeleteToken(text, word);
      text = TrimBlanks(text);
      // The text after the pair has moved up to where the keyword stood, so the search resumes
      // there.
      pos = word.Start;
    }
  }
  std::string joined;
  for (const std::string& v : values) joined += (joined.empty() ? "" : " ") + v;
  return joined;
}

}  // namespace

TReference ParseReferenceParts(std::string_view source) {
  TReference ref;
  std::string text = TrimBlanks(source);

  // Lower case first, because the replacements below match case exactly and would miss "HL(".
  ref.marks = AsciiLower(
      TakeInstructions(text, {"highlight", "hl", "underline", "under", "ul", "bold", "b"}));
  ReplaceAll(ref.marks, "hl(", "highlight(");
  ReplaceAll(ref.marks, "under(", "underline(");
  ReplaceAll(ref.marks, "ul(", "underline(");
  ReplaceAll(ref.marks, "b(", "bold(");

  // Each TakeValues call shortens text. A braced list is evaluated from left to right, so the
  // pairs are taken in the order written, which is also their order in the normalised form.
  const std::array<std::pair<const char*, std::string>, 4> values = {{
      {"page", TakeValues(text, {"page", "pg", "p", "pp"})},
      {"chapter", TakeValues(text, {"chap", "chapter", "ch"})},
      {"number", TakeValues(text, {"n", "num", "number"})},
      {"verse", TakeValues(text, {"ver", "verse"})},
  }};
  const std::string seek =
      TakeInstructions(text, {"abs", "rel", "phrase", "sent", "sentence", "word"});

  for (const auto& [name, value] : values)
    if (!TrimBlanks(value).empty()) ref.normalised += std::string(name) + "=" + value + ";";
  if (!TrimBlanks(seek).empty()) ref.normalised += "seek=" + seek + ";";
  ref.book = TrimBlanks(text);
  return ref;
}

std::string ParseReference(std::string_view text) {
  return ParseReferenceParts(text).normalised;
}

// Parses to "page=1;chapter=1;seek=word(4) ;" with the book "Moses Gen"; the hl and b parts become
// marks.
std::string SampleReference() {
  return "Moses Gen p 1 ch 1 word(4) hl(sentence 3) b(light, darkness)";
}
