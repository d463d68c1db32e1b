// WaitOnAddress and WakeByAddress*, which compare and wait on the word's own
// bytes: a std::atomic of 32 bits is lock-free and laid out as the bits
// themselves.
#include <windows.h>

#include "host/host_wait.h"

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

namespace host_wait {

void whileEqual(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
  volatile void* address = const_cast<std::atomic<std::uint32_t>*>(&word);
  // WaitOnAddress may also return when nothing changed.
  while (word.load(std::memory_order_acquire) == value) ::WaitOnAddress(address, &value, sizeof value, INFINITE);
}

void wakeAll(std::atomic<std::uint32_t>& word) { ::WakeByAddressAll(&word); }
void wakeOne(std::atomic<std::uint32_t>& word) { ::WakeByAddressSingle(&word); }

}  // namespace host_wait
