// The preview (--dry-run) and its listing (--diff), run as a sysop runs them
// before a run that cannot be undone: it must leave every byte, name and
// modification time as it was, even in a base it may only read, and tell
// exactly what the run will then change.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "tests/test_support.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// What a preview must leave as it was: every name under the root, with its
// bytes, its modification time and its mode. A directory's time changes
// when a name in it is made or removed.
struct EntryState {
  ByteString bytes;
  std::int64_t modifiedNs = 0;
  mode_t mode = 0;
  bool operator==(const EntryState&) const = default;
};
using TreeState = std::map<std::string, EntryState>;

TreeState stateOf(const std::string& root) {
  TreeState state;
  for (std::string name : listTree(root)) {
    std::string path = root + "/" + name;
    struct stat info;
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    EntryState entry;
    entry.modifiedNs = std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    entry.mode = info.st_mode;
    if (S_ISREG(info.st_mode)) entry.bytes = readWholeFile(path);
    state[name] = std::move(entry);
  }
  return state;
}

// The names whose state differs, for a readable failure; empty when none.
std::string differences(const TreeState& actual, const TreeState& expected) {
  std::string text;
  for (const auto& [name, entry] : expected) {
    auto found = actual.find(name);
    if (found == actual.end()) text += name + " is gone; ";
    else if (!(found->second == entry)) text += name + " changed; ";
  }
  for (const auto& [name, entry] : actual) {
    if (!expected.contains(name)) text += name + " is new; ";
  }
  return text;
}

// For each area file of `before`, the 1-based numbers of the records (a short
// last piece counting as one) whose bytes differ in `after`. A file that is
// gone must have been empty.
std::map<std::string, std::set<std::uint64_t>> changedRecords(const Snapshot& before, const Snapshot& after) {
  std::map<std::string, std::set<std::uint64_t>> changed;
  for (const auto& [name, bytes] : before) {
    std::size_t recordSize = name.ends_with(".FB")    ? builder::kFileListRecordSize
                             : name.ends_with(".FBE") ? builder::kExtDescRecordSize
                                                      : 0;
    if (recordSize == 0) continue;
    auto found = after.find(name);
    if (found == after.end()) {
      EXPECT_TRUE(bytes.empty()) << name;
      continue;
    }
    EXPECT_EQ(found->second.size(), bytes.size()) << name;
    for (std::size_t start = 0; start < bytes.size(); start += recordSize) {
      std::size_t size = std::min(recordSize, bytes.size() - start);
      if (!std::equal(bytes.begin() + std::ptrdiff_t(start), bytes.begin() + std::ptrdiff_t(start + size),
                      found->second.begin() + std::ptrdiff_t(start))) {
        changed[name].insert(start / recordSize + 1);
      }
    }
  }
  return changed;
}

struct PreviewCounts {
  std::uint64_t changed = 0;
  std::uint64_t records = 0;
};

// N and M of the preview's last line, which must be there.
PreviewCounts previewCounts(const std::string& output) {
  static const std::regex line("\nPreview: ([0-9]+) of ([0-9]+) records would change; nothing was written\\.\n");
  std::smatch match;
  EXPECT_TRUE(std::regex_search(output, match, line)) << output;
  if (match.empty()) return {};
  return {std::stoull(match[1]), std::stoull(match[2])};
}

// The record count of the summary.
std::uint64_t summaryCount(const std::string& output) {
  static const std::regex line(" : Done\\. ([0-9]+) Records\n");
  std::smatch match;
  EXPECT_TRUE(std::regex_search(output, match, line)) << output;
  return match.empty() ? 0 : std::stoull(match[1]);
}

// The host name, relative to the snapshot's root, of a file named in a
// header row: built names of the DOS copy stand on drive C, whose directory
// is "C", in upper case as DOS wrote them.
std::string hostNameOf(std::string built) {
  if (!built.starts_with("C:\\")) return built;
  built = "C/" + built.substr(3);
  for (char& c : built) c = c == '\\' ? '/' : char(toAsciiUpper(Byte(c)));
  return built;
}

