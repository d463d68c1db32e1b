// A run and its undo, over whole bases, through the built quorl: every byte
// comes back that the run changed and that nobody changed since; nothing is
// written where the journal has no business; a journal that is damaged, or
// not the run's own, changes nothing it should not.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "filebase/data_file.h"
#include "filebase/case_flips.h"
#include "filebase/undo_journal.h"
#include "tests/test_support.h"
#include "text/hash64.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

const std::string kBanner =
    "\n"
    "QUORL 0.9-(" + betaIn(pipeCharset()) + ")eta Brennick\n"
    "Orvane  13 Jul 1995  File base case tool\n"
    "\n";

struct UndoTest : ::testing::Test {
  TempDir dir;

  ProcessResult quorl(const std::vector<std::string>& arguments = {}) {
    return runProgram(builtProgram("quorl"), arguments, dir.path());
  }
  Snapshot base() { return withoutJournal(takeSnapshot(dir.path())); }
  ByteString journal() { return readWholeFile(dir.file("QUORL.UND")); }
};

// The base of one area per description, each area's .FB file one record:
// each file a journal entry of its own.
builder::FileBase oneRecordAreas(std::initializer_list<const char*> descriptions) {
  builder::FileBase base;
  base.dataPath = bytesOf("DATA/");
  base.fileListPath = bytesOf("FILES/");
  int number = 0;
  for (const char* description : descriptions) {
    std::string name = "AREA" + std::to_string(++number);
    base.areas.push_back({bytesOf(name), bytesOf(name),
                          builder::fileListRecord(bytesOf("FILE.ZIP"), bytesOf(description)), std::nullopt});
  }
  return base;
}

// Where each frame of a journal starts and what type it is, as the format
// lays them out: a 32-byte header, then type, 4-byte length, 2-byte check,
// body, 8-byte checksum.
struct Frame {
  Byte type;
  std::size_t start;
  std::size_t end;
};

std::vector<Frame> framesOf(const ByteString& journal) {
  std::vector<Frame> frames;
  for (std::size_t at = 32; at + 7 <= journal.size();) {
    std::size_t length = journal[at + 1] | journal[at + 2] << 8 | journal[at + 3] << 16 | std::size_t(journal[at + 4]) << 24;
    frames.push_back({journal[at], at, at + 7 + length + 8});
    at = frames.back().end;
  }
  return frames;
}

std::string undoLine(int putBack, int records) {
  return "Undo: " + std::to_string(putBack) + " of " + std::to_string(records) + " records put back; " +
         std::to_string(records - putBack) + " changed since and were left as they are.\n";
}

// The output with every run's date and time as "<time>".
std::string withoutTimes(const std::string& output) {
  static const std::regex time("[0-9]{2}-[0-9]{2}-[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}");
  return std::regex_replace(output, time, "<time>");
}

std::string undoingLine(int records) {
  return "Undoing the run of <time> (" + std::to_string(records) + " records changed).\n";
}

// The journal as a run killed after `size` of its bytes left it: the header
// of a journal whose first run never ended.
ByteString killedAt(const ByteString& journal, std::size_t size) {
  ByteString killed(journal.begin(), journal.begin() + std::ptrdiff_t(size));
  const Byte firstFrame[8] = {32, 0, 0, 0, 0, 0, 0, 0};
  std::copy(firstFrame, firstFrame + 8, killed.begin() + 24);
  return killed;
}

TEST_F(UndoTest, SampleBaseComesBackByteForByte) {
  std::string mainDirectory =
      builder::writeDosFileBase(dir.path(), bytesOf(builder::kSampleMainDirectory), builder::dosSampleBase());
  const std::vector<std::string> drive = {"QUORL_DRIVE_C=" + dir.path() + "/C"};
  auto quorlThere = [&](const std::vector<std::string>& arguments) {
    return runProgram(builtProgram("quorl"), arguments, mainDirectory, drive);
  };
  const Snapshot before = base();

  ProcessResult none = quorlThere({"--undo"});
  EXPECT_EQ(none.exitStatus, 0);
  EXPECT_EQ(none.output, kBanner + "Nothing to undo: no QUORL.UND here.\n");

  ASSERT_EQ(quorlThere({}).exitStatus, 0);
  ASSERT_NE(base(), before);
  ProcessResult undo = quorlThere({"--undo", "-L"});
  EXPECT_EQ(undo.exitStatus, 0) << undo.output;
  EXPECT_EQ(withoutTimes(undo.output), kBanner +
                                           "Processing : C:\\BBS\\DATA\\FAREAS.DAT\n"
                                           "     +---- : Done. 17 Records\n" +
                                           undoingLine(17) + undoLine(17, 17) +
                                           "-L ignored: an undo writes no entry to QUORL.LOG.\n");
  EXPECT_EQ(describeDifferences(base(), before), "");

  ProcessResult again = quorlThere({"--undo"});
  EXPECT_EQ(again.exitStatus, 0);
  EXPECT_EQ(again.output, kBanner + "Nothing to undo: every run kept in QUORL.UND is undone.\n");
  EXPECT_EQ(describeDifferences(base(), before), "");
}

