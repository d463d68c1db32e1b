#include "filebase/keep_file.h"

#include <optional>
#include <variant>

#include "filebase/data_file.h"

namespace {

// Far more than ten thousand entries of the longest length take: a file
// larger than this is no keep list, and reading it whole would only cost
// memory.
constexpr std::int64_t kLargestKeepFile = std::int64_t(16) << 20;

constexpr const char* kBadKeepList = "Bad keep list";

}  // namespace

KeepList readKeepList(FileSession& session, Letters letters) {
  const ByteString name = bytesOf(kKeepListName);
  std::optional<DataFile> file = DataFile::openExisting(session, name, Purpose::read);
  if (!file) return KeepList();
  std::int64_t size = file->size();
  if (size > kLargestKeepFile) {
    throw failureOf(kBadKeepList, FileOperation::reading, name,
                    bytesOf("the file holds " + std::to_string(size) + " bytes; a keep list may hold at most " +
                            std::to_string(kLargestKeepFile >> 20) + " MiB"));
  }
  ByteString bytes = file->read(std::size_t(size));
  file->close();
  std::variant<KeepList, KeepListProblem> parsed = KeepList::parse(bytes, letters);
  if (const KeepListProblem* problem = std::get_if<KeepListProblem>(&parsed)) {
    ByteString place = name;
    append(place, " line " + std::to_string(problem->line));
    throw failureOf(kBadKeepList, FileOperation::reading, place, bytesOf(problem->reason));
  }
  return std::get<KeepList>(std::move(parsed));
}
