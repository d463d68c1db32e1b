/*
 * Takes the number's decimal digits as a string and rounds them in integers, so no floating-point
 * error can creep in.
 */
#include "text/count_text.h"

std::string countText(std::uint64_t recordCount) {
  std::string digits = std::to_string(recordCount);
  if (recordCount < 10000000) return " " + digits + " ";
  std::uint64_t mantissa = std::stoull(digits.substr(0, 7));
  int exponent = int(digits.size()) - 1;
  if (digits[7] >= '5') ++mantissa;
  // The round-up can carry into an eighth digit: 99999995 gives 9999999 + 1, stored as 1000000
  // with exponent 8.
  if (mantissa == 10000000) {
    mantissa = 1000000;
    ++exponent;
  }
  std::string significant = std::to_string(mantissa);
  std::string fraction = significant.substr(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  std::string text = significant.substr(0, 1);
  if (!fraction.empty()) text += "." + fraction;
  text += "E+";
  if (exponent < 10) text += "0";
  text += std::to_string(exponent);
  return " " + text + " ";
}