// The records that the listing names, by file: the header rows
// "AREA: FILE" and the rows "  record N" under them. (Texts never hold two
// blanks in a row, so a text continued on the next row never reads as one.)
std::map<std::string, std::set<std::uint64_t>> listedRecords(const std::string& output) {
  static const std::regex header("^[^ +-][^:]*: (.+\\.FBE?)$");
  static const std::regex record("^  record ([0-9]+)$");
  std::map<std::string, std::set<std::uint64_t>> listed;
  std::string file;
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    std::string row = output.substr(at, end - at);
    at = end + 1;
    std::smatch match;
    if (std::regex_match(row, match, header)) {
      file = hostNameOf(match[1]);
      EXPECT_FALSE(listed.contains(file)) << "a second header for " << file;
      listed[file];
    } else if (std::regex_match(row, match, record)) {
      EXPECT_FALSE(file.empty()) << row;
      EXPECT_TRUE(listed[file].insert(std::stoull(match[1])).second) << file << " " << row << " twice";
    }
  }
  return listed;
}

struct PreviewTest : ::testing::Test {
  TempDir dir;

  ProcessResult quorl(const std::vector<std::string>& arguments, const std::string& directory,
                      const std::vector<std::string>& environment = {}, int uid = -1) {
    return runProgram(builtProgram("quorl"), arguments, directory, environment, uid);
  }
};

// On the sample and on random bases (empty files, short pieces, control
// bytes, blocks of more than one read): neither --dry-run nor --diff, even
// with -L, opens a file for writing, writes, creates or deletes anything, or
// changes a time. Their count is the count of records that the run that
// follows changes, and the listing names exactly those records.
TEST_F(PreviewTest, PreviewChangesNothingAndFindsWhatTheRunChanges) {
  struct Case {
    const char* name;
    bool sample;
    builder::RandomOptions random;
  };
  const Case cases[] = {
      {"the sample", true, {}},
      {"random 1", false, {.seed = 1, .areas = 12}},
      {"random 2", false, {.seed = 2, .areas = 30, .fileListRecords = 5, .extDescRecords = 3}},
      {"random 3", false, {.seed = 3, .areas = 20, .fileListRecords = 40, .extDescRecords = 25}},
      {"two reads a file", false, {.seed = 4, .areas = 2, .fileListRecords = 9000, .extDescRecords = 5000}},
  };
  const std::string shim = builtProgram("libquorl_fault_shim.so");
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir base;
    std::string mainDirectory = base.path();
    std::vector<std::string> environment;
    if (row.sample) {
      mainDirectory = builder::writeDosFileBase(base.path(), bytesOf(builder::kSampleMainDirectory),
                                                builder::dosSampleBase());
      environment.push_back("QUORL_DRIVE_C=" + base.file("C"));
    } else {
      builder::writeFileBase(base.path(), builder::randomFileBase(row.random));
    }
    const TreeState before = stateOf(base.path());
    const Snapshot bytesBefore = takeSnapshot(base.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a write would show in the times

    ProcessResult dryRun = quorl({"--dry-run"}, mainDirectory, environment);
    EXPECT_EQ(dryRun.exitStatus, 0) << dryRun.output;
    EXPECT_EQ(differences(stateOf(base.path()), before), "");

    // Every open that asks for writing would fail; the report counts them
    // and every write.
    TempDir reportDir;
    std::vector<std::string> watched = environment;
    for (const std::string& entry :
         {"LD_PRELOAD=" + shim, std::string("QUORL_FAULT_CALL=open"), std::string("QUORL_FAULT_WRITING_OPENS=1"),
          std::string("QUORL_FAULT_TIMES=0"), "QUORL_FAULT_REPORT=" + reportDir.file("report"),
          std::string("ASAN_OPTIONS=verify_asan_link_order=0")}) {
      watched.push_back(entry);
    }
    ProcessResult diff = quorl({"--diff", "-L"}, mainDirectory, watched);
    EXPECT_EQ(diff.exitStatus, 0) << diff.output.substr(0, 3000);
    EXPECT_EQ(charsOf(readWholeFile(reportDir.file("report"))), "fired=0 open=0 writes=0\n");
    EXPECT_EQ(differences(stateOf(base.path()), before), "");

    ProcessResult run = quorl({}, mainDirectory, environment);
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    const auto changed = changedRecords(bytesBefore, takeSnapshot(base.path()));
    std::uint64_t changedCount = 0;
    for (const auto& [name, records] : changed) changedCount += records.size();
    EXPECT_GT(changedCount, 0u);

    PreviewCounts counts = previewCounts(dryRun.output);
    EXPECT_EQ(counts.changed, changedCount);
    EXPECT_EQ(counts.records, summaryCount(run.output));
    EXPECT_EQ(summaryCount(dryRun.output), counts.records);
    PreviewCounts diffCounts = previewCounts(diff.output);
    EXPECT_EQ(diffCounts.changed, counts.changed);
    EXPECT_EQ(diffCounts.records, counts.records);
    EXPECT_TRUE(listedRecords(diff.output) == changed);
    // The preview's screen is the run's, with the preview line in place of
    // the run's own last line.
    EXPECT_EQ(dryRun.output.substr(0, dryRun.output.find("\nPreview: ") + 1),
              run.output.substr(0, run.output.find("\nChanged: ") + 1));
    EXPECT_EQ(run.output.substr(run.output.find("\nChanged: ")),
              "\nChanged: " + std::to_string(counts.changed) + " of " + std::to_string(counts.records) +
                  " records; quorl --undo puts them back.\n");
  }
}

