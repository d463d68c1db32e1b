// The base that the stop tests stop a run in, on every system: five areas of
// dirty records. A test holds a lock on the file list of the third, as a BBS
// holds one on the records it rewrites, and asks for the stop while the run
// waits for that lock.
#pragma once

#include <string>

#include "tests/test_support.h"

namespace testing_support {

inline constexpr const char* kLockedFileList = "FILES/AREA3.FB";
// The records of the first two areas and the third's file list.
inline constexpr const char* kStoppedAtThird = "Stopped: 13 records changed; quorl --undo puts them back.";

builder::FileBase fiveDirtyAreas();

// The base of fiveDirtyAreas as written, as a whole run leaves it, as a run
// stopped right after the locked file list leaves it, and as one that ended
// while it waited for that file's lock; the journal left out.
struct StopSnapshots {
  Snapshot original;
  Snapshot whole;
  Snapshot stoppedAtThird;
  Snapshot heldAtThird;
};
StopSnapshots stopSnapshots();

}  // namespace testing_support
