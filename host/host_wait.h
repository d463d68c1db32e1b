// Waiting for a 32-bit word that another thread of the run changes, as the
// passes' helper threads wait for their jobs and for their turn to read; one
// source file per system
// (host_wait_posix.cc, host_wait_win32.cc). A POSIX host waits through the
// C++ library's std::atomic wait, which is a futex on Linux. On Windows the
// library of MinGW-w64's GCC 12 loses wake-ups there and can wait for ever,
// so the Windows host waits with WaitOnAddress, the same kind of wait.
#pragma once

#include <atomic>
#include <cstdint>

namespace host_wait {

// Returns once `word` no longer holds `value`, as std::atomic::wait does:
// never for a wake-up that finds the word unchanged.
void whileEqual(const std::atomic<std::uint32_t>& word, std::uint32_t value);

// Wakes every thread, or one thread, that waits on `word`.
void wakeAll(std::atomic<std::uint32_t>& word);
void wakeOne(std::atomic<std::uint32_t>& word);

}  // namespace host_wait
