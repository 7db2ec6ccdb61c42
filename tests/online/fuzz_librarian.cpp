// Fuzz target: the library server's handling of any request a client could send.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/files.h"
#include "librarian_server.h"
#include "veltra/online/rpc_codec.h"

namespace {

TLibrarianServer& Server() {
  static TLibrarianServer* server = [] {
    char templ[] = "/tmp/veltra-fuzz-librarian-XXXXXX";
    static std::string root = std::string(mkdtemp(templ)) + "/";
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
    });
    WriteWholeFile(root + "English/library.ini", "age=3\n");
    WriteWholeFile(root + "English/A/Book.txt", "The first text of the book.\r\n");
    WriteWholeFile(root + "English/A/Old.vlt", "Gur byq obbx.(vlt)");
    WriteWholeFile(root + "outside.txt", "not served");
    TLibrarianConfig config = LoadLibrarianConfig(root);
    auto* s = new TLibrarianServer(config);
    s->Store().Snapshot();
    return s;
  }();
  return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input is the plain request text; the server gets it as a client would send it.
  std::string text(reinterpret_cast<const char*>(data), size);
  XorScramble(text, kDefaultScrambleKey);
  const std::string answer = Server().Answer(Base64Encode(text), "127.0.0.1:1");
  if (answer.size() < 5 || answer.compare(answer.size() - 5, 5, "[rpc]") != 0) __builtin_trap();
  // Nothing outside the library may ever be served.
  if (DecodeRpcAnswer(answer, false).resultText.find("not served") != std::string::npos)
    __builtin_trap();
  return 0;
}
