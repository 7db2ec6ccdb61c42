/*
 * Turns calls to a library server into encoded request text, and turns the server's answers back
 * into results or failures. A request is built as plain text, then scrambled, put in Base64 and
 * URL-encoded; DecodeRpcRequest undoes the first two of these encodings on the server side. An
 * answer is a payload followed by a trailer, and DecodeRpcAnswer judges it from the end backwards.
 * A failure is kept as an English text with placeholders, which FailureWords translates first and
 * fills afterwards. Nothing is remembered between calls except lookup tables built on first use.
 */
#include "veltra/online/rpc_codec.h"

#include <bzlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <limits>

#include "common/bzip.h"
#include "common/code_pages.h"
#include "common/escapes.h"
#include "common/files.h"

namespace {

// Each entry is what eight single-bit steps make of one byte, so that Crc32Register can take whole
// bytes. For n = 128 seven shifts bring the set bit down to position 0, and the eighth step yields
// 0xEDB88320.
std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

// Continues behind each hit in the old text, so inserted text is never searched again. from must
// not be empty: pos would stop moving and the loop would not end.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text, pos, std::string::npos);
  text.swap(out);
}

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string UrlEncode(std::string_view text, bool blankAsPlus) {
  std::string out = PercentEncode(text, " -._");
  // "+" itself was encoded, so every "+" left stands for a blank.
  if (blankAsPlus) std::replace(out.begin(), out.end(), ' ', '+');
  return out;
}

// A whole, valid bzip2 stream that holds no data: an empty answer, not a damaged one.
bool IsEmptyBzipStream(std::string_view data) {
  if (data.size() > UINT_MAX) return false;
  // One byte of room is enough: a stream holding one byte sets outSize to 1 and a longer one fails
  // for lack of room, so only an empty one gives BZ_OK with size 0.
  char out = 0;
  unsigned int outSize = 1;
  return BZ2_bzBuffToBuffDecompress(&out, &outSize, const_cast<char*>(data.data()),
                                    static_cast<unsigned int>(data.size()), 0, 0) == BZ_OK &&
         outSize == 0;
}

}  // namespace

int32_t Crc32Register(std::string_view text) {
  static const std::array<uint32_t, 256> table = MakeCrcTable();
  uint32_t reg = 0xFFFFFFFFu;
  for (unsigned char c : text) reg = table[(reg ^ c) & 0xFF] ^ (reg >> 8);
  // Leaving out the final complement is part of the protocol: FrameRpcAnswer writes this value and
  // DecodeRpcAnswer compares with it.
  return static_cast<int32_t>(reg);
}

// The mask for a byte depends on its position and the key, not on the data, which is why a second
// run cancels the first. The key is read from its last byte to its first, over and over, and its
// length seeds s.
void XorScramble(std::string& data, std::string_view key) {
  if (data.empty() || key.empty()) return;
  const std::size_t m = key.size() - 1;
  uint8_t s = static_cast<uint8_t>(m & 0xFF);
  std::size_t j = m;
  for (char& b : data) {
    // With a five-byte key s starts at 4: bit 3 is clear, so it becomes 5, its complement is 0xFA,
    // and rotated right by one bit that is 0x7D. The next round starts from this value.
    if ((s & 8) == 0) s ^= 1;
    s = static_cast<uint8_t>(~s);
    s = static_cast<uint8_t>((s >> 1) | (s << 7));
    b = static_cast<char>(static_cast<uint8_t>(key[j]) ^ s ^ static_cast<uint8_t>(b));
    j = (j == 0) ? m : j - 1;
  }
}

std::string EscapeRpcText(std::string_view text) {
  std::string out(text);
  ReplaceAll(out, ";", "<[SC]>");
  ReplaceAll(out, "=", "<[EQ]>");
  return out;
}

std::string UnescapeRpcText(std::string_view text) {
  std::string out(text);
  ReplaceAll(out, "<[EQ]>", "=");
  ReplaceAll(out, "<[SC]>", ";");
  return out;
}

