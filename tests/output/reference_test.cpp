// Reference expressions.
#include <gtest/gtest.h>

#include "veltra/output/reference.h"

namespace {

// Texts go through ParseReferenceParts and come back as three strings: the normalised parts, the
// marks, and as book whatever no keyword claimed. ParseReference must give the normalised string
// alone. The expected parts follow an order of their own, not that of the input: "Verse 16 num 2"
// gives number before verse.
TEST(ParseReference, NormalisedPartsAndWhatRemains) {
  struct {
    std::string text, normalised, book, marks;
  } cases[] = {
      {"Gen p 12 ch 3", "page=12;chapter=3;", "Gen", ""},
      {"Moses p 12 p 13", "page=12 13;", "Moses", ""},
      {"PG 4 Verse 16 num 2", "page=4;number=2;verse=16;", "", ""},
      {"John chapter 3 ver 16", "chapter=3;verse=16;", "John", ""},
      {"Gen word(\"in the beginning\") p 1", "page=1;seek=word(\"in the beginning\") ;", "Gen", ""},
      {"Gen word(5", "seek=word(5) ;", "Gen", ""},
      {"Gen HL(Sentence 3", "", "Gen", "highlight(sentence 3) "},
      {"x ul(a) under(b) b(c, d) bold(e)", "", "x",
       "underline(b) underline(a) bold(e) bold(c, d) "},
      {"Gen rel(2) abs(40)", "seek=abs(40) rel(2) ;", "Gen", ""},
      // Keywords inside words are no keywords.
      {"  Philippians chapel 4  ", "", "Philippians chapel 4", ""},
  };
  for (const auto& c : cases) {
    const TReference ref = ParseReferenceParts(c.text);
    EXPECT_EQ(ref.normalised, c.normalised) << c.text;
    EXPECT_EQ(ref.book, c.book) << c.text;
    EXPECT_EQ(ref.marks, c.marks) << c.text;
    EXPECT_EQ(ParseReference(c.text), c.normalised);
  }
}

// Ties the sample text to the parser: whoever edits SampleReference has to update all three
// strings here, since they are compared whole, trailing blanks included.
TEST(ParseReference, SampleReferenceHasEveryKindOfPart) {
  const TReference ref = ParseReferenceParts(SampleReference());
  EXPECT_EQ(ref.normalised, "page=1;chapter=1;seek=word(4) ;");
  EXPECT_EQ(ref.marks, "highlight(sentence 3) bold(light, darkness) ");
  EXPECT_EQ(ref.book, "Moses Gen");
}

}  // namespace
