// The record count as text, as the summary and the run log both write it.
#pragma once

#include <cstdint>
#include <string>

// A blank, the number, a blank. Below 10,000,000 plain digits; from there
// seven significant digits in the form 1.234568E+07, the seventh rounded up
// when the eighth is 5 or more.
std::string countText(std::uint64_t recordCount);
