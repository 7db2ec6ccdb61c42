// Request encoding, answer decoding and the record helpers, without a network.
#include <bzlib.h>
#include <gtest/gtest.h>

#include "common/bzip.h"
#include "common/checksums.h"
#include "veltra/online/librarian_client.h"
#include "veltra/online/rpc_codec.h"

namespace {

// Makes a bzip2 stream with 100 k blocks, which BzipCompress does not: its streams open with
// "BZh9". The buffer leaves room for the growth bzip2 can cause on short input, 717 bytes for the
// 17 of "hello hello hello". The size goes in as the room available and comes back as the bytes
// written, hence the resize. The cast is needed because the library's parameter is not const,
// though it does not write there.
std::string Bzip1(const std::string& text) {
  std::string out(text.size() + text.size() / 100 + 700, '\0');
  unsigned int size = static_cast<unsigned int>(out.size());
  EXPECT_EQ(BZ_OK, BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(text.data()),
                                            static_cast<unsigned int>(text.size()), 1, 0, 0));
  out.resize(size);
  return out;
}

}  // namespace

// The register is CRC-32 without its final inversion, read as a signed number. For "abc" the CRC
// is 0x352441C2, or 891568578, and its complement is -891568579. An empty text has CRC 0 and so
// gives -1, a value the answer decoding below depends on.
TEST(Codec, Crc32RegisterIsTheComplementOfCrc32) {
  EXPECT_EQ(Crc32Register("abc"), -891568579);
  EXPECT_EQ(static_cast<uint32_t>(Crc32Register("abc")), ~0x352441C2u);
  EXPECT_EQ(Crc32Register(""), -1);
  // The standard check value of CRC-32 is 0xCBF43926 for "123456789".
  EXPECT_EQ(static_cast<uint32_t>(Crc32Register("123456789")), ~0xCBF43926u);
}

TEST(Codec, XorScrambleMatchesTheStateSequenceAndIsSymmetric) {
  // Zero bytes make the key stream itself visible, since XOR with zero changes nothing: 0x7D ^
  // 0x6C, the code of "l", gives 0x11.
  std::string zeros(3, '\0');
  XorScramble(zeros, "quill");
  // Worked by hand: states 0x7D, 0x41, 0xDF against the key read backwards ("l", "l", "i").
  EXPECT_EQ(zeros, std::string("\x11\x2D\xB6", 3));

  std::string text = "FetchFileList;language=English;filemask=.txt .htm";
  const std::string original = text;
  XorScramble(text, "quill");
  EXPECT_NE(text, original);
  // The same call scrambles and restores, because each call starts again from the same state.
  // Client and server therefore need no separate decoding routine.
  XorScramble(text, "quill");
  EXPECT_EQ(text, original);

  std::string unchanged = "abc";
  XorScramble(unchanged, "");
  EXPECT_EQ(unchanged, "abc");
}

