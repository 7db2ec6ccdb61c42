/*
 * Checks that search hits, packed from engine documents into a compact form, still give back the
 * sentence, page label and preview the engine had for them. A hand-built document covers packing
 * and labels, and a real search over temporary files covers documents that keep no sentence text
 * and read it from the book when asked. The last test gathers packed documents into one result
 * list and converts that list back to the engine's record. Reading from the book needs the file to
 * be there still, so the search test changes or removes a book only after the comparisons are
 * done.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "veltra/search/found_hits.h"

#include "common/files.h"
#include "test_env.h"
#include "veltra/engine/document_kinds.h"

namespace {

TSherlockHit Hit(int start, int offset, std::string sentence, std::string label) {
  TSherlockHit hit;
  hit.SentenceStart = start;
  hit.MatchOffset = offset;
  hit.Sentence = std::move(sentence);
  hit.PageLabel = std::move(label);
  return hit;
}

// An engine document whose first two hits are packed and whose last holds its own sentence,
// as either form may reach the run.
TSherlockDocument EngineDocument() {
  TSherlockDocument doc;
  doc.FileName = "/lib/A/one.txt";
  doc.Kind = 3;
  // Holds the sentences of the first two hits end to end: 25 characters from 0, then 18 from 25,
  // 43 in all. Changing the wording means changing SentenceAt and SentenceLength below with it.
  doc.SentenceText = "The Lord is my shepherd. I shall not want. ";
  // MatchOffset counts from 0 within the hit's sentence: 4 is "Lord" in the first, 2 is "shall" in
  // the second.
  doc.Hits = {Hit(1, 4, "", "12"), Hit(26, 2, "", "12"), Hit(90, 0, "Lord, hear. ", "13")};
  doc.Hits[0].SentenceAt = 0;
  doc.Hits[0].SentenceLength = 25;
  doc.Hits[1].SentenceAt = 25;
  doc.Hits[1].SentenceLength = 18;
  doc.HitCount = 3;
  return doc;
}

TEST(FoundHits, PackedDocumentKeepsEverySentenceLabelAndPlace) {
  const TSherlockDocument engine = EngineDocument();
  const TFoundDocument doc = PackFoundDocument(engine);
  ASSERT_EQ(doc.HitCount(), 3);
  EXPECT_EQ(doc.hitCount, 3);
  EXPECT_EQ(doc.fileName, engine.FileName);
  EXPECT_EQ(doc.kind, 3);
  // The last sentence runs to the end of the packed text; a page's hits share its label.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"The Lord is my shepherd. ", "12"}, {"I shall not want. ", "12"}, {"Lord, hear. ", "13"}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(doc.Sentence(i), expected[i].first);
    EXPECT_EQ(doc.PageLabel(i), expected[i].second);
    EXPECT_EQ(doc.hits[i].sentenceStart, engine.Hits[i].SentenceStart);
    // The preview is the engine's, from the hit's own sentence.
    TSherlockHit own = engine.Hits[i];
    // The first two hits have an empty Sentence, and HitPreview gets the hit without its document,
    // so the text has to be put into the copy first.
    own.Sentence = expected[i].first;
    EXPECT_EQ(doc.Preview(i, 200), TSherlock::HitPreview(own, 200));
  }
  // Neighbouring hits with the same label share one entry, so three hits give two lines.
  EXPECT_EQ(doc.labels, "12\n13\n");
  // No spare memory is kept. The text is 25 + 18 + 12 = 55 characters, too long for the usual
  // in-object string buffer, whose fixed capacity would spoil this comparison.
  EXPECT_EQ(doc.sentences.size(), doc.sentences.capacity());
  // Out of range reads nothing rather than a neighbour.
  EXPECT_EQ(doc.Sentence(3), "");
  EXPECT_EQ(doc.PageLabel(-1), "");
}

TEST(FoundHits, EmptyLabelsAndHitsWithoutOne) {
  TSherlockDocument engine;
  // Two hits without a label come before a labelled one, so "iv" shows that empty labels do not
  // shift the later ones.
  engine.Hits = {Hit(1, 0, "One. ", ""), Hit(6, 0, "Two. ", ""), Hit(11, 0, "Three. ", "iv")};
  const TFoundDocument doc = PackFoundDocument(engine);
  EXPECT_EQ(doc.PageLabel(0), "");
  EXPECT_EQ(doc.PageLabel(1), "");
  EXPECT_EQ(doc.PageLabel(2), "iv");
  EXPECT_EQ(doc.Sentence(1), "Two. ");
  EXPECT_TRUE(PackFoundDocument(TSherlockDocument{}).hits.empty());
}

// Sentences left in the file are read back as the engine cut them: from plain, HTML and
// scrambled books, near together and a long way apart; a book that shrank or went since
// gives what is left, never a crash.
TEST(FoundHits, SentencesLeftInTheFileAreReadBackAsTheEngineCutThem) {
  TTempDir dir;
  std::string filler;
  while (filler.size() < 400000) filler += "Nothing to see here at all. ";
  // The filler puts at least 400000 characters between the first hit and the last two, which stand
  // side by side. The two leading blanks are not part of the first sentence.
  const std::string plain = "  The Lord is my shepherd. I shall not want.\r\n" + filler +
                            "Praise the Lord, all ye nations. And the lord said.";
  MakeFile(dir / "a.txt", plain);
  MakeFile(dir / "b.htm",
           "<html><body><p>The <b>Lord</b> is good.</p><p>&nbsp;Bless the lord.</p></body></html>");
  MakeFile(dir / "c.vlt1", ScrambleText(plain) + std::string(kScrambleTrailer));
  TSherlockRequest engine;
  engine.FileList = {dir / "a.txt", dir / "b.htm", dir / "c.vlt1"};
  engine.Query = "lord";
  engine.PackSentences = true;
  // The documents are collected in the callback, each packed twice from the same engine record:
  // once with its text as the reference, once without.
  engine.KeepHits = false;
  std::vector<TFoundDocument> kept, inFile;
  engine.OnDocumentFound = [&](const TSherlockDocument& d, const TSherlockResult&) {
    kept.push_back(PackFoundDocument(d));
    inFile.push_back(PackFoundDocument(d, true));
  };
  TSherlock::Search(engine);
  ASSERT_EQ(inFile.size(), 3u);
  EXPECT_TRUE(inFile[2].scrambled);
  // Copied before any sentence is read, so nothing the loop below reads can be held in these
  // copies.
  const std::vector<TFoundDocument> unread = inFile;
  for (size_t d = 0; d < inFile.size(); ++d) {
    SCOPED_TRACE(d);
    ASSERT_GE(inFile[d].HitCount(), 2);
    EXPECT_TRUE(inFile[d].sentences.empty());
    for (int i = 0; i < inFile[d].HitCount(); ++i) {
      EXPECT_EQ(inFile[d].SentenceLength(i), static_cast<int>(kept[d].Sentence(i).size())) << i;
      EXPECT_EQ(inFile[d].Sentence(i), kept[d].Sentence(i)) << i;
      EXPECT_EQ(inFile[d].Preview(i, 200), kept[d].Preview(i, 200)) << i;
    }
  }
  EXPECT_EQ(inFile[0].Sentence(0), "The Lord is my shepherd. ");

  const TFoundDocument shrunk = unread[0], gone = unread[0];
  MakeFile(dir / "a.txt", "  The Lord");
  // Only "The Lord" is left of the first sentence, and it comes back with one closing blank. The
  // last hit now lies past the end of the file and gives just the blank, as does a missing file.
  EXPECT_EQ(shrunk.Sentence(0), "The Lord ");
  EXPECT_EQ(shrunk.Sentence(shrunk.HitCount() - 1), " ");
  ASSERT_EQ(::unlink((dir / "a.txt").c_str()), 0);
  EXPECT_EQ(gone.Sentence(0), " ");
}

TEST(FoundHits, OrdinalsAcrossDocumentsAndTheEngineRecordForReports) {
  TFoundHits hits;
  hits.Add(PackFoundDocument(EngineDocument()));
  TFoundDocument converted = PackFoundDocument(EngineDocument());
  converted.sourceName = "/library/Psalms.docx";
  hits.Add(converted);
  EXPECT_EQ(hits.total, 6);
  EXPECT_EQ(hits.documents[1].index, 1);
  EXPECT_EQ(hits.HitOrdinal(0, 0), 1);
  // Ordinals count from 1 through the whole list: three hits in the first document, so the second
  // starts at 3 + 1 = 4.
  EXPECT_EQ(hits.HitOrdinal(1, 0), 4);
  EXPECT_EQ(hits.HitOrdinal(1, 2), 6);

  const TSherlockHits engine = hits;
  EXPECT_EQ(engine.Total, 6);
  ASSERT_EQ(engine.Count, 2);
  const TSherlockDocument& second = engine.Documents[1];
  EXPECT_EQ(second.Index, 1);
  EXPECT_EQ(engine.Documents[0].FileName, hits.documents[0].fileName);
  EXPECT_EQ(second.FileName, "/library/Psalms.docx");  // a report names the source
  ASSERT_EQ(second.Hits.size(), 3u);
  EXPECT_EQ(TSherlock::SentenceOf(second, second.Hits[1]), "I shall not want. ");
  EXPECT_EQ(second.Hits[1].PageLabel, "12");
  EXPECT_EQ(second.Hits[2].Index, 2);
  EXPECT_EQ(second.Hits[2].DocIndex, 1);
  EXPECT_EQ(second.Hits[2].SentenceStart, 90);

  hits.Reset();
  EXPECT_EQ(hits.total, 0);
  EXPECT_EQ(hits.Count(), 0);
}

}  // namespace
