// Weak handles: how a coroutine learns, after each resume, whether the object it
// works for still exists.
#pragma once

#include <memory>

namespace app {

// Refers to an object without keeping it alive. `get` yields the object while it
// exists and nullptr once it is gone (or its factory invalidated its handles).
// Copyable; UI thread only, like the object it refers to.
template <typename T>
class WeakHandle {
 public:
  WeakHandle() = default;

  T* get() const noexcept { return alive_.expired() ? nullptr : target_; }
  explicit operator bool() const noexcept { return !alive_.expired(); }
  T* operator->() const noexcept { return get(); }

 private:
  template <typename U>
  friend class WeakFactory;
  WeakHandle(std::weak_ptr<void> alive, T* target) : alive_(std::move(alive)), target_(target) {}

  std::weak_ptr<void> alive_;
  T* target_ = nullptr;
};

// Hands out weak handles to its owner. Make it the owner's last member, so that
// it goes first and no handle reports the owner alive while it is being
// destroyed.
template <typename T>
class WeakFactory {
 public:
  explicit WeakFactory(T& owner) : owner_(owner) {}
  WeakFactory(const WeakFactory&) = delete;
  WeakFactory& operator=(const WeakFactory&) = delete;

  WeakHandle<T> GetWeakHandle() const { return WeakHandle<T>(alive_, &owner_); }
  // Makes every handle handed out so far report the owner gone.
  void InvalidateWeakHandles() { alive_ = std::make_shared<char>(); }

 private:
  T& owner_;
  std::shared_ptr<void> alive_ = std::make_shared<char>();
};

}  // namespace app
