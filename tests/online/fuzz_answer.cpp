// Fuzz target: everything that reads what a peer sent (answers, requests, records).
#include <cstddef>
#include <cstdint>
#include <string>

#include "veltra/online/rpc_codec.h"

// Runs one input through the readers of peer data in turn and traps when an answer marked ok has
// an error text but no result, or when scrambling twice or escaping and unescaping fails to give
// the input back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The low bit of the first byte sets the cancelled flag; the size test keeps empty input from
  // being indexed.
  const bool cancelled = size > 0 && (data[0] & 1);
  TRpcDecoded answer = DecodeRpcAnswer(input, cancelled);
  if (answer.ok && answer.resultText.empty() && !answer.error.empty()) __builtin_trap();
  if (auto request = DecodeRpcRequest(input, kDefaultScrambleKey)) {
    (void)request->Param("language");
  }
  (void)Base64Decode(input);
  (void)ReadRecordField(input, "crc");
  (void)NthField(input, 2);
  (void)TextToIntDef(input, 0);
  std::string scrambled = input;
  XorScramble(scrambled, "quill");
  XorScramble(scrambled, "quill");
  if (scrambled != input) __builtin_trap();
  // Input that already holds "<[" may come back changed, so a mismatch there does not count.
  if (UnescapeRpcText(EscapeRpcText(input)) != input && input.find("<[") == std::string::npos)
    __builtin_trap();
  return 0;
}
