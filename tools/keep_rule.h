// The keep list's rule written out plainly, apart from the product's tables
// and vector loops: the tests and the fuzz targets check the product's keep
// list against it.
#pragma once

#include <cstddef>
#include <vector>

#include "text/bytes.h"
#include "text/letters.h"

namespace builder {

// At each place of the cleaned `text` where the byte before, if any, is no
// ASCII letter or digit, tries every entry in order and takes the longest one
// that equals the text there but for the case of ASCII letters (and with
// cp437 of CP437's eight pairs) and is not followed by a letter or digit;
// writes it over those bytes as it is written and goes on after it.
void keepByTheRule(Byte* text, std::size_t size, const std::vector<ByteString>& entries,
                   Letters letters = Letters::ascii);

}  // namespace builder
