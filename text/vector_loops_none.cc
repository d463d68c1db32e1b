// The vector loops' side on a processor without AVX2 (anything but x86-64):
// none is there, so the cleaner and the keep list run their portable loops.
// The names stay, for the tests and the benchmark, which try every loop the
// processor has.
#include "text/case_cleaner.h"
#include "text/keep_list.h"

namespace case_loops {

bool cleanAvx2(const TextRun& run, bool wordStart) { return cleanPortable(run, wordStart); }
bool cleanAvx2Cp437(const TextRun& run, bool wordStart) { return cleanPortableCp437(run, wordStart); }
bool haveAvx2() { return false; }

}  // namespace case_loops

namespace keep_loops {

void applyAvx2(const KeepList& list, const TextRun& run) { applyPortable(list, run); }
bool haveAvx2() { return false; }

}  // namespace keep_loops
