// Coroutine tasks for the app's asynchronous routines.
//
// A `Task<T>` is the result of a coroutine that yields a T (or nothing, for
// `Task<void>`). Tasks are lazy: the body does not run until the task is awaited
// with `co_await`, started with `Start`, or handed to `Detach`, which starts it
// without waiting for it. All of it runs on the app's UI thread: the awaitables
// that really suspend (a method channel call, a delay) are resumed from a task of
// the UI task runner, and a finished task resumes its awaiting coroutine directly.
//
// Ownership. A task that someone holds is owned by that `Task` object: destroying
// the object destroys the coroutine, even while it is suspended, and a callback
// that arrives afterwards finds it gone and does nothing. A detached task owns
// itself: it frees its frame when it finishes. While it is suspended on a channel
// call or a delay, the pending callback is its only owner, so a callback that is
// released without being called (a call that the other side drops unanswered, a
// runner destroyed with the delay still queued) destroys the whole chain of
// suspended coroutines, from the detached one down to the awaitable. Such a
// coroutine simply never continues; nothing of it leaks.
//
// Exceptions: one thrown inside a task is rethrown by the `co_await` that awaits
// it. A detached task must not let one escape: it ends the process.
#pragma once

#include <concepts>
#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace app {

template <typename T = void>
class Task;

namespace detail {

// The part of every task's promise that links the chain of coroutines awaiting
// one another. UI thread only.
class PromiseBase {
 public:
  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <typename P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> finished) noexcept {
      PromiseBase& promise = finished.promise();
      if (promise.continuation_) return promise.continuation_;
      if (promise.detached_) {
        // Nobody is left to see the failure of a detached task.
        if (promise.exception_) std::terminate();
        finished.destroy();
      }
      return std::noop_coroutine();
    }
    void await_resume() const noexcept {}
  };

  std::suspend_always initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }
  void unhandled_exception() noexcept { exception_ = std::current_exception(); }

  // Destroys the chain of suspended coroutines that ends at |leaf| when its
  // outermost coroutine is detached; does nothing when someone holds it, as the
  // holder's `Task` destroys it. For pending callbacks released uncalled.
  static void DestroyChainIfDetached(PromiseBase& leaf) noexcept;

  void RethrowIfFailed() const {
    if (exception_) std::rethrow_exception(exception_);
  }

  // Read and written by Task, DetachTask and the awaitables only.
  std::coroutine_handle<> self_;
  // The coroutine that awaits this one, and its promise; empty for the outermost.
  std::coroutine_handle<> continuation_;
  PromiseBase* awaiter_ = nullptr;
  bool started_ = false;
  bool detached_ = false;
  std::exception_ptr exception_;
};

template <typename T>
class Promise : public PromiseBase {
 public:
  Task<T> get_return_object() noexcept;
  // By value, so that `co_return {...}` works too.
  void return_value(T value) { value_.emplace(std::move(value)); }
  T TakeResult() {
    RethrowIfFailed();
    return std::move(*value_);
  }

 private:
  std::optional<T> value_;
};

template <>
class Promise<void> : public PromiseBase {
 public:
  Task<void> get_return_object() noexcept;
  void return_void() const noexcept {}
  void TakeResult() const { RethrowIfFailed(); }
};

template <typename P>
concept TaskPromise = std::derived_from<P, PromiseBase>;

}  // namespace detail

// Move-only owner of one coroutine. UI thread only.
template <typename T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { Reset(); }

  // Runs the body up to its first suspension, if it has not started yet. The
  // task stays owned by this object; poll `done` and read `TakeResult`.
  void Start() {
    if (handle_ && !handle_.promise().started_) {
      handle_.promise().started_ = true;
      handle_.resume();
    }
  }
  bool valid() const noexcept { return static_cast<bool>(handle_); }
  bool done() const noexcept { return handle_ && handle_.done(); }
  // The result of a finished task; rethrows its exception. Once only.
  T TakeResult() { return handle_.promise().TakeResult(); }

  class Awaiter {
   public:
    explicit Awaiter(Handle handle) noexcept : handle_(handle) {}
    bool await_ready() const noexcept { return handle_.done(); }
    template <detail::TaskPromise P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> awaiting) noexcept {
      promise_type& promise = handle_.promise();
      promise.continuation_ = awaiting;
      promise.awaiter_ = &awaiting.promise();
      if (promise.started_) return std::noop_coroutine();
      promise.started_ = true;
      return handle_;
    }
    T await_resume() { return handle_.promise().TakeResult(); }

   private:
    Handle handle_;
  };

  // `co_await task()` or `co_await std::move(task)`: starts the task if needed
  // and resumes the awaiting coroutine with its result when it finishes.
  Awaiter operator co_await() && noexcept { return Awaiter(handle_); }

 private:
  friend class detail::Promise<T>;
  template <typename U>
  friend void DetachTask(Task<U> task) noexcept;

  explicit Task(Handle handle) noexcept : handle_(handle) {}

  void Reset() noexcept {
    if (handle_) std::exchange(handle_, {}).destroy();
  }

  Handle handle_;
};

namespace detail {

template <typename T>
Task<T> Promise<T>::get_return_object() noexcept {
  auto handle = std::coroutine_handle<Promise<T>>::from_promise(*this);
  self_ = handle;
  return Task<T>(handle);
}

inline Task<void> Promise<void>::get_return_object() noexcept {
  auto handle = std::coroutine_handle<Promise<void>>::from_promise(*this);
  self_ = handle;
  return Task<void>(handle);
}

}  // namespace detail

// Gives up ownership of |task|: it frees itself when it finishes, or when the
// callback it waits for is released uncalled. Starts it if it has not started,
// and returns at its first suspension (or at its end).
template <typename U>
void DetachTask(Task<U> task) noexcept {
  if (!task.handle_) return;
  auto handle = std::exchange(task.handle_, {});
  auto& promise = handle.promise();
  if (handle.done()) {
    handle.destroy();
    return;
  }
  promise.detached_ = true;
  if (!promise.started_) {
    promise.started_ = true;
    handle.resume();
  }
}

// Starts |task| without waiting for it (fire and forget). See `DetachTask`.
inline void Detach(Task<void> task) noexcept { DetachTask(std::move(task)); }

namespace detail {
template <typename T>
Task<void> DeliverResult(Task<T> task, std::function<void(T)> on_result) {
  on_result(co_await std::move(task));
}
}  // namespace detail

// Starts |task| without waiting for it and hands its result to |on_result| on
// the UI thread when it finishes. |on_result| is never called when the task is
// abandoned (its awaited call dropped unanswered); it is then released.
template <typename T>
void Detach(Task<T> task, std::type_identity_t<std::function<void(T)>> on_result) {
  DetachTask(detail::DeliverResult<T>(std::move(task), std::move(on_result)));
}

}  // namespace app
