#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Decompressed text is never allowed to grow past this, so that a small hostile stream
// cannot exhaust memory; a stream that would is treated as damaged.
constexpr std::size_t kMaxBunzipSize = std::size_t{256} << 20;  // 256 MiB

// Text that begins with "BZh9" is decompressed (empty text when that fails or the result
// would pass maxSize; tooLarge, when given, tells the second); any other text is returned as
// it is.
std::string BunzipIfCompressed(std::string_view text, std::size_t maxSize = kMaxBunzipSize,
                               bool* tooLarge = nullptr);
// A bzip2 stream with 900 k blocks ("BZh9..."). Empty text on failure.
std::string BzipCompress(std::string_view text);
