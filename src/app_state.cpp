/*
 * Keeps the first registered state under one mutex and lets threads block until it is there.
 */
#include "app_state.h"

namespace quarn {

void AppStateSlot::set(std::shared_ptr<AppState> state) {
  {
    std::lock_guard lock(mutex_);
    if (state_ != nullptr) return;
    state_ = std::move(state);
  }
  registered_.notify_all();
}

std::shared_ptr<AppState> AppStateSlot::wait() {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping, so a state set earlier returns at once.
  registered_.wait(lock, [&] { return state_ != nullptr; });
  return state_;
}

std::shared_ptr<AppState> AppStateSlot::peek() {
  std::lock_guard lock(mutex_);
  return state_;
}

AppStateSlot& app_state_slot() {
  static AppStateSlot slot;
  return slot;
}

}  // namespace quarn
