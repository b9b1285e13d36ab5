// An owning reference to a GObject: unref'd when the holder goes.
#pragma once

#include <glib-object.h>

#include <utility>

namespace webview {

template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference that the caller owns (a "transfer full" result).
  static GObjectPtr Adopt(T* object) {
    GObjectPtr p;
    p.object_ = object;
    return p;
  }
  // Adds a reference of its own to |object|.
  static GObjectPtr Retain(T* object) { return Adopt(object ? static_cast<T*>(g_object_ref(object)) : nullptr); }

  GObjectPtr(const GObjectPtr& other) : object_(other.object_ ? static_cast<T*>(g_object_ref(other.object_)) : nullptr) {}
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GObjectPtr() {
    if (object_) g_object_unref(object_);
  }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

}  // namespace webview
