#pragma once
// Patches in the library server's GDIFF dialect: the magic D1 FF D1 FF with no version
// byte, little-endian operands, no 64-bit copy, and an 8-byte trailer holding the
// Crc32Register of the source and of the result. A diff set is one or more patches, each
// followed by "[[enddiff]]", applied in order.
#include <stdexcept>
#include <string>
#include <string_view>

inline constexpr std::string_view kGdiffMagic = "\xD1\xFF\xD1\xFF";
inline constexpr std::string_view kDiffSetMarker = "[[enddiff]]";

inline constexpr const char* kGdiffSourceCrcError =
    "GDiff Error, source text CRC does not match GDiff start CRC";
inline constexpr const char* kGdiffSignatureError = "GDiff Error, GDiffSig missing";
inline constexpr const char* kGdiffTargetCrcError =
    "GDiff Error, result text CRC does not match GDiff target CRC";

class TGdiffError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The patched text; throws TGdiffError with one of the three messages above. Commands that
// reach outside the source or the patch end the run and fail the target check.
std::string ApplyGdiffPatch(std::string_view source, std::string_view patch);

// Applies every patch of the diff set in order. On success text becomes the result and the
// answer is true; a failing patch throws and leaves text unchanged. A blank diff set is
// success without change.
bool ApplyDiffSet(std::string& text, std::string_view diffSet);
