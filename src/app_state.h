// The shell's shared state, registered once by the setup step after the data
// opened, and the slot through which the command bridge waits for it.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "backend.h"

namespace quarn {

struct AppState {
  explicit AppState(Backend backend) : backend(std::move(backend)) {}
  SharedBackend backend;
};

// One registration per process. Lock order: the slot's mutex is a leaf; nothing is
// taken while it is held.
class AppStateSlot {
 public:
  // Registers `state` and wakes every waiter. A second registration keeps the first.
  void set(std::shared_ptr<AppState> state);
  // The registered state, blocking the calling thread until there is one.
  std::shared_ptr<AppState> wait();
  // The registered state, or nullptr at once.
  std::shared_ptr<AppState> peek();

 private:
  std::mutex mutex_;
  std::condition_variable registered_;
  std::shared_ptr<AppState> state_;
};

// The process's slot.
AppStateSlot& app_state_slot();

}  // namespace quarn