TEST_F(UndoTest, RandomBasesComeBackWithAndWithoutAKeepList) {
  int deletedSome = 0;
  for (std::uint64_t seed = 1; seed <= 8; ++seed) {
    for (bool keep : {false, true}) {
      SCOPED_TRACE(std::to_string(seed) + (keep ? " with QUORL.KEP" : ""));
      TempDir base;
      builder::writeFileBase(base.path(), builder::randomFileBase({.seed = seed, .areas = 6}));
      if (keep) writeWholeFile(base.path() + "/QUORL.KEP", bytesOf(builder::kBenchKeepList));
      const Snapshot before = takeSnapshot(base.path());
      // An empty area file is deleted by the run, and created again by the
      // undo.
      ASSERT_EQ(runProgram(builtProgram("quorl"), {}, base.path()).exitStatus, 0);
      if (withoutJournal(takeSnapshot(base.path())).size() < before.size()) ++deletedSome;
      ProcessResult undo = runProgram(builtProgram("quorl"), {"--undo"}, base.path());
      ASSERT_EQ(undo.exitStatus, 0) << undo.output;
      EXPECT_NE(undo.output.find(" changed since and were left as they are.\n"), std::string::npos) << undo.output;
      EXPECT_NE(undo.output.find("; 0 changed since"), std::string::npos) << undo.output;
      EXPECT_EQ(describeDifferences(withoutJournal(takeSnapshot(base.path())), before), "");
    }
  }
  EXPECT_GT(deletedSome, 0);
}

// An area list that names a file more than once has the run go over it
// again, and a record may be written once a pass: the undo puts back the
// last pass's write first, so the record comes back through every one.
TEST_F(UndoTest, FileTheAreaListNamesTwiceComesBackThroughEveryPass) {
  const ByteString text = bytesOf(
      "utility support viewer term no\xe1"
      "e:rea\x87 term (c) sou\x82"
      "d-it! o'neil\x0f");
  const ByteString lead = bytesOf("\x4c\x71\x4c\x20\xf5\x53\x4f\x4f\xb6\x06\xe1\x48\x4c\x47");
  builder::FileBase base{.dataPath = bytesOf("DATA/"), .fileListPath = bytesOf("DATA/"), .areas = {}, .areaListTail = {}};
  base.areas.push_back({bytesOf("Games"), bytesOf("AREA0"), ByteString{}, std::nullopt});
  base.areas.push_back({bytesOf("Utilities"), bytesOf("AREA1"), std::nullopt, std::nullopt});
  for (int pass = 0; pass < 3; ++pass) {
    base.areas.push_back({bytesOf("Text"), bytesOf("X"), ByteString{}, builder::extDescRecord(lead, text)});
  }
  builder::writeFileBase(dir.path(), base);
  const Snapshot before = takeSnapshot(dir.path());
  ProcessResult run = runProgram(builtProgram("quorl"), {}, dir.path());
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  // The record was written on more than one pass.
  ASSERT_NE(run.output.find("Changed: 2 of "), std::string::npos) << run.output;
  ProcessResult undo = runProgram(builtProgram("quorl"), {"--undo"}, dir.path());
  ASSERT_EQ(undo.exitStatus, 0) << undo.output;
  EXPECT_NE(undo.output.find("Undo: 2 of 2 records put back; 0 changed since"), std::string::npos) << undo.output;
  EXPECT_EQ(describeDifferences(withoutJournal(takeSnapshot(dir.path())), before), "");
}