// The sample's listing into a pipe, exactly: the banner, the area-list line,
// a header for each area file with changes, each record's number and its
// text before and after (the .FBE texts without their NUL padding), the
// summary and the preview line. The one flag that runs on from text to text
// makes the first extended text start "needs", after a description that
// ended in a letter.
TEST_F(PreviewTest, SampleListingIsExact) {
  const std::string listing =
      "Processing : C:\\BBS\\DATA\\FAREAS.DAT\n"
      "GAMES: C:\\BBS\\FILES\\GAMES.FB\n"
      "  record 1\n"
      "- STARFALL II: SIEGE OF THE OUTER MOONS - shareware\n"
      "+ Starfall Ii: Siege Of The Outer Moons - Shareware\n"
      "  record 2\n"
      "- crypt of the lich king v1.4 by GRIMWARE\n"
      "+ Crypt Of The Lich King V1.4 By Grimware\n"
      "  record 3\n"
      "- ARTILLERY DUEL v1.2 - the MOTHER of all tank games\n"
      "+ Artillery Duel V1.2 - The Mother Of All Tank Games\n"
      "  record 4\n"
      "- falling blocks for EGA/VGA, sound blaster\n"
      "+ Falling Blocks For Ega/Vga, Sound Blaster\n"
      "GAMES: C:\\BBS\\FILES\\GAMES.FBE\n"
      "  record 1\n"
      "- NEEDS A 386 WITH 4MB RAM. registered version has 3 MORE EPISODES.\n"
      "+ needs A 386 With 4mb Ram. Registered Version Has 3 More Episodes.\n"
      "  record 2\n"
      "- up to 10 players, hot-seat or MODEM, with a weapons shop.\n"
      "+ Up To 10 Players, Hot-Seat Or Modem, With A Weapons Shop.\n"
      "Comms: C:\\BBS\\FILES\\Comms.FB\n"
      "  record 1\n"
      "- BAUDTERM 3.0 comm program w/ZMODEM & scripts\n"
      "+ Baudterm 3.0 Comm Program W/Zmodem & Scripts\n"
      "  record 2\n"
      "- netmailer 2.1 - FRONT END MAILER for echomail\n"
      "+ Netmailer 2.1 - Front End Mailer For Echomail\n"
      "  record 3\n"
      "- DIALER 4.5 - don't forget to register!\n"
      "+ Dialer 4.5 - Don't Forget To Register!\n"
      "UTILS: C:\\BBS\\FILES\\UTILS.FB\n"
      "  record 1\n"
      "- SQUEEZE 2.04 - THE fast archiver, self-extracting\n"
      "+ Squeeze 2.04 - The Fast Archiver, Self-Extracting\n"
      "  record 2\n"
      "- pro-shell 5.5 COMMAND.COM replacement\n"
      "+ Pro-Shell 5.5 Command.Com Replacement\n"
      "  record 3\n"
      "- VIEW v9.0 text file browser WITH SEARCH, PRINT AND HEX MODE - by A\n"
      "+ View V9.0 Text File Browser With Search, Print And Hex Mode - By A\n"
      "UTILS: C:\\BBS\\FILES\\UTILS.FBE\n"
      "  record 1\n"
      "- ALIASES, COMMAND HISTORY AND A BETTER dir. READ SHELL.DOC\n"
      "+ aliases, Command History And A Better Dir. Read Shell.Doc\n"
      "SYSOP: C:\\BBS\\FILES\\SYSOP.FB\n"
      "  record 1\n"
      "- BBS DOOR KIT - menus, bulletins AND ANSI screens\n"
      "+ Bbs Door Kit - Menus, Bulletins And Ansi Screens\n"
      "  record 2\n"
      "- ANSI editor for BBS menus and bulletins, with mouse support\n"
      "+ Ansi Editor For Bbs Menus And Bulletins, With Mouse Support\n"
      "  record 3\n"
      "- BBS nodelist door - callers add their own board and number\n"
      "+ Bbs Nodelist Door - Callers Add Their Own Board And Number\n"
      "  record 4\n"
      "- ansi art pack and 40 screens for your BBS\n"
      "+ Ansi Art Pack And 40 Screens For Your Bbs\n";
  struct Case {
    const char* locale;
    std::string beta;
    std::string progressStart;
  };
  const Case cases[] = {
      {"C", "B", "     +---- :"},
      {"C.UTF-8", "\xC3\x9F", "     \xE2\x94\x94\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80 :"},
  };
  std::string mainDirectory =
      builder::writeDosFileBase(dir.path(), bytesOf(builder::kSampleMainDirectory), builder::dosSampleBase());
  for (const Case& row : cases) {
    SCOPED_TRACE(row.locale);
    ProcessResult diff = quorl({"--diff"}, mainDirectory, {"QUORL_DRIVE_C=" + dir.file("C"), std::string("LANG=") + row.locale});
    EXPECT_EQ(diff.exitStatus, 0);
    EXPECT_EQ(diff.output, "\nQUORL 0.9-(" + row.beta + ")eta Brennick\nOrvane  13 Jul 1995  File base case tool\n\n" +
                               listing + row.progressStart +
                               " Done. 17 Records\n"
                               "Preview: 17 of 17 records would change; nothing was written.\n");
  }
}

