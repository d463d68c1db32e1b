/*
 * Hands each call to the atomic's own wait and notify members.
 */
#include "host/host_wait.h"

namespace host_wait {

void whileEqual(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
  // Acquire pairs with the changing thread's release store.
  word.wait(value, std::memory_order_acquire);
}

void wakeAll(std::atomic<std::uint32_t>& word) { word.notify_all(); }
void wakeOne(std::atomic<std::uint32_t>& word) { word.notify_one(); }

}  // namespace host_wait