// What the BBS changed after the run stays: a record rewritten, a file cut
// short, a file put in another's place under the same name.
TEST_F(UndoTest, RecordsChangedSinceStayAsTheyAre) {
  builder::FileBase files = oneRecordAreas({"first AREA", "second AREA", "third AREA", "fourth AREA"});
  append(*files.areas[0].fileList, builder::fileListRecord(bytesOf("MORE.ZIP"), bytesOf("MORE TEXT")));
  append(*files.areas[1].fileList, builder::fileListRecord(bytesOf("MORE.ZIP"), bytesOf("MORE TEXT")));
  builder::writeFileBase(dir.path(), files);
  const Snapshot before = base();
  ASSERT_EQ(quorl().exitStatus, 0);
  Snapshot expected = before;

  // AREA1: its second record rewritten by the BBS.
  ByteString area1 = readWholeFile(dir.file("FILES/AREA1.FB"));
  ByteString upload = builder::fileListRecord(bytesOf("NEW.ZIP"), bytesOf("An Upload"));
  std::copy(upload.begin(), upload.end(), area1.begin() + 145);
  writeWholeFile(dir.file("FILES/AREA1.FB"), area1);
  std::copy(upload.begin(), upload.end(), expected["FILES/AREA1.FB"].begin() + 145);
  // AREA2: cut to its first record, which still comes back.
  ByteString area2 = readWholeFile(dir.file("FILES/AREA2.FB"));
  area2.resize(145);
  writeWholeFile(dir.file("FILES/AREA2.FB"), area2);
  expected["FILES/AREA2.FB"].resize(145);
  // AREA3: another file put in its place, with the run's very bytes (made
  // beside it first, so that it cannot get the old one's number).
  ByteString area3 = readWholeFile(dir.file("FILES/AREA3.FB"));
  writeWholeFile(dir.file("FILES/AREA3.NEW"), area3);
  fs::rename(dir.file("FILES/AREA3.NEW"), dir.file("FILES/AREA3.FB"));
  expected["FILES/AREA3.FB"] = area3;

  ProcessResult undo = quorl({"--undo"});
  EXPECT_EQ(undo.exitStatus, 0) << undo.output;
  EXPECT_NE(undo.output.find(undoLine(3, 6)), std::string::npos) << undo.output;
  EXPECT_EQ(describeDifferences(base(), expected), "");
}

// A run that changes nothing, and every preview, leave the journal of the
// run before as it was, to the modification time.
TEST_F(UndoTest, CleanRerunsAndPreviewsLeaveTheJournalAsItIs) {
  builder::writeFileBase(dir.path(), builder::randomFileBase({.seed = 3, .areas = 4}));
  ASSERT_EQ(quorl().exitStatus, 0);
  const ByteString kept = journal();
  const auto keptTime = fs::last_write_time(dir.file("QUORL.UND"));
  ASSERT_FALSE(kept.empty());
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {}, {"--dry-run"}, {"--diff"}, {"--undo", "--dry-run"}, {"--undo", "--diff"}, {"--no-undo"}}) {
    SCOPED_TRACE(arguments.empty() ? "a clean run" : arguments.back());
    ProcessResult run = quorl(arguments);
    EXPECT_EQ(run.exitStatus, 0) << run.output;
    EXPECT_EQ(journal(), kept);
    EXPECT_EQ(fs::last_write_time(dir.file("QUORL.UND")), keptTime);
  }
}

TEST_F(UndoTest, PreviewShowsWhatItWouldPutBack) {
  builder::writeFileBase(dir.path(), oneRecordAreas({"ANSI art FOR the bbs", "Already Fine"}));
  ASSERT_EQ(quorl().exitStatus, 0);
  const Snapshot after = base();
  const ByteString kept = journal();
  const std::string listing =
      "AREA1: FILES/AREA1.FB\n"
      "  record 1\n"
      "- Ansi Art For The Bbs\n"
      "+ ANSI art FOR the bbs\n";
  const std::string end = "Preview: 1 of 1 records would be put back; nothing was written.\n";
  ProcessResult diff = quorl({"--undo", "--diff", "-L"});
  EXPECT_EQ(diff.exitStatus, 0);
  EXPECT_NE(diff.output.find(listing), std::string::npos) << diff.output;
  EXPECT_TRUE(diff.output.ends_with(end + "-L ignored: a preview writes no entry to QUORL.LOG.\n")) << diff.output;
  ProcessResult preview = quorl({"--dry-run", "--undo"});
  EXPECT_EQ(preview.exitStatus, 0);
  EXPECT_EQ(preview.output.find("record 1"), std::string::npos) << preview.output;
  EXPECT_TRUE(preview.output.ends_with("Done. 1 Records\n" + end)) << preview.output;
  EXPECT_EQ(describeDifferences(base(), after), "");
  EXPECT_EQ(journal(), kept);
}

// --no-undo adds nothing to the journal and leaves it as it is: the run
// before stays undoable, and what the --no-undo run changed counts as
// changed since.
TEST_F(UndoTest, NoUndoRunLeavesTheJournalAsItIs) {
  builder::writeFileBase(dir.path(), oneRecordAreas({"one AREA", "two AREA"}));
  const Snapshot before = base();
  ASSERT_EQ(quorl().exitStatus, 0);
  const ByteString kept = journal();
  writeWholeFile(dir.file("FILES/AREA1.FB"), builder::fileListRecord(bytesOf("FILE.ZIP"), bytesOf("NEW upload")));
  ProcessResult run = quorl({"--no-undo"});
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  const Snapshot afterNoUndo = base();
  EXPECT_EQ(journal(), kept);
  ProcessResult undo = quorl({"--undo"});
  EXPECT_EQ(undo.exitStatus, 0) << undo.output;
  EXPECT_NE(undo.output.find(undoLine(1, 2)), std::string::npos) << undo.output;
  Snapshot expected = before;
  expected["FILES/AREA1.FB"] = afterNoUndo.at("FILES/AREA1.FB");
  EXPECT_EQ(describeDifferences(base(), expected), "");
}