std::string Base64Encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    uint32_t v = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8) | uint8_t(data[i + 2]);
    out += kBase64Alphabet[v >> 18];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  // One byte left gives two characters and "==", two give three and "=". A lone "M" (0x4D) splits
  // into 19 and 16, so "TQ==".
  if (i < data.size()) {
    uint32_t v = uint8_t(data[i]) << 16;
    if (i + 1 < data.size()) v |= uint8_t(data[i + 1]) << 8;
    out += kBase64Alphabet[v >> 18];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += (i + 1 < data.size()) ? kBase64Alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  static const std::array<int8_t, 256> index = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kBase64Alphabet[i])] = int8_t(i);
    return t;
  }();
  std::size_t end = text.size();
  int padding = 0;
  while (end > 0 && text[end - 1] == '=' && padding < 2) {
    --end;
    ++padding;
  }
  // Padding is required: "TQ==" passes, "TQ" is refused. Empty text passes too and decodes to an
  // empty string, which is not the same as nothing.
  if ((end + padding) % 4 != 0 || end % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(end / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < end; ++i) {
    int8_t v = index[static_cast<uint8_t>(text[i])];
    if (v < 0) return std::nullopt;
    // No more than the 12 lowest bits are in use; older ones shift out at the top. Bits left over
    // at the end are dropped.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

std::string FormUrlEncode(std::string_view text) {
  return UrlEncode(text, true);
}
std::string PathUrlEncode(std::string_view text) {
  return UrlEncode(text, false);
}

// operation goes in as it stands, so it must not hold ";". The shorter list sets the number of
// pairs. "Find" with the name " lang " and the value "a;b" gives "Find;lang=a<[SC]>b".
std::string BuildRpcRequestText(std::string_view operation, const std::vector<std::string>& names,
                                const std::vector<TRpcValue>& values) {
  std::string text(operation);
  for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
    text += ';';
    text += TrimBlanks(EscapeRpcText(names[i]));
    text += '=';
    text += EscapeRpcText(values[i].text);
  }
  return text;
}

// Scrambling can yield any byte, and Base64 makes text of it. The URL step is still needed for the
// "+", "/" and "=" of Base64: form decoding would turn a bare "+" into a blank.
std::string EncodeRpcRequest(std::string_view plainText, std::string_view key) {
  std::string text(plainText);
  XorScramble(text, key);
  return FormUrlEncode(Base64Encode(text));
}

// An absent parameter and one with an empty value look the same here; HasParam tells them apart.
std::string TRpcRequest::Param(std::string_view name) const {
  for (const auto& [n, v] : params)
    if (EqualIgnoringCase(n, name)) return v;
  return {};
}

bool TRpcRequest::HasParam(std::string_view name) const {
  for (const auto& p : params)
    if (EqualIgnoringCase(p.first, name)) return true;
  return false;
}

// Splits at ";" and at the first "=" before unescaping, so escaped separators come back as data
// and not as structure. "Find;a=1;b" gives the operation "Find", a with "1" and b with an empty
// value.
std::optional<TRpcRequest> DecodeRpcRequest(std::string_view data, std::string_view key) {
  std::optional<std::string> raw = Base64Decode(data);
  if (!raw) return std::nullopt;
  XorScramble(*raw, key);
  TRpcRequest request;
  std::size_t pos = raw->find(';');
  request.operation = TrimBlanks(raw->substr(0, pos));
  if (request.operation.empty()) return std::nullopt;
  while (pos != std::string::npos) {
    std::size_t next = raw->find(';', pos + 1);
    std::string_view part = std::string_view(*raw).substr(
        pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
    std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      request.params.emplace_back(UnescapeRpcText(TrimBlanks(part)), std::string());
    } else {
      request.params.emplace_back(UnescapeRpcText(TrimBlanks(part.substr(0, eq))),
                                  UnescapeRpcText(part.substr(eq + 1)));
    }
    pos = next;
  }
  return request;
}

// The check value covers the payload exactly as sent, so compression has to come before framing.
// An empty payload gives "[-1:ok][rpc]".
std::string FrameRpcAnswer(std::string_view payload) {
  std::string out(payload);
  out += '[';
  out += std::to_string(Crc32Register(payload));
  out += ":ok][rpc]";
  return out;
}

std::string FrameRpcError(std::string_view message) {
  std::string out(message);
  out += "[error][rpc]";
  return out;
}

// Only exact multiples take a larger unit, so nothing is rounded: 65536 gives "64 KiB", 1536 stays
// "1536 bytes" and 1049600 gives "1025 KiB".
std::string ByteCountText(int64_t bytes, const TTranslateText& translate) {
  std::string unit = "[x] bytes";
  if (bytes >= (int64_t{1} << 20) && bytes % (int64_t{1} << 20) == 0) {
    unit = "[x] MiB";
    bytes >>= 20;
  } else if (bytes >= 1024 && bytes % 1024 == 0) {
    unit = "[x] KiB";
    bytes >>= 10;
  }
  if (translate) unit = translate(unit);
  ReplaceAll(unit, "[x]", std::to_string(bytes));
  return unit;
}

std::string FailureWords(const TCallFailure& failure, const TTranslateText& translate,
                         const TTranslateText& serverWords) {
  if (failure.empty()) return {};
  std::string words = translate ? translate(failure.text) : failure.text;
  // The server's words go in last, so that nothing in them is read as a placeholder.
  if (failure.size >= 0) ReplaceAll(words, "[size]", ByteCountText(failure.size, translate));
  ReplaceAll(words, "[code]", std::to_string(failure.code));
  if (words.find("[error]") != std::string::npos)
    ReplaceAll(words, "[error]",
               serverWords ? serverWords(failure.serverText) : failure.serverText);
  return words;
}

std::string ServerWordsIn(std::string_view words, int codePage) {
  bool high = false, bad = false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(words.data());
  if (Utf8Prefix(bytes, words.size(), high, bad) != words.size() || !high)
    return std::string(words);
  return Utf8ToCodePage(words, codePage);
}

namespace {

constexpr const char* kCorruptedByCheck = "The server's answer was corrupted (check value).";
constexpr const char* kCorrupted = "The server's answer was corrupted.";

// Where to cut UTF-8 text to at most limit bytes: before a character that the limit would
// split. Bytes that are not UTF-8 (a server writing a code page) are cut where they fall.
std::size_t Utf8Cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  auto continuation = [&](std::size_t i) {
    return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  // text[limit] is the first byte to fall away. If it continues a character, at most three steps
  // back reach the lead byte: with C3 A9 at 199 and 200 and a limit of 200, the cut moves to 199.
  std::size_t start = limit;
  while (start > 0 && limit - start < 3 && continuation(start)) --start;
  const unsigned char lead = static_cast<unsigned char>(text[start]);
  const std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xC2 && lead <= 0xDF ? 2
                                                            : 1;
  if (length == 1 || start + length <= limit) return limit;
  for (std::size_t i = start + 1; i < start + length; ++i)
    if (i >= text.size() || !continuation(i)) return limit;
  return start;
}

// The server's own words, shown to the reader: one line, no control characters.
std::string Printable(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  if (text.size() > 200) text = text.substr(0, Utf8Cut(text, 200)) + "...";
  return TrimBlanks(text);
}

}  // namespace

// serverAnswered stays unset only for a cancelled call. It is true for an error frame, since the
// server did reply, and false for a damaged or foreign body.
TRpcDecoded DecodeRpcAnswer(std::string_view body, bool cancelled, std::size_t maxText) {
  TRpcDecoded d;
  const bool framed =
      body.size() >= 5 && EqualIgnoringCase(TrimBlanks(body.substr(body.size() - 5)), "[rpc]");
  if (!framed) {
    // Only an unframed body counts as cancelled; an answer that arrived whole is still decoded.
    // failure stays empty, so FailureWords has nothing to tell.
    if (cancelled) {
      d.error = "Canceled Action";
      return d;
    }
    d.serverAnswered = false;
    if (TrimBlanks(body).empty()) {
      d.error = "No Response from Server";
      d.failure.text = "The server sent no answer.";
    } else {
      d.error = "Corrupted Response";
      d.failure.text = "The server's answer was not in the library protocol.";
      d.saveAsFailure = true;
    }
    return d;
  }
  std::string_view rest = body.substr(0, body.size() - 5);
  // The last "[" opens the trailer, since the payload may hold brackets of its own.
  std::size_t open = rest.rfind('[');
  std::string_view trailer;
  std::string_view payload = rest;
  if (open != std::string_view::npos) {
    trailer = rest.substr(open);
    payload = rest.substr(0, open);
    // The longest proper trailer, "[-2147483648:ok]", has 16 characters. A longer one is dropped
    // here and ends as corrupted at the bottom.
    if (trailer.size() > 20) trailer = {};
  }
  if (trailer.size() >= 5 && trailer.substr(trailer.size() - 4) == ":ok]") {
    int64_t crc = TextToIntDef(trailer.substr(1, trailer.size() - 5), -1);
    if (crc < std::numeric_limits<int32_t>::min() || crc > std::numeric_limits<int32_t>::max())
      crc = -1;
    d.receivedCrc = static_cast<int32_t>(crc);
    if (crc != Crc32Register(payload)) {
      d.serverAnswered = false;
      d.error = "Corrupted Data";
      d.failure.text = kCorruptedByCheck;
      return d;
    }
    bool tooLarge = false;
    std::string text = BunzipIfCompressed(payload, maxText, &tooLarge);
    // A compressed payload that does not decompress is damaged, not an empty answer.
    if (text.empty() && payload.substr(0, 4) == "BZh9" && !IsEmptyBzipStream(payload)) {
      d.serverAnswered = false;
      d.error = "Corrupted Data";
      if (tooLarge) {
        d.failure.text = "The answer was larger than [size] unpacked.";
        d.failure.size = static_cast<int64_t>(maxText);
      } else {
        d.failure.text = "The server's answer could not be unpacked.";
      }
      return d;
    }
    d.serverAnswered = true;
    d.ok = true;
    d.resultText = std::move(text);
    return d;
  }
  if (trailer == "[error]") {
    d.serverAnswered = true;
    d.error =
        TrimBlanks(payload).empty() ? std::string("Empty") : BunzipIfCompressed(payload, 64 * 1024);
    if (d.error.empty()) d.error = "Corrupted Data";
    // Both strings are set just above when there are no usable words from the server, so they are
    // not quoted to the reader.
    if (d.error == "Empty" || d.error == "Corrupted Data") {
      d.failure.text = "The server could not answer.";
    } else {
      d.failure.text = "The server could not answer: [error]";
      d.failure.serverText = Printable(d.error);
    }
    return d;
  }
  // Framed, but the trailer is absent, too long, or neither an ok nor an error mark.
  d.serverAnswered = false;
  d.error = "Corrupted Data";
  d.failure.text = kCorrupted;
  return d;
}

std::string ReadRecordField(std::string_view record, std::string_view name,
                            std::string_view separators) {
  if (name.empty()) return {};
  // The lowered copy serves only the search; the value is cut from record at the same offsets and
  // keeps its case. In "Title=Emma;Lang=en" the name "lang" is found at 11 and its value starts at
  // 16.
  std::string lowerRecord = AsciiLower(record);
  std::string needle = AsciiLower(name) + "=";
  std::size_t hit = lowerRecord.find(needle);
  if (hit == std::string::npos) return {};
  std::size_t start = hit + needle.size();
  std::size_t end = record.find_first_of(separators, start);
  return std::string(
      record.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

int64_t TextToIntDef(std::string_view text, int64_t def) {
  std::string t = TrimBlanks(text);
  std::string_view v = t;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return def;
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
  // "12x" stops at the x and a number beyond 64 bits sets ec; both give def.
  if (ec != std::errc() || ptr != v.data() + v.size()) return def;
  return value;
}

std::string NthField(std::string_view text, int n, char separator) {
  if (n < 1) return {};
  std::size_t start = 0;
  // Skips n - 1 separators. In "a;b;" the third field exists but is empty, which gives the same
  // result as asking for a fourth.
  for (int i = 1; i < n; ++i) {
    std::size_t next = text.find(separator, start);
    if (next == std::string_view::npos) return {};
    start = next + 1;
  }
  std::size_t end = text.find(separator, start);
  return std::string(
      text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}
