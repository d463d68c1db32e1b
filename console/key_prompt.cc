#include "console/key_prompt.h"

#include "console/key_prompt_host.h"

void waitForKey(Console& console) {
  // The keyboard is in key mode before the prompt shows, so that no key
  // pressed in answer to it is echoed.
  key_input::enterKeyMode();
  console.endLine();
  console.writeItem("Hit any key to return to system");
  // A stream shows a row only once it is final, so there the prompt's row
  // ends before the wait; the screen left is the same either way.
  if (console.mode() == ConsoleMode::stream) console.endLine();
  console.flush();

  key_input::discardTypedKeys();
  key_input::readOneKey();
  key_input::leaveKeyMode();
  if (console.mode() == ConsoleMode::terminal) console.endLine();
  console.flush();
}