// The whole journal is checked before the first write: one byte flipped in
// any entry changes nothing, and the failure says where.
TEST_F(UndoTest, DamagedJournalChangesNothing) {
  builder::writeFileBase(dir.path(), oneRecordAreas({"first AREA", "second AREA", "third AREA"}));
  ASSERT_EQ(quorl().exitStatus, 0);
  const ByteString kept = journal();
  std::vector<Frame> entries;
  for (const Frame& frame : framesOf(kept)) {
    if (frame.type == 'E') entries.push_back(frame);
  }
  ASSERT_EQ(entries.size(), 3u);
  const Snapshot after = base();
  for (std::size_t at = entries[1].start; at < entries[1].end; at += 7) {
    SCOPED_TRACE(at);
    ByteString damaged = kept;
    damaged[at] ^= 0x01;
    writeWholeFile(dir.file("QUORL.UND"), damaged);
    ProcessResult undo = quorl({"--undo"});
    EXPECT_EQ(undo.exitStatus, 2) << undo.output;
    const std::string line = "\nUndo journal damaged at byte " + std::to_string(entries[1].start) +
                             " (reading QUORL.UND)\n  ";
    EXPECT_NE(undo.output.find(line), std::string::npos) << undo.output;
    EXPECT_TRUE(undo.output.ends_with("; nothing was changed\n")) << undo.output;
    EXPECT_EQ(describeDifferences(base(), after), "");
    EXPECT_EQ(journal(), damaged);
  }
}

// A run killed while it wrote its last entry: the entry cut short is
// skipped, every entry before it is put back, and the undo says the run did
// not finish.
TEST_F(UndoTest, JournalCutInItsLastEntryPutsBackTheEntriesBefore) {
  builder::writeFileBase(dir.path(), oneRecordAreas({"first AREA", "second AREA", "third AREA"}));
  const Snapshot before = base();
  ASSERT_EQ(quorl().exitStatus, 0);
  const Snapshot after = base();
  const ByteString kept = journal();
  const std::vector<Frame> frames = framesOf(kept);
  ASSERT_EQ(frames.back().type, 'C');
  const Frame last = frames[frames.size() - 2];
  ASSERT_EQ(last.type, 'E');
  Snapshot expected = before;
  expected["FILES/AREA3.FB"] = after.at("FILES/AREA3.FB");
#ifdef _WIN32
  const std::size_t step = 11;  // a run under Wine takes a good part of a second
#else
  const std::size_t step = 1;
#endif
  for (std::size_t cut = last.start; cut < last.end; cut += step) {
    SCOPED_TRACE(cut);
    for (const auto& [name, bytes] : after) writeWholeFile(dir.file(name), bytes);
    writeWholeFile(dir.file("QUORL.UND"), killedAt(kept, cut));
    ProcessResult undo = quorl({"--undo"});
    ASSERT_EQ(undo.exitStatus, 0) << undo.output;
    EXPECT_TRUE(undo.output.ends_with(undoLine(2, 2) + "The run it undid did not finish.\n")) << undo.output;
    ASSERT_EQ(describeDifferences(base(), expected), "");
  }
}

// A QUORL.UND that someone else wrote, naming files outside the base's area
// files by their true identities, with hashes that match what they hold:
// the undo writes none of them.
TEST_F(UndoTest, HandMadeJournalNamingFilesOutsideTheBaseLeavesThemAlone) {
  builder::writeFileBase(dir.path(), oneRecordAreas({"first AREA"}));
  TempDir elsewhere;
  const ByteString outside = builder::fileListRecord(bytesOf("SYSTEM.DAT"), bytesOf("Precious Data"));
  writeWholeFile(elsewhere.file("OUTSIDE.FB"), outside);
  const Snapshot before = takeSnapshot(dir.path());
  {
    ScopedCwd here(dir.path());
    FileSession session;
    UndoJournal made(session, JournalUse::keep, Letters::ascii, ClockReading{});
    for (const std::string& name : {elsewhere.file("OUTSIDE.FB"), std::string("config.tg")}) {
      std::optional<DataFile> file = DataFile::openExisting(session, bytesOf(name), Purpose::read);
      ASSERT_TRUE(file);
      ByteString now = file->read(145);
      ByteString replacement = now;
      // What the entry would put back: every letter in the other case.
      for (Byte& c : replacement) c = isAsciiUpper(c) ? toAsciiLower(c) : toAsciiUpper(c);
      made.keepWrite(bytesOf(name), file->identity(), 0, 145, replacement, now);
    }
    made.markComplete(ClockReading{}, {});
    session.closeAll();
  }
  const ByteString handMade = journal();
  ProcessResult undo = quorl({"--undo"});
  EXPECT_EQ(undo.exitStatus, 0) << undo.output;
  EXPECT_NE(undo.output.find(undoLine(0, 2)), std::string::npos) << undo.output;
  EXPECT_EQ(readWholeFile(elsewhere.file("OUTSIDE.FB")), outside);
  EXPECT_NE(journal(), handMade);  // marked undone
  EXPECT_EQ(describeDifferences(withoutJournal(takeSnapshot(dir.path())), before), "");
}