TEST(Codec, TextEncodings) {
  // "=" and ";" separate names, values and fields in a request, so a value that contains them has
  // to travel in escaped form.
  EXPECT_EQ(EscapeRpcText("a=b;c"), "a<[EQ]>b<[SC]>c");
  EXPECT_EQ(UnescapeRpcText("a<[EQ]>b<[SC]>c"), "a=b;c");
  // The two URL encodings differ at the blank: the form encoding turns it into "+", the path
  // encoding leaves it alone. Both escape the slash.
  EXPECT_EQ(FormUrlEncode("a b+c/="), "a+b%2Bc%2F%3D");
  EXPECT_EQ(FormUrlEncode("Az09-._~\xE9"), "Az09-._%7E%E9");
  EXPECT_EQ(PathUrlEncode("a b/"), "a b%2F");

  const std::pair<const char*, const char*> base64[] = {
      {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xFF\xFE", "//4="}};
  for (const auto& [plain, encoded] : base64) {
    EXPECT_EQ(Base64Encode(plain), encoded);
    EXPECT_EQ(Base64Decode(encoded).value_or("<none>"), plain);
  }
  // In turn: padding too short, a single character, a character outside the alphabet, data after
  // the padding, and padding alone. Each is refused as a whole, with no partial result.
  for (const char* bad : {"Zg=", "Z", "Zm9v!", "Zg==Zg==", "===="})
    EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
}

TEST(Codec, RequestTextAndItsRoundTrip) {
  EXPECT_EQ(
      BuildRpcRequestText("FetchFileList", {"language", "filemask"}, {"English", ".txt .htm"}),
      "FetchFileList;language=English;filemask=.txt .htm");
  // Names are trimmed, values are not; integers travel in decimal.
  EXPECT_EQ(BuildRpcRequestText("op", {" x ", "n"}, {"x=1;y ", -5}), "op;x=x<[EQ]>1<[SC]>y ;n=-5");

  const std::string encoded = EncodeRpcRequest("op;x=x<[EQ]>1<[SC]>y ;n=-5", "quill");
  // None of these characters may appear, or the request could be split or altered inside the URL.
  EXPECT_EQ(encoded.find_first_of(" /=+;"), std::string::npos) << encoded;
  // The server sees the query parameter already URL-decoded, i.e. the Base64 text.
  auto request = DecodeRpcRequest(Base64Encode([] {
                                    std::string t = "op;x=x<[EQ]>1<[SC]>y ;n=-5";
                                    XorScramble(t, "quill");
                                    return t;
                                  }()),
                                  "quill");
  // The text must be split at ";" before the values are unescaped; otherwise the value "x=1;y "
  // would break into two fields. Names are looked up ignoring case, so "X" finds x.
  ASSERT_TRUE(request);
  EXPECT_EQ(request->operation, "op");
  EXPECT_EQ(request->Param("X"), "x=1;y ");
  EXPECT_EQ(request->Param("n"), "-5");
  EXPECT_FALSE(request->HasParam("missing"));
  EXPECT_FALSE(DecodeRpcRequest("not base64!", "quill"));
}

TEST(Codec, AnswerDecoding) {
  // A well-formed answer is the payload, then a bracketed trailer with the check value and "ok",
  // then the closing marker. The number is Crc32Register("abc").
  const std::string abc = "abc[-891568579:ok][rpc]";
  const std::string big(20000, 'x');
  struct TCase {
    std::string name;
    std::string body;
    bool cancelled;
    bool ok;
    std::string textOrError;
    // Has three states: true when the server gave a valid answer, an error message included, false
    // when what arrived was no such answer, and empty after a cancel, which says nothing about the
    // server.
    std::optional<bool> answered;
    // Set for a body that has content but does not end in the marker, here the two "Corrupted
    // Response" cases.
    bool saved;
  };
  // An unreadable check value counts as -1, so it fails for "abc" but matches an empty payload.
  // The overlong trailer has 21 characters with its brackets. For a compressed payload a matching
  // check value is not enough: "BZh9 not really" is framed correctly and still refused, because it
  // cannot be unpacked.
  const TCase cases[] = {
      {"framed", abc, false, true, "abc", true, false},
      {"upper-case marker", "abc[-891568579:ok][RPC]", false, true, "abc", true, false},
      {"line break after marker", abc + "\r\n", false, false, "Corrupted Response", false, true},
      {"other payload", "abd[-891568579:ok][rpc]", false, false, "Corrupted Data", false, false},
      {"unreadable check value", "abc[x:ok][rpc]", false, false, "Corrupted Data", false, false},
      {"empty payload, unreadable value is -1", "[x:ok][rpc]", false, true, "", true, false},
      {"error without message", "[error][rpc]", false, false, "Empty", true, false},
      {"error with message", "File not found[error][rpc]", false, false, "File not found", true,
       false},
      {"compressed error message", BzipCompress("Busy") + "[error][rpc]", false, false, "Busy",
       true, false},
      {"other trailer", "abc[warn][rpc]", false, false, "Corrupted Data", false, false},
      {"trailer over 20 characters", "abc[-891568579:ok      ][rpc]", false, false,
       "Corrupted Data", false, false},
      {"no trailer", "abc[rpc]", false, false, "Corrupted Data", false, false},
      {"blank body", "  \r\n", false, false, "No Response from Server", false, false},
      {"empty body", "", false, false, "No Response from Server", false, false},
      {"unframed body", "<html>proxy error</html>", false, false, "Corrupted Response", false,
       true},
      {"cancelled", "", true, false, "Canceled Action", std::nullopt, false},
      {"compressed payload", FrameRpcAnswer(BzipCompress(big)), false, true, big, true, false},
      {"damaged compressed payload", FrameRpcAnswer("BZh9 not really"), false, false,
       "Corrupted Data", false, false},
      // The check-value word is matched as sent; only the marker ignores case.
      {"upper-case ok", "abc[-891568579:OK][rpc]", false, false, "Corrupted Data", false, false},
      {"compressed empty payload", FrameRpcAnswer(BzipCompress("")), false, true, "", true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRpcDecoded d = DecodeRpcAnswer(c.body, c.cancelled);
    EXPECT_EQ(d.ok, c.ok);
    // One column serves both outcomes: the payload when the answer is good, the error message
    // otherwise.
    EXPECT_EQ(c.ok ? d.resultText : d.error, c.textOrError);
    EXPECT_EQ(d.serverAnswered, c.answered);
    EXPECT_EQ(d.saveAsFailure, c.saved);
  }
  EXPECT_EQ(DecodeRpcAnswer(abc, false).receivedCrc, -891568579);

  // A stream with 100 k blocks is not ours to decompress: it comes back as received.
  const std::string bz1 = Bzip1("hello hello hello");
  // Confirms the block size digit, since the case below depends on the stream not opening with
  // "BZh9".
  ASSERT_EQ(bz1.substr(0, 4), "BZh1");
  TRpcDecoded d = DecodeRpcAnswer(FrameRpcAnswer(bz1), false);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.resultText, bz1);
}

// The server's words are cut at 200 bytes for the reader, never inside a character.
TEST(Codec, ALongServerMessageIsCutBetweenCharacters) {
  const std::string a(200, 'a');
  struct TCase {
    const char* name;
    std::string message;
    std::string shown;
  };
  const TCase cases[] = {
      {"exactly the limit", a, a},
      {"ASCII", a + "b", a + "..."},
      {"two bytes straddling", a.substr(1) + "\xC3\xA9z", a.substr(1) + "..."},
      {"three bytes, cut after the first", a.substr(1) + "\xE2\x82\xACz", a.substr(1) + "..."},
      {"three bytes, cut after the second", a.substr(2) + "\xE2\x82\xACz", a.substr(2) + "..."},
      {"two bytes ending at the limit", a.substr(2) + "\xC3\xA9z", a.substr(2) + "\xC3\xA9..."},
      // Not UTF-8: a code page's bytes are cut where they fall.
      {"code page bytes", a.substr(1) + "\xE9\xE9z", a.substr(1) + "\xE9..."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TRpcDecoded d = DecodeRpcAnswer(FrameRpcError(c.message), false);
    EXPECT_EQ(d.error, c.message);
    EXPECT_EQ(d.failure.serverText, c.shown);
  }
}

// A failure's values go into its translated text; the server's words go in as they are,
// whatever placeholders they seem to hold, and are not looked up in the translation table.
TEST(Codec, FailureWordsFillTheTranslatedText) {
  const TTranslateText shout = [](const std::string& text) { return "<" + text + ">"; };
  TCallFailure tooLarge;
  tooLarge.text = "The answer was larger than [size].";
  tooLarge.size = int64_t{64} << 20;
  TCallFailure refusal;
  refusal.text = "The server could not answer: [error]";
  refusal.serverText = "[size] [code]";
  TCallFailure status;
  status.text = "The server answered with an error (HTTP [code]).";
  status.code = 503;
  struct TCase {
    const TCallFailure* failure;
    std::string english;
    std::string translated;
  };
  const TCase cases[] = {
      {&tooLarge, "The answer was larger than 64 MiB.", "<The answer was larger than <64 MiB>.>"},
      {&refusal, "The server could not answer: [size] [code]",
       "<The server could not answer: [size] [code]>"},
      {&status, "The server answered with an error (HTTP 503).",
       "<The server answered with an error (HTTP 503).>"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(FailureWords(*c.failure), c.english);
    EXPECT_EQ(FailureWords(*c.failure, shout), c.translated);
  }
  EXPECT_EQ(FailureWords(TCallFailure{}, shout), "");
  const TTranslateText german = [](const std::string& text) { return ServerWordsIn(text, 1252); };
  refusal.serverText = "B\xC3\xBC" "cher";
  EXPECT_EQ(FailureWords(refusal, shout, german),
            "<The server could not answer: B\xFC"
            "cher>");
  // UTF-8 in the code page; words that are not UTF-8 are taken to be in it already.
  const struct {
    std::string words;
    int codePage;
    std::string shown;
  } servers[] = {
      {"Bad request", 1252, "Bad request"},
      {"\xD0\x9A\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB8", 1251, "\xCA\xED\xE8\xE3\xE8"},
      {"Caf\xE9", 1252, "Caf\xE9"},
      {"B\xC3\xBC"
       "cher \xE9",
       1252,
       "B\xC3\xBC"
       "cher \xE9"},
  };
  for (const auto& s : servers) EXPECT_EQ(ServerWordsIn(s.words, s.codePage), s.shown) << s.words;
  EXPECT_EQ(ByteCountText(1536), "1536 bytes");
  EXPECT_EQ(ByteCountText(3072, shout), "<3 KiB>");
}

TEST(Records, FieldReader) {
  const std::string record = "file=a.txt;crc=5;len=7";
  EXPECT_EQ(ReadRecordField(record, "crc"), "5");
  EXPECT_EQ(ReadRecordField(record, "len"), "7");
  EXPECT_EQ(ReadRecordField(record, "FILE"), "a.txt");
  EXPECT_EQ(ReadRecordField(record, "age"), "");
  // Extra fields and another order read the same.
  const std::string other = "len=7;extra=x;crc=5;file=a.txt";
  for (const char* f : {"file", "crc", "len"})
    EXPECT_EQ(ReadRecordField(other, f), ReadRecordField(record, f)) << f;
  // The third argument is a set of separators, so the value ends at the comma and "2" is not part
  // of it.
  EXPECT_EQ(ReadRecordField("a=1,2;b=3", "a", ",;"), "1");
  // Outer blanks are accepted, but the rest must be a number as a whole: "12a" gives the default
  // and not 12.
  EXPECT_EQ(TextToIntDef(" -12 ", 0), -12);
  for (const char* bad : {"", "12a", "x", "1 2"}) EXPECT_EQ(TextToIntDef(bad, 9), 9) << bad;
  // Fields are counted from 1, and one past the end reads as empty.
  EXPECT_EQ(NthField("123;x", 1), "123");
  EXPECT_EQ(NthField("123;x", 2), "x");
  EXPECT_EQ(NthField("123", 2), "");
}

TEST(Records, ItemListAndIdentity) {
  // Two running sums modulo 255. For "abc" the first goes 97, 195, 39 and the second 97, 37, 76,
  // which gives 76 * 256 + 39 = 19495.
  EXPECT_EQ(Fletcher16("abc"), 19495);
  EXPECT_EQ(Fletcher16(""), 0);
  EXPECT_EQ(DocumentIdentity("Some Author\\Some Title.txt"), "some author\\some title");
  // A dot in a folder name is no extension; just the last part of the path loses one.
  EXPECT_EQ(DocumentIdentity("Dotted.Folder\\Name"), "dotted.folder\\name");
  const std::string a = DiffSetItem("A\\B.txt", -12345);
  // An item is the checksum of the document's identity, the letter "a" and the signed check value.
  // The letters "a" and "b" can separate the parts because the numbers are decimal.
  EXPECT_EQ(a, std::to_string(Fletcher16("a\\b")) + "a-12345");
  const std::string list = JoinDiffSetItems({a, DiffSetItem("C.vlt", 77)});
  EXPECT_EQ(list, a + "b" + std::to_string(Fletcher16("c")) + "a77");
  EXPECT_EQ(JoinDiffSetItems({}), "");

  std::string answer;
  for (std::string rec : {"one", "", "three"}) {
    const uint32_t n = static_cast<uint32_t>(rec.size());
    // Each record is preceded by its length in four bytes, lowest first, so "three" starts with 5,
    // 0, 0, 0. An empty record is four zero bytes and still counts as one.
    answer += std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24)} + rec;
  }
  EXPECT_EQ(SplitDiffSetAnswer(answer), (TStringArray{"one", "", "three"}));
  // A record cut short by the transfer is not handed on.
  EXPECT_EQ(SplitDiffSetAnswer(answer.substr(0, answer.size() - 1)), (TStringArray{"one", ""}));
}
