// What the key prompt needs of the host's keyboard; one source file per
// system (key_prompt_posix.cc, key_prompt_win32.cc).
#pragma once

namespace key_input {

// Puts standard input into the mode in which one key press is read, unechoed
// and without waiting for Enter. Until `leaveKeyMode`, the keyboard's
// interrupt (and, on a POSIX host, SIGTERM, SIGHUP and SIGQUIT) puts the
// settings back before it ends the process as it would have.
void enterKeyMode();

// Waits a moment, then drops the keys typed before: keys typed while the run
// was working are not the answer to the prompt.
void discardTypedKeys();

// Waits for one key press; the end of the input (a hung-up terminal, a
// closed console) ends the wait too.
void readOneKey();

// Puts standard input back as `enterKeyMode` found it.
void leaveKeyMode();

}  // namespace key_input