// A run killed in the middle of a write leaves the record that spans the
// page where the kernel stopped copying with its new bytes up to that page
// and its old ones after it. The undo of the killed run puts that record
// back too; in a journal whose run ended, or where the record differs from
// its old bytes in more than the case of letters, such a record is one that
// changed since, and stays as it is.
TEST_F(UndoTest, RecordCutOffAtAPageByAKillIsPutBack) {
  builder::FileBase files = oneRecordAreas({});
  ByteString fileList;
  for (int r = 0; r < 40; ++r) {
    append(fileList, builder::fileListRecord(bytesOf("FILE" + std::to_string(r) + ".ZIP"),
                                             bytesOf("a description in lower case, number " + std::to_string(r))));
  }
  files.areas.push_back({bytesOf("AREA1"), bytesOf("AREA1"), fileList, std::nullopt});
  builder::writeFileBase(dir.path(), files);
  const Snapshot before = base();
  ASSERT_EQ(quorl().exitStatus, 0);
  const ByteString recased = readWholeFile(dir.file("FILES/AREA1.FB"));
  const ByteString ended = journal();
  const std::vector<Frame> frames = framesOf(ended);
  ASSERT_EQ(frames.back().type, 'C');
  // The journal as the killed run left it: without its end.
  const ByteString killed = killedAt(ended, frames.back().start);
  // Record 28 (bytes 4060 to 4204) spans the page at 4096.
  const ByteString original = before.at("FILES/AREA1.FB");
  ByteString torn = recased;
  std::copy(original.begin() + 4096, original.end(), torn.begin() + 4096);
  ASSERT_NE(torn, original);

  writeWholeFile(dir.file("FILES/AREA1.FB"), torn);
  writeWholeFile(dir.file("QUORL.UND"), killed);
  ProcessResult undo = quorl({"--undo"});
  ASSERT_EQ(undo.exitStatus, 0) << undo.output;
  EXPECT_TRUE(undo.output.ends_with(undoLine(40, 40) + "The run it undid did not finish.\n")) << undo.output;
  EXPECT_EQ(describeDifferences(base(), before), "");

  // The same record with one more byte changed, in a killed run's journal;
  // and the torn record under the journal of a run that ended.
  ByteString changedSince = torn;
  changedSince[4100] = Byte('#');
  for (const auto& [file, kept] : {std::pair{changedSince, killed}, std::pair{torn, ended}}) {
    writeWholeFile(dir.file("FILES/AREA1.FB"), file);
    writeWholeFile(dir.file("QUORL.UND"), kept);
    undo = quorl({"--undo"});
    ASSERT_EQ(undo.exitStatus, 0) << undo.output;
    EXPECT_NE(undo.output.find(undoLine(39, 40)), std::string::npos) << undo.output;
    ByteString expected = original;
    std::copy(file.begin() + 28 * 145, file.begin() + 29 * 145, expected.begin() + 28 * 145);
    EXPECT_EQ(readWholeFile(dir.file("FILES/AREA1.FB")), expected);
  }

  // What a killed undo leaves: the old bytes up to the page, the run's after
  // it; the next undo puts it back, whichever way the run ended.
  ByteString undoTorn = original;
  std::copy(recased.begin() + 4096, recased.end(), undoTorn.begin() + 4096);
  ASSERT_NE(undoTorn, original);
  for (const ByteString& kept : {killed, ended}) {
    writeWholeFile(dir.file("FILES/AREA1.FB"), undoTorn);
    writeWholeFile(dir.file("QUORL.UND"), kept);
    undo = quorl({"--undo"});
    ASSERT_EQ(undo.exitStatus, 0) << undo.output;
    EXPECT_NE(undo.output.find(undoLine(40, 40)), std::string::npos) << undo.output;
    EXPECT_EQ(readWholeFile(dir.file("FILES/AREA1.FB")), original);
  }
}

