/*
 * Checks how HostPaths turns a DOS-style name into a host path, using files on disk and the drive
 * variables. One table holds names that must resolve and one holds names that must fail, while the
 * last test looks inside the RunFailure that is thrown. A resolving case makes its own directory,
 * steps into it, sets the variables and only then calls resolve, since the answer depends on all
 * three.
 */
#include "host/host_path.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "tests/test_support.h"

namespace {

using testing_support::fileExists;
using testing_support::makeTree;
using testing_support::ScopedCwd;
using testing_support::TempDir;

using testing_support::absentDriveLetter;
using testing_support::hostPath;

// QUORL_DRIVE_X set for drive `letter` (or unset, without a value) and
// QUORL_DRIVE_Y for `other`, for one case.
struct ScopedDrives {
  // With `other` left at 0 both entries name the same variable and carry the same value, so the
  // second merely repeats the first.
  ScopedDrives(char letter, const std::optional<std::string>& value, char other = 0,
               const std::optional<std::string>& otherValue = {})
      : names{std::string("QUORL_DRIVE_") + letter, std::string("QUORL_DRIVE_") + (other != 0 ? other : letter)},
        environment{{names[0].c_str(), value ? value->c_str() : nullptr},
                    {names[1].c_str(), other != 0 && otherValue ? otherValue->c_str() : value ? value->c_str() : nullptr}} {}
  // Must stay declared before `environment`: members are initialized in declaration order, and the
  // initializer of `environment` takes pointers into these strings.
  std::string names[2];
  testing_support::ScopedEnvironment environment;
};

// "@" in a case's texts stands for the case's temporary directory.
std::string expand(std::string text, const std::string& root) {
  // The search restarts at the front after each replacement, so `root` must not contain "@" itself
  // or the loop would never end. With root "/tmp/t", "@/c//" becomes "/tmp/t/c//".
  for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, root);
  return text;
}

