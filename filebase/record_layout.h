// Where the run finds what it reads and rewrites in the BBS's files. These
// offsets are the BBS's own, the same on every host; every part of the
// product that reads a record takes them from here.
//
// config.tg: two length-prefixed paths. fareas.dat: 411-byte area records,
// each with the area's file name as a length-prefixed string at offset 41.
// An area's .FB file list: 145-byte records whose description's length byte
// is at offset 13, the description itself from offset 14. Its .FBE extended
// descriptions: 257-byte records whose text is every byte from offset 14.
#pragma once

#include <cstddef>

namespace layout {

// config.tg: the length bytes of the data path and of the file-list path.
inline constexpr std::size_t kDataPathOffset = 2;
inline constexpr std::size_t kFileListPathOffset = 804;

// fareas.dat.
inline constexpr std::size_t kAreaRecordSize = 411;
inline constexpr std::size_t kAreaNameLengthOffset = 41;

// The bytes of an area-file record before its text: the leading bytes, and in
// a .FB record the description's length byte, the last of them.
inline constexpr std::size_t kTextOffset = 14;

// .FB records.
inline constexpr std::size_t kFileListRecordSize = 145;
inline constexpr std::size_t kDescriptionLengthOffset = kTextOffset - 1;
inline constexpr std::size_t kDescriptionRoom = kFileListRecordSize - kTextOffset;

// .FBE records.
inline constexpr std::size_t kExtDescRecordSize = 257;
inline constexpr std::size_t kExtendedTextSize = kExtDescRecordSize - kTextOffset;

}  // namespace layout
