#pragma once
#include <cstdint>
#include <string_view>

// Standard Fletcher-16: sum2 * 256 + sum1, both sums mod 255. "abc" gives 19495.
uint16_t Fletcher16(std::string_view text);