TEST(HostPathTest, ResolvesDosNamesAgainstTheDisk) {
  struct Case {
    const char* name;
    std::vector<std::string> onDisk;
    std::string built;
    // None leaves the variable for drive C unset; a value may hold "@".
    std::optional<std::string> driveC;
    std::string expected;
  };
  // In the "bytewise smallest" row no file is spelled GAMES.FB, so the three candidates compete:
  // at the second byte "A" (65) sorts before "a" (97), and GAMES.fb wins over Games.FB and
  // games.fb.
  const Case cases[] = {
      {"exact name wins over a smaller other case", {"GAMES.FB", "games.fb"}, "games.fb", {}, "games.fb"},
      {"other case in every component", {"FILES/GAMES.FB"}, "files\\Games.fb", {}, "FILES/GAMES.FB"},
      {"two other cases: bytewise smallest", {"Games.FB", "games.fb", "GAMES.fb"}, "GAMES.FB", {}, "GAMES.fb"},
      {"missing file keeps its built name", {"FILES/"}, "files\\New.FB", {}, "FILES/New.FB"},
      {"missing directory keeps the rest as built", {}, "NOWHERE\\GAMES.FB", {}, "NOWHERE/GAMES.FB"},
      {"backslash and slash mixed, doubled", {"BBS/FILES/GAMES.FB"}, "bbs/files\\\\games.FB", {}, "BBS/FILES/GAMES.FB"},
      {"trailing blank matches a blank", {"GAMES.FB", "games .fb"}, "GAMES .FB", {}, "games .fb"},
      {"trailing blank is not dropped", {"GAMES.FB"}, "GAMES .FB", {}, "GAMES .FB"},
      {"bytes above 127 keep their case", {"\x8E" "X.FB"}, "\x84" "x.fb", {}, "\x84" "x.fb"},
      {"dot-dot stays a step up", {"FILES/", "DATA/FAREAS.DAT"}, "files\\..\\data\\fareas.dat", {},
       "FILES/../DATA/FAREAS.DAT"},
      {"absolute path", {"BBS/FAREAS.DAT"}, "@\\bbs\\fareas.dat", {}, "@/BBS/FAREAS.DAT"},
      {"mapped drive", {"c/BBS/FILES/GAMES.FB"}, "C:\\BBS\\FILES\\games.fb", "@/c", "@/c/BBS/FILES/GAMES.FB"},
      {"lower-case drive letter", {"c/BBS/GAMES.FB"}, "c:\\bbs\\games.fb", "@/c", "@/c/BBS/GAMES.FB"},
      {"drive directory with trailing slashes", {"c/BBS/GAMES.FB"}, "C:/BBS/GAMES.FB", "@/c//", "@/c/BBS/GAMES.FB"},
      {"drive without separator", {"c/FAREAS.DAT"}, "C:fareas.dat", "@/c", "@/c/FAREAS.DAT"},
      {"drive alone", {"c/"}, "C:", "@/c", "@/c"},
      {"colon after two letters is no drive", {"AB:C"}, "ab:c", {}, "AB:C"},
      {"trailing separator kept", {"FILES/"}, "files\\", {}, "FILES/"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    // Relative names such as "games.fb" are looked up from here. Declared after `dir`, it is
    // destroyed first, before the directory itself goes.
    ScopedCwd cwd(dir.path());
    // A non-empty result is the reason the tree could not be made, as on a disk that cannot hold
    // GAMES.FB beside games.fb; the case is then passed over, not failed.
    if (std::string unmade = makeTree(dir.path(), row.onDisk); !unmade.empty()) {
      std::printf("Skipped \"%s\": %s\n", row.name, unmade.c_str());
      continue;
    }
    ScopedDrives drives('C', row.driveC ? std::optional(hostPath(expand(*row.driveC, dir.path()))) : std::nullopt);
    EXPECT_EQ(HostPaths().resolve(bytesOf(expand(row.built, dir.path())), FileOperation::opening),
              hostPath(expand(row.expected, dir.path())));
  }
}

// A drive is unmapped when no variable maps it and the host has no drive of
// that letter (a POSIX host has none).
TEST(HostPathTest, RejectsNamesNoFileCanHave) {
  const char drive = absentDriveLetter();
  // Has to differ from `drive`, because the "unmapped drive" row maps this letter to show that one
  // drive's mapping does not serve another.
  const char otherDrive = drive == 'D' ? 'E' : 'D';
  struct Case {
    const char* name;
    std::string built;
    std::optional<std::string> driveValue;
    std::optional<std::string> otherDriveValue;
    const char* message;
  };
  // The NUL row gives its length, 9, because a plain literal would end at "GAMES". The long
  // component is 303 bytes, above the 255 that common file systems allow.
  const Case cases[] = {
      {"NUL", std::string("GAMES\0.FB", 9), {}, {}, "Bad file name"},
      {"star", "FILES\\*.FB", {}, {}, "Bad file name"},
      {"question mark", "GAME?.FB", {}, {}, "Bad file name"},
      {"component longer than the host allows", "FILES\\" + std::string(300, 'A') + ".FB", {}, {}, "Bad file name"},
      {"unmapped drive", std::string(1, drive) + ":\\BBS\\GAMES.FB", {}, "/tmp", "Device unavailable"},
      {"empty drive variable", std::string(1, char(toAsciiLower(Byte(drive)))) + ":\\GAMES.FB", "", {},
       "Device unavailable"},
  };
  TempDir dir;
  ScopedCwd cwd(dir.path());
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    ScopedDrives drives(drive, row.driveValue, otherDrive, row.otherDriveValue);
    EXPECT_RUN_FAILURE(HostPaths().resolve(bytesOf(row.built), FileOperation::deleting), row.message);
  }
  // Refused names must leave nothing behind, not even the FILES directory that two of them
  // mention.
  EXPECT_TRUE(testing_support::listTree(dir.path()).empty());
}

TEST(HostPathTest, FailureNamesTheBuiltName) {
  // In lower case, so that the comparison of names below would catch a drive letter that was
  // upper-cased on the way.
  const char drive = char(toAsciiLower(Byte(absentDriveLetter())));
  ScopedDrives drives(absentDriveLetter(), {});
  const std::string built = std::string(1, drive) + ":\\bbs\\fareas.dat";
  try {
    HostPaths().resolve(bytesOf(built), FileOperation::creating);
    ADD_FAILURE() << "an unmapped drive resolved";
  } catch (const RunFailure& failure) {
    EXPECT_EQ(failure.operation, "creating");
    EXPECT_EQ(failure.name, bytesOf(built));
  }
}

}  // namespace
