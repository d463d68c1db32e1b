#include "tools/keep_rule.h"

#include <algorithm>

namespace builder {

namespace {

bool isLetterOrDigit(Byte c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool sameButForCase(Byte a, Byte b) {
  auto lower = [](Byte c) { return c >= 'A' && c <= 'Z' ? Byte(c + 32) : c; };
  return lower(a) == lower(b);
}

}  // namespace

void keepByTheRule(Byte* text, std::size_t size, const std::vector<ByteString>& entries) {
  std::size_t at = 0;
  while (at < size) {
    const ByteString* best = nullptr;
    if (at == 0 || !isLetterOrDigit(text[at - 1])) {
      for (const ByteString& entry : entries) {
        std::size_t n = entry.size();
        if (n > size - at || (best != nullptr && n <= best->size())) continue;
        if (at + n < size && isLetterOrDigit(text[at + n])) continue;
        if (std::equal(entry.begin(), entry.end(), text + at, sameButForCase)) best = &entry;
      }
    }
    if (best == nullptr) {
      ++at;
      continue;
    }
    std::copy(best->begin(), best->end(), text + at);
    at += best->size();
  }
}

}  // namespace builder