// Texts that hold control bytes, bytes from 128 and NULs within them: in the
// C locale each goes out as its one-column stand-in, never raw, and only the
// trailing NULs and blanks are left out.
TEST_F(PreviewTest, ListingShowsEveryByteThroughTheCharacterSet) {
  builder::FileBase base;
  builder::AreaFiles odd{bytesOf("Odd"), bytesOf("ODD\x1b[2J"), {}, {}};
  odd.fileList = builder::fileListRecord(bytesOf("A.ZIP"), bytesOf("BELL\x07 and\x9b" "1m \x82t\xe9   "));
  odd.extDesc = builder::extDescRecord(bytesOf("A.ZIP"), bytesOf(std::string_view("NUL\0IN THE middle", 17)));
  base.areas = {odd};
  builder::writeFileBase(dir.path(), base);
  ProcessResult diff = quorl({"--diff"}, dir.path());
  EXPECT_EQ(diff.exitStatus, 0);
  EXPECT_NE(diff.output.find("Processing : FAREAS.DAT\n"
                             "ODD?[2J: ODD?[2J.FB\n"
                             "  record 1\n"
                             "- BELL? andc1m etO\n"
                             "+ Bell? Andc1m etO\n"
                             "ODD?[2J: ODD?[2J.FBE\n"
                             "  record 1\n"
                             "- NUL?IN THE middle\n"
                             "+ Nul?In The Middle\n"
                             "     +---- : Done. 2 Records\n"),
            std::string::npos)
      << diff.output;
}

// A base that the user may only read, as a sysop previews the BBS's live
// base from an account of their own: the preview finds every change and
// fails on nothing. A file that may not be read at all still ends it, as
// any failure while reading does.
TEST_F(PreviewTest, BaseThatMayOnlyBeReadIsPreviewed) {
  builder::FileBase base = builder::randomFileBase({.seed = 21, .areas = 10});
  builder::writeFileBase(dir.path(), base);
  ProcessResult writable = quorl({"--dry-run"}, dir.path());
  ASSERT_EQ(writable.exitStatus, 0) << writable.output;

  for (const std::string& name : listTree(dir.path())) {
    ::chmod(dir.file(name).c_str(), name.back() == '/' ? 0555 : 0444);
  }
  ::chmod(dir.path().c_str(), 0555);
  const TreeState before = stateOf(dir.path());
  int uid = runningAsRoot() ? unprivilegedUid() : -1;
  ProcessResult preview = quorl({"--diff", "-L"}, dir.path(), {}, uid);
  EXPECT_EQ(preview.exitStatus, 0) << preview.output;
  EXPECT_EQ(previewCounts(preview.output).changed, previewCounts(writable.output).changed);
  EXPECT_GT(previewCounts(preview.output).changed, 0u);
  EXPECT_TRUE(preview.output.ends_with("-L ignored: a preview writes no entry to QUORL.LOG.\n")) << preview.output;
  EXPECT_EQ(differences(stateOf(dir.path()), before), "");

  // A run there fails at its first write, which is how the preview's count
  // is known to be no failure.
  ProcessResult run = quorl({}, dir.path(), {}, uid);
  EXPECT_EQ(run.exitStatus, 2) << run.output;

  std::string unreadable;
  for (const auto& [name, bytes] : takeSnapshot(dir.path())) {
    if (unreadable.empty() && name.ends_with(".FB") && !bytes.empty()) unreadable = name;
  }
  ASSERT_FALSE(unreadable.empty());
  ::chmod(dir.file(unreadable).c_str(), 0200);
  ProcessResult failed = quorl({"--dry-run"}, dir.path(), {}, uid);
  EXPECT_EQ(failed.exitStatus, 2) << failed.output;
  EXPECT_NE(failed.output.find("\nPath/File access error (opening " + unreadable + ")\n"), std::string::npos)
      << failed.output;
  EXPECT_EQ(failed.output.find("Preview:"), std::string::npos);
  ::chmod(dir.path().c_str(), 0755);
}

