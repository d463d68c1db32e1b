// Bytes as the file base stores them: any value 0 to 255, with an explicit
// length, never a terminator. Texts are CP437 and are never interpreted through
// the C library's locale or character classes.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

using Byte = unsigned char;
using ByteString = std::vector<Byte>;
using Bytes = std::span<const Byte>;

// The bytes of a literal or other char text, unchanged.
inline ByteString bytesOf(std::string_view text) {
  return ByteString(text.begin(), text.end());
}

// A char view of bytes, for the system calls and streams that take char.
inline std::string_view charsOf(Bytes bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline ByteString& append(ByteString& to, Bytes bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
  return to;
}

inline ByteString& append(ByteString& to, std::string_view text) {
  to.insert(to.end(), text.begin(), text.end());
  return to;
}

// Joins pieces exactly as given: nothing inserted, trimmed or recased.
inline ByteString concat(Bytes first, Bytes second, std::string_view third = {}) {
  ByteString joined(first.begin(), first.end());
  append(joined, second);
  append(joined, third);
  return joined;
}

constexpr bool isAsciiUpper(Byte c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isAsciiLower(Byte c) { return c >= 'a' && c <= 'z'; }
constexpr Byte toAsciiUpper(Byte c) { return isAsciiLower(c) ? Byte(c - 32) : c; }
constexpr Byte toAsciiLower(Byte c) { return isAsciiUpper(c) ? Byte(c + 32) : c; }