// Three runs, each with its own keep list, the BBS adding records in
// capitals between them: --undo takes them back one by one, newest first,
// and --undo=all all at once; each time the base is as it was before that
// run, with the records the BBS added since as it wrote them.
TEST_F(UndoTest, HistoryOfRunsComesBackRunByRun) {
  const char* keepLists[] = {"BBS\n", builder::kBenchKeepList.data(), nullptr};
  const builder::FileBase files = builder::randomFileBase({.seed = 21, .areas = 6, .oddShapes = false});
  for (bool all : {false, true}) {
    SCOPED_TRACE(all ? "--undo=all" : "--undo, run by run");
    TempDir here;
    builder::writeFileBase(here.path(), files);
    auto inHere = [&](const std::vector<std::string>& arguments) {
      return runProgram(builtProgram("quorl"), arguments, here.path());
    };
    auto now = [&] {
      Snapshot snapshot = withoutJournal(takeSnapshot(here.path()));
      snapshot.erase("QUORL.KEP");
      return snapshot;
    };
    // The base before each run, and the records the BBS added before it.
    std::vector<Snapshot> beforeRun;
    std::vector<std::pair<std::string, ByteString>> uploads;
    for (int run = 0; run < 3; ++run) {
      if (run > 0) {
        const std::string name = std::next(now().begin(), run)->first;
        const ByteString upload = builder::fileListRecord(
            bytesOf("NEW" + std::to_string(run) + ".ZIP"), bytesOf("A NEW UPLOAD FOR THE BBS, DAY " + std::to_string(run)));
        ByteString grown = readWholeFile(here.file(name));
        writeWholeFile(here.file(name), append(grown, upload));
        uploads.push_back({name, upload});
      }
      if (keepLists[run]) {
        writeWholeFile(here.file("QUORL.KEP"), bytesOf(keepLists[run]));
      } else {
        fs::remove(here.file("QUORL.KEP"));
      }
      beforeRun.push_back(now());
      ProcessResult made = inHere({});
      ASSERT_EQ(made.exitStatus, 0) << made.output;
      ASSERT_NE(now(), beforeRun.back());
    }
    // Before run k, with the uploads made after it as the BBS wrote them.
    auto expectedBefore = [&](std::size_t run) {
      Snapshot expected = beforeRun[run];
      for (std::size_t later = run; later < uploads.size(); ++later) append(expected[uploads[later].first], uploads[later].second);
      return expected;
    };
    if (all) {
      ProcessResult undo = inHere({"--undo=all"});
      ASSERT_EQ(undo.exitStatus, 0) << undo.output;
      const std::string output = withoutTimes(undo.output);
      EXPECT_EQ(std::count(output.begin(), output.end(), '<'), 3) << undo.output;
      EXPECT_NE(output.find(" records changed).\nUndo: "), std::string::npos) << undo.output;
      EXPECT_NE(output.find("; 0 changed since"), std::string::npos) << undo.output;
      EXPECT_EQ(describeDifferences(now(), expectedBefore(0)), "");
    } else {
      for (std::size_t run = 3; run-- > 0;) {
        SCOPED_TRACE(run);
        ProcessResult undo = inHere({"--undo"});
        ASSERT_EQ(undo.exitStatus, 0) << undo.output;
        const std::string output = withoutTimes(undo.output);
        EXPECT_EQ(std::count(output.begin(), output.end(), '<'), 1) << undo.output;
        EXPECT_NE(output.find("; 0 changed since"), std::string::npos) << undo.output;
        EXPECT_EQ(describeDifferences(now(), expectedBefore(run)), "");
      }
    }
    ProcessResult nothing = inHere({"--undo"});
    EXPECT_TRUE(nothing.output.ends_with("\nNothing to undo: every run kept in QUORL.UND is undone.\n")) << nothing.output;
    // A run after the undo drops the runs undone: its own is the one left.
    ASSERT_EQ(inHere({}).exitStatus, 0);
    ProcessResult last = inHere({"--undo=all"});
    const std::string output = withoutTimes(last.output);
    EXPECT_EQ(std::count(output.begin(), output.end(), '<'), 1) << last.output;
    EXPECT_EQ(describeDifferences(now(), expectedBefore(0)), "");
  }
}

