/*
 * Chooses a code page by library name and converts text between it and UTF-8 with iconv. Both
 * conversions let iconv run as far as it can, deal by hand with the one character it stopped at,
 * and start it again behind that, so a bad character does not end the conversion. This rests on
 * TIconv::Run leaving in and left at the stopping point. Utf8Prefix uses no iconv and only
 * validates.
 */
#include "common/code_pages.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/files.h"

TLibraryEncoding EncodingForLibrary(std::string_view libraryName) {
  struct TRow {
    std::array<const char*, 4> words;
    TLibraryEncoding encoding;
  };
  static const TRow kRows[] = {
      {{"english"}, {0, 0}},
      {{"greek"}, {161, 1253}},
      {{"russian", "bulgarian", "croation", "mongolian"}, {204, 1251}},
      {{"hebrew"}, {177, 1255}},
      {{"arabic", "persian"}, {178, 1256}},
      {{"japanese"}, {128, 932}},
      {{"chinese"}, {136, 0}},
      {{"thai"}, {222, 874}},
      {{"baltic"}, {186, 1257}},
      {{"korean"}, {129, 0}},
  };
  const std::string name = AsciiLower(libraryName);
  // Row order decides when several words occur: a name with both "english" and "greek" gets the
  // first row. Unused word slots are null.
  for (const TRow& row : kRows)
    for (const char* word : row.words)
      if (word && name.find(word) != std::string::npos) return row.encoding;
  return {1, 0};
}

std::string CodePageCharset(int codePage) {
  if (codePage == 0) codePage = 1252;
  if (codePage == 874) return "CP874";
  if (codePage == 932) return "CP932";
  return "CP" + std::to_string(codePage);
}

namespace {

// Writes at most three bytes, enough below 0x10000. The callers pass single byte values: 0xE9
// becomes 0xC3 0xA9.
void AppendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the UTF-8 sequence at p and its code point; 0 when it is not valid.
size_t DecodeUtf8(const unsigned char* p, size_t left, unsigned& cp) {
  // Read without a check, so left must be at least 1.
  if (p[0] < 0x80) {
    cp = p[0];
    return 1;
  }
  size_t len = (p[0] & 0xE0) == 0xC0   ? 2
               : (p[0] & 0xF0) == 0xE0 ? 3
               : (p[0] & 0xF8) == 0xF0 ? 4
                                       : 0;
  if (len == 0 || len > left) return 0;
  // Keeps the lead byte's payload bits: the mask is 0x1F for two bytes, 0x0F for three and 0x07
  // for four.
  cp = p[0] & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  return len;
}

// Owns one iconv descriptor and is not copyable, since two destructors would close it twice. Check
// ok() before calling Run.
class TIconv {
 public:
  TIconv(const std::string& to, const std::string& from)
      : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~TIconv() {
    if (ok()) iconv_close(cd_);
  }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // Converts as much as it can; returns false at a sequence it cannot convert, with in and
  // left pointing at it.
  bool Run(const char*& in, size_t& left, std::string& out) {
    char buf[4096];
    while (left > 0) {
      char* dst = buf;
      size_t room = sizeof buf;
      const size_t rc = iconv(cd_, const_cast<char**>(&in), &left, &dst, &room);
      out.append(buf, sizeof buf - room);
      // E2BIG only means that buf is full, so the loop goes on. Output made before an error has
      // already been appended; the reset call then lets the next Run start from a clean conversion
      // state.
      if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        return false;
      }
    }
    return true;
  }

 private:
  iconv_t cd_;
};

}  // namespace

std::string CodePageToUtf8(std::string_view text, int codePage) {
  TIconv cv("UTF-8", CodePageCharset(codePage));
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  // Without a converter each byte becomes the code point of the same value.
  if (!cv.ok()) {
    for (unsigned char c : text) AppendUtf8(out, c);
    return out;
  }
  const char* in = text.data();
  size_t left = text.size();
  while (!cv.Run(in, left, out)) {
    // An undefined byte keeps its own value as a code point.
    AppendUtf8(out, static_cast<unsigned char>(*in));
    ++in;
    --left;
  }
  return out;
}

std::string Utf8ToCodePage(std::string_view text, int codePage) {
  TIconv cv(CodePageCharset(codePage), "UTF-8");
  TIconv back("UTF-8", CodePageCharset(codePage));
  std::string out;
  out.reserve(text.size());
  const char* in = text.data();
  size_t left = text.size();
  while (left > 0) {
    // Without a converter every character takes the path below: ASCII is kept and the rest becomes
    // "?".
    if (cv.ok() && cv.Run(in, left, out)) break;
    unsigned cp = 0;
    const size_t len = DecodeUtf8(reinterpret_cast<const unsigned char*>(in), left, cp);
    char mapped = '?';
    if (len > 0 && cp >= 0x80 && cp < 0x100 && back.ok()) {
      // A byte the code page leaves undefined comes back as itself.
      const char byte = static_cast<char>(cp);
      const char* bin = &byte;
      size_t bleft = 1;
      std::string probe;
      // For code page 1252, U+0081 stops cv, and back cannot read byte 0x81 either, so the byte is
      // undefined there and is written as it is. For 1251, U+00E9 stops cv too, but back reads
      // 0xE9 as a Cyrillic letter, so "?" stays.
      if (!back.Run(bin, bleft, probe)) mapped = byte;
    } else if (len > 0 && cp < 0x80) {
      mapped = static_cast<char>(cp);
    }
    out += mapped;
    // An invalid sequence costs one byte and yields one "?".
    const size_t step = len ? len : 1;
    in += step;
    left -= step;
  }
  return out;
}

// high and bad are only ever set here, so the caller must clear them first.
size_t Utf8Prefix(const unsigned char* p, size_t n, bool& high, bool& bad) {
  size_t i = 0;
  while (i < n) {
    // Most library text is ASCII: eight bytes at a time while no high bit is set.
    while (i + 8 <= n) {
      uint64_t word;
      // Copied because p + i may not be aligned for a uint64_t; the mask works in either byte
      // order.
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned min;
    // 0xC0 and 0xC1 could only start overlong forms, and lead bytes above 0xF4 would pass
    // 0x10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      min = 0x10000;
    } else {
      bad = true;
      return i;
    }
    // The bytes at hand are checked before the sequence counts as cut off: at the end of the input
    // 0xE2 0x41 is bad, while 0xE2 0x82 is merely incomplete.
    const size_t have = std::min(len, n - i);
    unsigned cp = c & (0x7F >> len);
    for (size_t k = 1; k < have; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) {
        bad = true;
        return i;
      }
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (have < len) return i;
    // Refuses overlong forms and surrogates: 0xE0 0x80 0x80 decodes to 0, below the 0x800 that
    // three bytes require.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      bad = true;
      return i;
    }
    high = true;
    i += len;
  }
  return i;
}
