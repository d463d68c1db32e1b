/*
 * Builds the base for the stop tests and works out what a stopped run leaves by mixing files from
 * before and after one uninterrupted run.
 */
#include "tests/stop_fixture.h"

namespace testing_support {

builder::FileBase fiveDirtyAreas() {
  builder::FileBase base;
  base.dataPath = bytesOf("DATA/");
  base.fileListPath = bytesOf("FILES/");
  for (int area = 1; area <= 5; ++area) {
    const std::string name = "AREA" + std::to_string(area);
    ByteString fileList;
    // Each of these texts and both descriptions below need recasing, so an area counts 5 changed
    // records: 5 + 5 + the third list's 3 make the 13 in kStoppedAtThird.
    for (const char* text : {"THE ULTIMATE game", "a TETRIS clone", "PKZIP for dos"}) {
      append(fileList, builder::fileListRecord(bytesOf("FILE.ZIP"), bytesOf(text)));
    }
    ByteString extDesc = concat(builder::extDescRecord(bytesOf("x"), bytesOf("FOR vga CARDS")),
                                builder::extDescRecord(bytesOf("x"), bytesOf("needs 4 MB of RAM")));
    base.areas.push_back({bytesOf(name), bytesOf(name), fileList, extDesc});
  }
  return base;
}

StopSnapshots stopSnapshots() {
  StopSnapshots snapshots;
  TempDir dir;
  builder::writeFileBase(dir.path(), fiveDirtyAreas());
  snapshots.original = takeSnapshot(dir.path());
  ProcessResult run = runProgram(builtProgram("quorl"), {}, dir.path());
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  snapshots.whole = withoutJournal(takeSnapshot(dir.path()));
  snapshots.stoppedAtThird = snapshots.original;
  // AREA3.FBE and areas 4 and 5 keep their original bytes, since a file list is rewritten before
  // its descriptions.
  for (const char* name : {"FILES/AREA1.FB", "FILES/AREA1.FBE", "FILES/AREA2.FB", "FILES/AREA2.FBE", kLockedFileList}) {
    snapshots.stoppedAtThird[name] = snapshots.whole.at(name);
  }
  snapshots.heldAtThird = snapshots.stoppedAtThird;
  // Without the locked list, 10 records remain changed.
  snapshots.heldAtThird[kLockedFileList] = snapshots.original.at(kLockedFileList);
  return snapshots;
}

}  // namespace testing_support
