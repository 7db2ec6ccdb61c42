// Patches: the dialect as the client reads it, diff sets, and the server's encoder.
#include <gtest/gtest.h>

#include <random>

#include "common/files.h"
#include "gdiff_encoder.h"
#include "veltra/online/gdiff.h"
#include "veltra/online/rpc_codec.h"

namespace {

// Checks the patch reader, the diff set reader and the server's encoder. Hand-made patches go
// through LE and Patch, which frame raw command bytes with the magic and two check values, so a
// test decides exactly what ApplyGdiffPatch sees; ErrorOf turns the outcome into a text to
// compare. The later tests let MakeGdiffPatch or MakeDiffSet produce the patch, apply it to the
// old text and expect the new one. LE writes the low byte first, so LE(0x102, 2) gives the bytes
// 02 01.
std::string LE(uint32_t v, int size) {
  std::string out;
  for (int i = 0; i < size; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// Magic, the given command bytes, and a trailer with the check values of source and target.
std::string Patch(const std::string& commands, std::string_view source, std::string_view target) {
  // The source value comes first and the target value last, four bytes each; the casts let a
  // negative register value be shifted as plain bits.
  return std::string(kGdiffMagic) + commands + LE(uint32_t(Crc32Register(source)), 4) +
         LE(uint32_t(Crc32Register(target)), 4);
}

// Gives the message of the TGdiffError, or "applied" when none is thrown, so a patch that wrongly
// succeeds shows up as a text mismatch in the caller.
std::string ErrorOf(std::string_view source, std::string_view patch) {
  try {
    ApplyGdiffPatch(source, patch);
  } catch (const TGdiffError& e) {
    return e.what();
  }
  return "applied";
}

// The letters repeat every 26, so a position can be told from its text: 258 % 26 is 24, the letter
// Y, and five bytes from there read "YZABC".
std::string Source300() {
  std::string s;
  for (int i = 0; i < 300; ++i) s += static_cast<char>('A' + i % 26);
  return s;
}

}  // namespace

TEST(Gdiff, EveryCommandFormReadsLittleEndian) {
  const std::string src = Source300();
  const std::string want = src.substr(0x102, 5);
  // Position 0x0102 is read as 258 only little-endian; big-endian would be 513, past the end.
  const std::pair<const char*, std::string> copies[] = {
      {"249", "\xF9" + LE(0x102, 2) + LE(5, 1)}, {"250", "\xFA" + LE(0x102, 2) + LE(5, 2)},
      {"251", "\xFB" + LE(0x102, 2) + LE(5, 4)}, {"252", "\xFC" + LE(0x102, 4) + LE(5, 1)},
      {"253", "\xFD" + LE(0x102, 4) + LE(5, 2)}, {"254", "\xFE" + LE(0x102, 4) + LE(5, 4)},
  };
  // The added zero byte is the end command. It is built with a count because a plain "\0" literal
  // would convert to an empty string.
  for (const auto& [name, command] : copies)
    EXPECT_EQ(ApplyGdiffPatch(src, Patch(command + std::string(1, '\0'), src, want)), want) << name;

  const std::string data300(300, 'd');
  // In the short form the command byte is itself the length, here 3; 247 and 248 are followed by
  // the length 300 in two or four bytes and then the data.
  const std::pair<const char*, std::string> data[] = {
      {"1-246", std::string("\x03xyz", 4)},
      {"247", "\xF7" + LE(300, 2) + data300},
      {"248", "\xF8" + LE(300, 4) + data300},
  };
  for (const auto& [name, command] : data) {
    // The std::string makes this a comparison of characters; two plain literals would compare
    // their addresses.
    const std::string target = name == std::string("1-246") ? "xyz" : data300;
    EXPECT_EQ(ApplyGdiffPatch("", Patch(command + std::string(1, '\0'), "", target)), target)
        << name;
  }
  // Copies may go backwards and repeat; bytes after the end command are ignored.
  const std::string back = "\xF9" + LE(10, 2) + LE(3, 1) + "\xF9" + LE(0, 2) + LE(3, 1) + "\xF9" +
                           LE(10, 2) + LE(3, 1) + std::string(1, '\0') + "junk";
  EXPECT_EQ(ApplyGdiffPatch(src, Patch(back, src, "KLMABCKLM")), "KLMABCKLM");
}

TEST(Gdiff, DialectDetails) {
  // The published format's version byte 4 is a data command of length 4 here.
  EXPECT_EQ(ApplyGdiffPatch("", Patch(std::string("\x04wxyz\0", 6), "", "wxyz")), "wxyz");
  // Magic, end, trailer of two empty texts.
  EXPECT_EQ(ApplyGdiffPatch("", Patch(std::string(1, '\0'), "", "")), "");
  // The stream also ends where the commands run out (no end command).
  EXPECT_EQ(ApplyGdiffPatch("", Patch("\x02hi", "", "hi")), "hi");
}

TEST(Gdiff, Failures) {
  const std::string src = Source300();
  const std::string copy5 = "\xF9" + LE(0, 2) + LE(5, 1) + std::string(1, '\0');
  struct TCase {
    const char* name;
    std::string source;
    std::string patch;
    const char* message;
  };
  // Several patches name as their target what a lenient reader would produce, so leniency would
  // pass the check value and fail the test. The copy of 5 bytes at 298 has two bytes left in the
  // source, and its target is those two: a reader that clipped the copy would report success. The
  // case without magic carries ~0u, the check value of an empty text, at both ends, so the
  // signature alone is wrong.
  const TCase cases[] = {
      {"source differs, commands would apply", src + "!", Patch(copy5, src, "ABCDE"),
       kGdiffSourceCrcError},
      {"shorter than a trailer", src, "abc", kGdiffSourceCrcError},
      {"no magic", "", std::string("\xD1\xFF\xD1\xFE\0", 5) + LE(~0u, 4) + LE(~0u, 4),
       kGdiffSignatureError},
      {"copy past the source end", src,
       Patch("\xF9" + LE(298, 2) + LE(5, 1) + std::string(1, '\0'), src, src.substr(298)),
       kGdiffTargetCrcError},
      {"copy from a position past the end", src,
       Patch("\xFC" + LE(0xFFFFFFF0u, 4) + LE(5, 1), src, ""), kGdiffTargetCrcError},
      {"negative length", src, Patch("\xFE" + LE(0, 4) + LE(0x80000000u, 4), src, ""),
       kGdiffTargetCrcError},
      {"data past the patch end", "", Patch("\xF8" + LE(1000, 4) + "abc", "", "abc"),
       kGdiffTargetCrcError},
      {"operand cut short", "", Patch("\xF7\x05", "", ""), kGdiffTargetCrcError},
      {"long copy is a stop", "", Patch("\x02hi\xFF\x02yo", "", "hiyo"), kGdiffTargetCrcError},
      {"damaged data", "", Patch(std::string("\x02hx\0", 4), "", "hi"), kGdiffTargetCrcError},
  };
  for (const TCase& c : cases) EXPECT_EQ(ErrorOf(c.source, c.patch), c.message) << c.name;
}

TEST(Gdiff, DiffSetsChainInOrder) {
  const std::string v1 = "The first version of the text.";
  const std::string v2 = "The second version of the text.";
  const std::string v3 = "The third and last version of the text!";
  const std::string p1 = MakeGdiffPatch(v1, v2);
  const std::string p2 = MakeGdiffPatch(v2, v3);
  const std::string m(kDiffSetMarker);

  std::string text = v1;
  EXPECT_TRUE(ApplyDiffSet(text, p1 + m + p2 + m));
  EXPECT_EQ(text, v3);

  // The first patch in the set now expects v2 as its source while the text is v1, so the source
  // check stops it before anything is written.
  text = v1;
  try {
    ApplyDiffSet(text, p2 + m + p1 + m);
    ADD_FAILURE() << "reversed order applied";
  } catch (const TGdiffError& e) {
    EXPECT_STREQ(e.what(), kGdiffSourceCrcError);
  }
  EXPECT_EQ(text, v1);

  // Every patch must be closed by the marker, even a valid last one.
  EXPECT_THROW(ApplyDiffSet(text, p1 + m + p2), TGdiffError);
  // p1 alone would have led to v2; the missing marker after p2 must undo that step as well.
  EXPECT_EQ(text, v1);

  // An empty or blank set holds no patch and counts as a success that changes nothing.
  EXPECT_TRUE(ApplyDiffSet(text, ""));
  EXPECT_TRUE(ApplyDiffSet(text, " \r\n"));
  EXPECT_EQ(text, v1);
}

TEST(GdiffEncoder, RandomEditsOfRealDocumentsRoundTrip) {
  std::vector<std::string> documents;
  for (const char* path :
       {"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/Apache-2.0",
        "/usr/share/common-licenses/GPL-2"}) {
    std::string text = ReadWholeFile(path);
    if (!text.empty()) documents.push_back(text);
  }
  ASSERT_FALSE(documents.empty()) << "no document texts on this system";
  // The fixed seed repeats the same edits on the same documents, so the trial number printed on a
  // failure is enough to find the case again.
  std::mt19937 rng(20261215);
  for (int trial = 0; trial < 60; ++trial) {
    const std::string& source = documents[trial % documents.size()];
    std::string target = source;
    const int edits = 1 + int(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      // pos may equal the size, which means the very end; len is then cut to 0, so erase and
      // replace stay inside the string.
      const std::size_t pos = rng() % (target.size() + 1);
      const std::size_t len = std::min<std::size_t>(rng() % 400, target.size() - pos);
      std::string inserted;
      for (std::size_t k = rng() % 300; k > 0; --k) inserted += char(rng() % 256);
      switch (rng() % 4) {
        case 0:
          target.insert(pos, inserted);
          break;
        case 1:
          target.erase(pos, len);
          break;
        case 2:
          target.replace(pos, len, inserted);
          break;
        // A block moved elsewhere, so copies go backwards too.
        default: {
          const std::string block = target.substr(pos, len);
          target.erase(pos, len);
          target.insert(rng() % (target.size() + 1), block);
        }
      }
    }
    // Up to 8 edits insert at most 8 * 299 = 2392 new bytes. The size limit below, a quarter of
    // the target plus 3000, has room for them but not for a patch that carries the whole document
    // as data.
    const std::string patch = MakeGdiffPatch(source, target);
    // MakeGdiffPatch returns one bare patch, so the closing marker that ApplyDiffSet requires is
    // added by hand.
    std::string text = source;
    ASSERT_TRUE(ApplyDiffSet(text, patch + std::string(kDiffSetMarker))) << trial;
    ASSERT_EQ(text, target) << trial;
    // Shared stretches travel as copies, not as data.
    EXPECT_LT(patch.size(), target.size() / 4 + 3000) << trial;
  }
  // Degenerate inputs.
  for (const auto& [s, t] : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"", "new"}, {"old", ""}, {std::string(5000, 'a'), std::string(7000, 'a')}}) {
    // In the last pair all positions look alike and the target is longer than the source, so one
    // copy cannot produce it.
    EXPECT_EQ(ApplyGdiffPatch(s, MakeGdiffPatch(s, t)), t);
  }
}

TEST(GdiffEncoder, NeverSendsAPatchTheMarkerWouldCut) {
  // Text that holds the marker itself would be cut by the reader; no diff set is made.
  const std::string target = "before [[enddiff]] after";
  EXPECT_EQ(MakeDiffSet("something else entirely", target), "");
  // MakeDiffSet closes its patch with the marker itself, so the result can go to ApplyDiffSet as
  // it is.
  const std::string plain = MakeDiffSet("abc", "abd");
  std::string text = "abc";
  EXPECT_TRUE(ApplyDiffSet(text, plain));
  EXPECT_EQ(text, "abd");
}
