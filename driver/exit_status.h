// The process's exit statuses.
#pragma once

enum ExitStatus : int {
  // The whole area list was walked and the summary shown (and a run's log
  // written); or the usage or the version was shown.
  kExitSuccess = 0,
  // config.tg or fareas.dat was missing or empty.
  kExitFatal = 1,
  // A file operation failed and ended the run, or standard output could not
  // be written.
  kExitRunFailure = 2,
  // The command line held an option that QUORL does not know; nothing was
  // opened. The value is the one that scripts know as a usage error.
  kExitUsage = 64,
  // Standard output's reader went away (a broken pipe) while a preview, the
  // listing, the keep list or the usage was written: the status of a
  // program that the signal for it ended, on every system.
  kExitBrokenPipe = 141,
};