const std::string kNoLogNote = "-L ignored: a preview writes no entry to QUORL.LOG.\n";

// A read that fails ends the preview as it ends a run: the failure lines,
// exit status 2, and no preview line. Given -L, the preview still says, last,
// that it wrote no log entry.
TEST_F(PreviewTest, FailedReadEndsThePreview) {
  builder::writeFileBase(dir.path(), builder::randomFileBase({.seed = 22, .areas = 4, .oddShapes = false}));
  for (const std::vector<std::string>& words : {std::vector<std::string>{"--diff"}, {"--diff", "-L"}, {"-l", "--dry-run"}}) {
    const bool logAsked = words.size() > 1;
    SCOPED_TRACE(words.back());
    ProcessResult run = quorl(words, dir.path(),
                              {"LD_PRELOAD=" + builtProgram("libquorl_fault_shim.so"), "QUORL_FAULT_CALL=pread",
                               "QUORL_FAULT_PATH=AREA2.FBE", "QUORL_FAULT_ERRNO=5",
                               "ASAN_OPTIONS=verify_asan_link_order=0"});
    EXPECT_EQ(run.exitStatus, 2) << run.output;
    const std::size_t failure = run.output.find("(reading FILES/AREA2.FBE)\n");
    EXPECT_NE(failure, std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Preview:"), std::string::npos);
    EXPECT_EQ(run.output.find("Done."), std::string::npos);
    const std::size_t note = run.output.find(kNoLogNote);
    if (logAsked) {
      EXPECT_TRUE(run.output.ends_with(kNoLogNote)) << run.output;
      EXPECT_GT(note, failure);
    } else {
      EXPECT_EQ(note, std::string::npos) << run.output;
    }
    EXPECT_FALSE(fileExists(dir.file("QUORL.LOG")));
  }
}

// A missing or empty config.tg or area list in a preview: the run's fatal
// message and exit status, but the empty file stays; given -L, the note that
// no log entry was written comes last.
TEST_F(PreviewTest, EmptyConfigurationOrAreaListStays) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, ByteString>> files;
    std::string message;
  };
  const Case cases[] = {
      {"an empty config.tg", {{"config.tg", {}}}, "quorl !(fatal-01): config.tg missing or is zero length\n  looked for config.tg in "},
      {"an empty area list",
       {{"config.tg", builder::configFile(bytesOf("DATA/"), bytesOf(""))}, {"DATA/fareas.dat", {}}},
       "quorl !(fatal-02): fareas.dat missing or is zero length\n  looked for fareas.dat as DATA/fareas.dat ("},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir base;
    for (const auto& [name, bytes] : row.files) {
      fs::create_directories(fs::path(base.file(name)).parent_path());
      writeWholeFile(base.file(name), bytes);
    }
    const TreeState before = stateOf(base.path());
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--dry-run", "-L"}, {"--diff", "-L"}, {"--dry-run"}, {"--diff"}}) {
      SCOPED_TRACE(words.size() == 2 ? words[0] + " -L" : words[0]);
      ProcessResult preview = quorl(words, base.path());
      EXPECT_EQ(preview.exitStatus, 1);
      // The fatal line and where it looked, then the note.
      const std::size_t fatal = preview.output.find("\n\n" + row.message);
      ASSERT_NE(fatal, std::string::npos) << preview.output;
      const std::size_t after = preview.output.find('\n', fatal + row.message.size() + 2);
      EXPECT_EQ(preview.output.substr(after + 1), words.size() == 2 ? kNoLogNote : "") << preview.output;
      EXPECT_EQ(differences(stateOf(base.path()), before), "");
    }
  }
}

