#pragma once
// Encoding of library-server requests and decoding of its answers. Plain C++ so that the
// server and the fuzz targets share it with the client.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include "common/bzip.h"

// The key both sides use unless configured otherwise.
inline constexpr const char* kDefaultScrambleKey = "quill";

// CRC-32 (reflected, 0xEDB88320, register starting at all ones) without the final
// complement, read as a signed integer: "abc" gives -891568579, empty text -1.
int32_t Crc32Register(std::string_view text);

// Symmetric in-place scrambler; applying it twice with the same key restores the data.
void XorScramble(std::string& data, std::string_view key);

// ";" becomes "<[SC]>", then "=" becomes "<[EQ]>".
std::string EscapeRpcText(std::string_view text);
// The reverse of EscapeRpcText.
std::string UnescapeRpcText(std::string_view text);

// RFC 4648 Base64 with padding and no line breaks.
std::string Base64Encode(std::string_view data);
// Strict decoder: characters outside the alphabet (other than trailing padding) give nothing.
std::optional<std::string> Base64Decode(std::string_view text);

// Blank becomes "+", A-Z a-z 0-9 - . _ pass, every other byte becomes %XX (upper case).
std::string FormUrlEncode(std::string_view text);
// Like FormUrlEncode, but a blank passes unchanged.
std::string PathUrlEncode(std::string_view text);

// A parameter value of a request: text or integer.
struct TRpcValue {
  TRpcValue(std::string t) : text(std::move(t)) {}
  TRpcValue(const char* t) : text(t) {}
  TRpcValue(long long n) : text(std::to_string(n)) {}
  TRpcValue(int n) : text(std::to_string(n)) {}
  std::string text;
};

// The plain request text "op;name=value;..." (names escaped and trimmed, values escaped).
std::string BuildRpcRequestText(std::string_view operation, const std::vector<std::string>& names,
                                const std::vector<TRpcValue>& values);
// The value of the "data" query parameter: scrambled, Base64 and form-URL encoded.
std::string EncodeRpcRequest(std::string_view plainText, std::string_view key);

// A request as the server reads it back.
struct TRpcRequest {
  std::string operation;
  std::vector<std::pair<std::string, std::string>> params;  // unescaped names and values
  // First value whose name matches ignoring case; empty when absent.
  std::string Param(std::string_view name) const;
  bool HasParam(std::string_view name) const;
};
// Decodes the already URL-decoded "data" parameter. Nothing when it is not Base64 or the
// unscrambled text has no operation name.
std::optional<TRpcRequest> DecodeRpcRequest(std::string_view data, std::string_view key);

// Framed answers as the server sends them: payload + "[" + check value + ":ok][rpc]",
// or message + "[error][rpc]".
std::string FrameRpcAnswer(std::string_view payload);
std::string FrameRpcError(std::string_view message);

// A failure as the reader is told of it: an English text that may hold "[size]" (a byte
// count), "[code]" (an HTTP status) and "[error]" (the server's own words), with their values.
// The text is a key of the translation table; the values go in after it is translated.
struct TCallFailure {
  std::string text;  // empty: nothing to tell (a call that succeeded or was cancelled)
  int64_t size = -1;
  int code = 0;
  std::string serverText;  // one printable line
  bool empty() const { return text.empty(); }
};
using TTranslateText = std::function<std::string(const std::string& english)>;
// The failure in words: its text and the unit of its size through translate (none: English),
// then the values. The server's words are UTF-8 and no key of the translation table:
// serverWords puts them in the code page translate gives (none: they go in as they are).
std::string FailureWords(const TCallFailure& failure, const TTranslateText& translate = {},
                         const TTranslateText& serverWords = {});
// The server's words (UTF-8) in a single-byte code page. Words that are not UTF-8 are taken
// to be in the code page already and stay as they are.
std::string ServerWordsIn(std::string_view words, int codePage);

// What a body received from the server means.
struct TRpcDecoded {
  bool ok = false;
  std::string resultText;  // when ok
  std::string error;       // failure text when not ok
  // New value of the reachable state; nothing leaves it as it was (a cancelled call).
  std::optional<bool> serverAnswered;
  std::optional<int32_t> receivedCrc;  // when the trailer carried a check value
  bool saveAsFailure = false;          // an unframed body worth keeping in "failure.data"
  // What the reader is told when not ok; empty for a cancelled call.
  TCallFailure failure;
};
// maxText bounds the decompressed answer.
TRpcDecoded DecodeRpcAnswer(std::string_view body, bool cancelled,
                            std::size_t maxText = kMaxBunzipSize);
// "4 KiB", "64 MiB": a byte count as the messages give it, the unit ("[x] KiB") through
// translate.
std::string ByteCountText(int64_t bytes, const TTranslateText& translate = {});

// Record field reader: the value after the first "name=" (ignoring case) up to the first
// separator character or the end; empty when the name does not occur.
std::string ReadRecordField(std::string_view record, std::string_view name,
                            std::string_view separators = ";");
// Signed decimal of a whole text, or def when it is not one (surrounding blanks allowed).
int64_t TextToIntDef(std::string_view text, int64_t def);
// The n-th (from 1) ";"-separated field; empty when there are fewer fields.
std::string NthField(std::string_view text, int n, char separator = ';');
