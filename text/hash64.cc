/*
 * Hashes a byte string to 64 bits. Inputs of 32 bytes or more pass through four parallel
 * accumulators that are then merged into one value; shorter ones start from a constant. Both paths
 * then add the length, absorb the leftover bytes in ever smaller pieces and finish with a mix of
 * the whole value.
 */
#include "text/hash64.h"

#include <bit>
#include <cstring>

namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87u;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Fu;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9u;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63u;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5u;

// Little-endian whatever the host's order, in one load: a run hashes every
// record it changes, and a load a byte at a time made the hash the run's
// largest cost.
template <typename Word>
std::uint64_t readLittleEndian(const Byte* at) {
  Word value = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // memcpy lets `at` have any alignment.
    std::memcpy(&value, at, sizeof value);
  } else {
    // Runs from the highest address down, so at[0] ends up as the lowest byte.
    for (std::size_t i = sizeof value; i > 0; --i) value = Word(value << 8 | at[i - 1]);
  }
  return value;
}

std::uint64_t read64(const Byte* at) { return readLittleEndian<std::uint64_t>(at); }
std::uint64_t read32(const Byte* at) { return readLittleEndian<std::uint32_t>(at); }

std::uint64_t round(std::uint64_t accumulator, std::uint64_t input) {
  accumulator += input * kPrime2;
  return std::rotl(accumulator, 31) * kPrime1;
}

std::uint64_t mergeRound(std::uint64_t hash, std::uint64_t accumulator) {
  hash ^= round(0, accumulator);
  return hash * kPrime1 + kPrime4;
}

}  // namespace

std::uint64_t hash64(Bytes bytes) {
  const Byte* at = bytes.data();
  const Byte* const end = at + bytes.size();
  std::uint64_t hash;
  if (bytes.size() >= 32) {
    // The sums and products here wrap modulo 2^64, which unsigned arithmetic defines.
    std::uint64_t v1 = kPrime1 + kPrime2;
    std::uint64_t v2 = kPrime2;
    std::uint64_t v3 = 0;
    std::uint64_t v4 = 0 - kPrime1;
    for (; end - at >= 32; at += 32) {
      v1 = round(v1, read64(at));
      v2 = round(v2, read64(at + 8));
      v3 = round(v3, read64(at + 16));
      v4 = round(v4, read64(at + 24));
    }
    hash = std::rotl(v1, 1) + std::rotl(v2, 7) + std::rotl(v3, 12) + std::rotl(v4, 18);
    hash = mergeRound(hash, v1);
    hash = mergeRound(hash, v2);
    hash = mergeRound(hash, v3);
    hash = mergeRound(hash, v4);
  } else {
    hash = kPrime5;
  }
  hash += std::uint64_t(bytes.size());
  // At most 31 bytes remain here: 45 bytes leave 13 after one block, taken as 8, then 4, then 1.
  for (; end - at >= 8; at += 8) hash = std::rotl(hash ^ round(0, read64(at)), 27) * kPrime1 + kPrime4;
  if (end - at >= 4) {
    hash = std::rotl(hash ^ read32(at) * kPrime1, 23) * kPrime2 + kPrime3;
    at += 4;
  }
  for (; at < end; ++at) hash = std::rotl(hash ^ *at * kPrime5, 11) * kPrime1;
  // Products carry only upward, so the shifts bring high bits back down to the low ones.
  hash ^= hash >> 33;
  hash *= kPrime2;
  hash ^= hash >> 29;
  hash *= kPrime3;
  hash ^= hash >> 32;
  return hash;
}