// Another program writes the rest of a short last record right after the
// preview has read it as a short piece (its second read of the file finds
// the end): the record is read again whole, and listed and counted once.
TEST_F(PreviewTest, RecordThatGrowsWhileReadIsListedOnce) {
  std::vector<ByteString> records = {
      builder::fileListRecord(bytesOf("ARJ241A.EXE"), bytesOf("ARCHIVER OF THE bbs")),
      builder::fileListRecord(bytesOf("DOOM.ZIP"), bytesOf("the ULTIMATE game")),
      builder::fileListRecord(bytesOf("PKZ204G.EXE"), bytesOf("pkzip 2.04G")),
      builder::fileListRecord(bytesOf("TETRIS.ZIP"), bytesOf("TETRIS clone"))};
  ByteString grown;
  for (const ByteString& record : records) append(grown, record);
  builder::FileBase base;
  base.areas = {{bytesOf("Games"), bytesOf("GAMES"), ByteString(grown.begin(), grown.begin() + 2 * 145 + 65), {}}};
  builder::writeFileBase(dir.path(), base);
  TempDir other;
  writeWholeFile(other.file("records"), Bytes(grown).subspan(2 * 145));
  ProcessResult diff = quorl({"--diff"}, dir.path(),
                             {"LD_PRELOAD=" + builtProgram("libquorl_fault_shim.so"), "QUORL_FAULT_CALL=pread",
                              "QUORL_FAULT_PATH=GAMES.FB", "QUORL_FAULT_NTH=2",
                              "QUORL_FAULT_INJECT=" + other.file("records"), "QUORL_FAULT_INJECT_AT=290",
                              "ASAN_OPTIONS=verify_asan_link_order=0"});
  EXPECT_EQ(diff.exitStatus, 0) << diff.output;
  EXPECT_EQ(readWholeFile(dir.file("GAMES.FB")), grown);  // the other program's write, and nothing else
  EXPECT_TRUE(listedRecords(diff.output) == (std::map<std::string, std::set<std::uint64_t>>{{"GAMES.FB", {1, 2, 3, 4}}}))
      << diff.output;
  EXPECT_NE(diff.output.find("  record 3\n- pkzip 2.04G\n+ Pkzip 2.04g\n"), std::string::npos) << diff.output;
  PreviewCounts counts = previewCounts(diff.output);
  EXPECT_EQ(counts.changed, 4u);
  EXPECT_EQ(counts.records, 4u);
}

// The base's lock: previews share it, so one runs beside another; a run
// holds it alone, so a preview waits for a run as a run does, and gives up
// after the same time with the same message, having changed nothing; and a
// run waits for a preview.
TEST_F(PreviewTest, PreviewSharesTheBaseLock) {
  builder::writeFileBase(dir.path(), builder::randomFileBase({.seed = 23, .areas = 3}));
  const TreeState before = stateOf(dir.path());
  int held = ::open(dir.file("config.tg").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);

  ASSERT_EQ(::flock(held, LOCK_SH), 0);  // as another preview at work holds it
  auto start = std::chrono::steady_clock::now();
  ProcessResult beside = quorl({"--diff"}, dir.path());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(beside.exitStatus, 0) << beside.output;
  EXPECT_EQ(differences(stateOf(dir.path()), before), "");

  // A run waits until the preview lets go.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::flock(held, LOCK_UN);
  });
  start = std::chrono::steady_clock::now();
  ProcessResult after = quorl({}, dir.path());
  auto waited = std::chrono::steady_clock::now() - start;
  release.join();
  EXPECT_EQ(after.exitStatus, 0) << after.output;
  EXPECT_GE(waited, std::chrono::milliseconds(1500));
  const TreeState recased = stateOf(dir.path());
  EXPECT_NE(differences(recased, before), "");

  ASSERT_EQ(::flock(held, LOCK_EX), 0);  // as a run at work holds it
  start = std::chrono::steady_clock::now();
  ProcessResult busy = quorl({"--dry-run"}, dir.path());
  waited = std::chrono::steady_clock::now() - start;
  ::close(held);
  EXPECT_EQ(busy.exitStatus, 2);
  EXPECT_TRUE(busy.output.ends_with("\n\nAnother run of QUORL is working on this base; nothing was changed.\n"))
      << busy.output;
  EXPECT_GE(waited, std::chrono::seconds(10));
  EXPECT_LT(waited, std::chrono::seconds(13));
  EXPECT_EQ(differences(stateOf(dir.path()), recased), "");
}

}  // namespace
