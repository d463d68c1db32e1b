// The process's exit statuses.
#pragma once

enum ExitStatus : int {
  // The whole area list was walked, the summary shown and the log written.
  kExitSuccess = 0,
  // config.tg or fareas.dat was missing or empty.
  kExitFatal = 1,
  // A file operation failed and ended the run.
  kExitRunFailure = 2,
};
