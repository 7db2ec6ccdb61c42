#include <gtest/gtest.h>

#include "veltra/search/found_hits.h"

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
  doc.SentenceText = "The Lord is my shepherd. I shall not want. ";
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
    own.Sentence = expected[i].first;
    EXPECT_EQ(doc.Preview(i, 200), TSherlock::HitPreview(own, 200));
  }
  EXPECT_EQ(doc.labels, "12\n13\n");
  EXPECT_EQ(doc.sentences.size(), doc.sentences.capacity());
  // Out of range reads nothing rather than a neighbour.
  EXPECT_EQ(doc.Sentence(3), "");
  EXPECT_EQ(doc.PageLabel(-1), "");
}

TEST(FoundHits, EmptyLabelsAndHitsWithoutOne) {
  TSherlockDocument engine;
  engine.Hits = {Hit(1, 0, "One. ", ""), Hit(6, 0, "Two. ", ""), Hit(11, 0, "Three. ", "iv")};
  const TFoundDocument doc = PackFoundDocument(engine);
  EXPECT_EQ(doc.PageLabel(0), "");
  EXPECT_EQ(doc.PageLabel(1), "");
  EXPECT_EQ(doc.PageLabel(2), "iv");
  EXPECT_EQ(doc.Sentence(1), "Two. ");
  EXPECT_TRUE(PackFoundDocument(TSherlockDocument{}).hits.empty());
}

TEST(FoundHits, PackedSentencesLyingEndToEndAreTakenOverAndOthersCopied) {
  TSherlockDocument engine = EngineDocument();
  engine.Hits.pop_back();  // both left are packed, end to end
  engine.HitCount = 2;
  const char* text = engine.SentenceText.data();
  const TFoundDocument taken = PackFoundDocument(std::move(engine));
  EXPECT_EQ(taken.sentences.data(), text);
  EXPECT_EQ(taken.Sentence(0), "The Lord is my shepherd. ");
  EXPECT_EQ(taken.Sentence(1), "I shall not want. ");
  EXPECT_EQ(taken.PageLabel(1), "12");

  // A hit with its own sentence, or a gap in the packed text, and the sentences are copied.
  TSherlockDocument gap = EngineDocument();
  gap.Hits.pop_back();
  gap.Hits[1].SentenceAt = 26;
  gap.Hits[1].SentenceLength = 17;
  const TFoundDocument copied = PackFoundDocument(std::move(gap));
  EXPECT_EQ(copied.Sentence(0), "The Lord is my shepherd. ");
  EXPECT_EQ(copied.Sentence(1), " shall not want. ");
  const TFoundDocument mixed = PackFoundDocument(EngineDocument());
  EXPECT_EQ(mixed.Sentence(2), "Lord, hear. ");
}

TEST(FoundHits, OrdinalsAcrossDocumentsAndTheEngineRecordForReports) {
  TFoundHits hits;
  hits.Add(PackFoundDocument(EngineDocument()));
  hits.Add(PackFoundDocument(EngineDocument()));
  EXPECT_EQ(hits.total, 6);
  EXPECT_EQ(hits.documents[1].index, 1);
  EXPECT_EQ(hits.HitOrdinal(0, 0), 1);
  EXPECT_EQ(hits.HitOrdinal(1, 0), 4);
  EXPECT_EQ(hits.HitOrdinal(1, 2), 6);

  const TSherlockHits engine = hits;
  EXPECT_EQ(engine.Total, 6);
  ASSERT_EQ(engine.Count, 2);
  const TSherlockDocument& second = engine.Documents[1];
  EXPECT_EQ(second.Index, 1);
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
