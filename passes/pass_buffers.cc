/*
 * Allocates the aligned block buffers and, where worthUsing() allows, the second thread, and holds
 * them until the destructor has waited for a job in hand.
 */
#include "passes/pass_buffers.h"

#include <new>

namespace {

constexpr std::size_t kBufferAlignment = 64;

}  // namespace

PassBuffers::PassBuffers()
    : blockBuffer_(newBuffer(kBlockSize)),
      secondBuffer_(newBuffer(kBlockSize)),
      aheadBuffer_(newBuffer(kAheadBufferSize)),
      secondThread_(SecondThread::worthUsing() ? std::make_unique<SecondThread>() : nullptr) {}

PassBuffers::~PassBuffers() {
  // A job still in hand may be reading a block into a buffer.
  if (secondThread_ != nullptr && secondThread_->busy()) secondThread_->wait();
}

PassBuffers::Buffer PassBuffers::newBuffer(std::size_t size) {
  return Buffer(new (std::align_val_t(kBufferAlignment)) Byte[size]);
}

// Memory from an aligned new must go back through the delete of the same alignment.
void PassBuffers::AlignedFree::operator()(Byte* bytes) const {
  ::operator delete[](bytes, std::align_val_t(kBufferAlignment));
}