// The journal keeps no more than the bytes of the base's area files: a base
// recased again and again, the BBS putting it back in capitals each time,
// drops its oldest runs and says so; what is kept undoes.
TEST_F(UndoTest, JournalOverTheBaseSizeDropsTheOldestRuns) {
  builder::writeFileBase(dir.path(), builder::randomFileBase({.seed = 22, .areas = 3, .oddShapes = false}));
  const Snapshot dirty = base();
  const std::regex dropped("QUORL\\.UND keeps the last ([0-9]+) runs; the ([0-9]+) oldest can no longer be undone\\.\n");
  std::smatch said;
  std::string output;  // of the last run, which `said` points into
  int runs = 0;
  for (; runs < 40; ++runs) {
    for (const auto& [name, bytes] : dirty) writeWholeFile(dir.file(name), bytes);
    ProcessResult run = quorl();
    ASSERT_EQ(run.exitStatus, 0) << run.output;
    output = run.output;
    if (std::regex_search(output, said, dropped)) break;
  }
  ASSERT_LT(runs, 40) << "no run was dropped";
  const int kept = std::stoi(said[1]);
  EXPECT_GE(kept, 2);
  EXPECT_EQ(std::stoi(said[2]), runs + 1 - kept);
  EXPECT_LE(journal().size(), 2 * [&] {
    std::size_t size = 0;
    for (const auto& [name, bytes] : dirty) size += name.ends_with(".FB") || name.ends_with(".FBE") ? bytes.size() : 0;
    return size;
  }());
  ProcessResult undo = quorl({"--undo=all"});
  ASSERT_EQ(undo.exitStatus, 0) << undo.output;
  const std::string undone = withoutTimes(undo.output);
  EXPECT_EQ(std::count(undone.begin(), undone.end(), '<'), kept) << undo.output;
  EXPECT_EQ(describeDifferences(base(), dirty), "");
}

// A QUORL.UND made by hand, frame by frame, with its checks right: every
// entry it can hold flips the case of letters, and one that would flip
// anything else is damage that changes nothing, even where an entry before
// it is sound; an entry for a piece that is no longer the file's end, or for
// a file not the base's, is left alone.
TEST_F(UndoTest, ForgedJournalsChangeNothingButLetterCase) {
  builder::FileBase files = oneRecordAreas({});
  // No letters before the length byte, which is 65: an 'A'.
  const std::string longText(65, 'x');
  ByteString fileList = builder::fileListRecord(bytesOf("12345678.123"), bytesOf(longText));
  append(fileList, builder::fileListRecord(bytesOf("FILE.ZIP"), bytesOf("Second Record")));
  append(fileList, builder::fileListRecord(bytesOf("OTHER.ZIP"), bytesOf("Third Record")));
  files.areas.push_back({bytesOf("AREA1"), bytesOf("AREA1"), fileList, std::nullopt});
  builder::writeFileBase(dir.path(), files);
  const Snapshot before = base();
  FileIdentity area, config;
  {
    ScopedCwd inBase(dir.path());
    FileSession session;
    area = DataFile::openExisting(session, bytesOf("FILES/AREA1.FB"), Purpose::read)->identity();
    config = DataFile::openExisting(session, bytesOf("config.tg"), Purpose::read)->identity();
    session.closeAll();
  }
  const std::uint64_t key = 0x5EED5EED5EEDull;
  auto put = [](ByteString& to, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) to.push_back(Byte(value >> (8 * i)));
  };
  auto frame = [&](ByteString& journal, Byte type, const ByteString& body, std::uint64_t frameKey) {
    const std::size_t start = journal.size();
    journal.push_back(type);
    put(journal, body.size(), 4);
    const std::uint64_t check = (hash64(Bytes(journal).subspan(start, 5)) ^ frameKey) & 0xFFFF;
    put(journal, check, 2);
    append(journal, body);
    put(journal, hash64(Bytes(journal).subspan(start)) ^ frameKey, 8);
  };
  // Flip sets of one byte, by its place in the record.
  auto flipOf = [](std::uint64_t letter) { return ByteString{kFlipBitmap, Byte(letter), 1, 1}; };
  const ByteString now = before.at("FILES/AREA1.FB");
  auto recordHash = [&](std::size_t record, std::size_t size) {
    return hash64(Bytes(now).subspan(record * 145, size));
  };
  struct Record {
    std::uint64_t number;
    std::size_t size;
    ByteString flips;
  };
  auto journalOf = [&](const FileIdentity& identity, const std::string& name, std::vector<Record> records) {
    ByteString journal = bytesOf("QUORLUND");
    put(journal, 2, 4);
    put(journal, 0, 4);
    put(journal, 32, 8);
    put(journal, 32, 8);  // nothing known sound: as a killed run leaves it
    ByteString run;
    put(run, key, 8);
    append(run, ByteString{0xEA, 0x07, 1, 2, 3, 4, 5, 0});
    frame(journal, 'R', run, 0);
    ByteString file;
    put(file, 145, 4);
    put(file, area.device, 8);
    put(file, area.file, 8);
    append(file, bytesOf("FILES/AREA1.FB"));
    frame(journal, 'F', file, key);
    file.clear();
    put(file, 145, 4);
    put(file, identity.device, 8);
    put(file, identity.file, 8);
    append(file, bytesOf(name));
    frame(journal, 'F', file, key);
    // The sound entry: record 2's "T" of "Third" was a "t".
    ByteString sound{0};
    append(sound, ByteString{2, 0});
    put(sound, recordHash(2, 145), 8);
    append(sound, flipOf(14));
    frame(journal, 'E', sound, key);
    ByteString forged{1};
    std::uint64_t next = 0;
    for (const Record& record : records) {
      forged.push_back(Byte(record.number - next));
      forged.push_back(Byte(record.size == 145 ? 0 : record.size));
      put(forged, recordHash(record.number, record.size), 8);
      append(forged, record.flips);
      next = record.number + 1;
    }
    frame(journal, 'E', forged, key);
    frame(journal, 'C', ByteString(23, 0), key);
    return journal;
  };
  Snapshot soundOnly = before;
  soundOnly["FILES/AREA1.FB"][2 * 145 + 14] = 't';
  struct Case {
    const char* name;
    ByteString journal;
    bool damage;
  } cases[] = {
      {"a letter of the file name", journalOf(area, "FILES/AREA1.FB", {{1, 145, flipOf(0)}}), true},
      {"the length byte", journalOf(area, "FILES/AREA1.FB", {{0, 145, flipOf(13)}}), true},
      {"a byte that is no letter", journalOf(area, "FILES/AREA1.FB", {{1, 145, flipOf(100)}}), true},
      {"a short piece in the middle of the file", journalOf(area, "FILES/AREA1.FB", {{1, 40, flipOf(15)}}), false},
      {"a file not the base's", journalOf(config, "config.tg", {{0, 145, flipOf(1)}}), false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    for (const auto& [name, bytes] : before) writeWholeFile(dir.file(name), bytes);
    writeWholeFile(dir.file("QUORL.UND"), row.journal);
    ProcessResult undo = quorl({"--undo"});
    if (row.damage) {
      EXPECT_EQ(undo.exitStatus, 2) << undo.output;
      EXPECT_NE(undo.output.find("Undo journal damaged at byte "), std::string::npos) << undo.output;
      EXPECT_NE(undo.output.find(" (reading QUORL.UND)\n  an entry that would change more than the case of letters"),
                std::string::npos)
          << undo.output;
      EXPECT_EQ(describeDifferences(base(), before), "");
    } else {
      EXPECT_EQ(undo.exitStatus, 0) << undo.output;
      EXPECT_NE(undo.output.find(undoLine(1, 2)), std::string::npos) << undo.output;
      EXPECT_EQ(describeDifferences(base(), soundOnly), "");
    }
  }
}

