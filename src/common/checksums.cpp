/*
 * Computes Fletcher-16 in one pass, reducing both sums at every byte.
 */
#include "common/checksums.h"

uint16_t Fletcher16(std::string_view text) {
  uint32_t sum1 = 0;
  uint32_t sum2 = 0;
  for (unsigned char c : text) {
    sum1 = (sum1 + c) % 255;
    sum2 = (sum2 + sum1) % 255;
  }
  return static_cast<uint16_t>((sum2 << 8) | sum1);
}