// A journal of an earlier QUORL holds one run in another layout: --undo and
// a run both refuse it before they change anything, and --forget-undo
// empties it.
TEST_F(UndoTest, JournalOfAnEarlierVersionIsRefusedUntilForgotten) {
  builder::writeFileBase(dir.path(), oneRecordAreas({"one AREA"}));
  const Snapshot before = base();
  ByteString earlier = bytesOf("QUORLUND");
  append(earlier, ByteString{1, 0, 0, 0, 0, 0, 0, 0});
  earlier.resize(64, 0x11);
  writeWholeFile(dir.file("QUORL.UND"), earlier);
  const std::string refusal =
      "\nUndo journal of an earlier QUORL (reading QUORL.UND)\n"
      "  undo it with the QUORL that wrote it, or empty it with quorl --forget-undo\n";
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--undo"}, {"--undo=all"}, {"--undo", "--dry-run"}, {}}) {
    SCOPED_TRACE(arguments.empty() ? "a run" : arguments.front());
    ProcessResult refused = quorl(arguments);
    EXPECT_EQ(refused.exitStatus, 2) << refused.output;
    EXPECT_TRUE(refused.output.ends_with(refusal)) << refused.output;
    EXPECT_EQ(describeDifferences(base(), before), "");
    EXPECT_EQ(journal(), earlier);
  }
  ProcessResult previewed = quorl({"--forget-undo", "--dry-run"});
  EXPECT_TRUE(previewed.output.ends_with(
      "\nPreview: emptying QUORL.UND would forget its runs; nothing was written.\n"))
      << previewed.output;
  EXPECT_EQ(journal(), earlier);
  ProcessResult forgotten = quorl({"--forget-undo"});
  EXPECT_EQ(forgotten.exitStatus, 0) << forgotten.output;
  EXPECT_TRUE(forgotten.output.ends_with("\nQUORL.UND emptied: its runs can no longer be undone.\n")) << forgotten.output;
  EXPECT_TRUE(journal().empty());
  ASSERT_EQ(quorl().exitStatus, 0);
  ASSERT_EQ(quorl({"--forget-undo"}).output, kBanner + "QUORL.UND emptied: 1 runs can no longer be undone.\n");
  EXPECT_EQ(quorl({"--undo"}).output, kBanner + "Nothing to undo: no QUORL.UND here.\n");
}

}  // namespace
