// One Tillbrio per Windows session: the first start claims a named object in the
// session's namespace and publishes its window there; a later start finds it,
// asks that window to come to the front and ends. Two programs on one web
// profile and one set of printer ports would fight over both.
#pragma once

#include <windows.h>

#include <memory>

namespace host {

// Sent to the first start's top-level window by a later start: the window
// restores itself if it is minimised, takes the foreground and answers
// kBroughtForward. A window that is closing answers 0.
inline constexpr UINT kBringForwardMessage = WM_APP + 91;
inline constexpr LRESULT kBroughtForward = 0x54696C6C;  // "Till"

class SingleInstance {
 public:
  // Claims this session's instance. Never fails: when the named object cannot
  // be made at all, the program runs as if it were the first.
  static std::unique_ptr<SingleInstance> Claim();
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True for the first start in the session, which keeps the claim until it ends.
  bool first() const { return first_; }

  // First start: lets later starts find |window|. UI thread.
  void Publish(HWND window);
  // First start, as soon as its window starts to go: a later start now waits for
  // this process to end and then runs as the first.
  void Withdraw();

  // Later start: waits up to |wait_ms| for the first start to publish its window
  // (it may be starting too), lets it take the foreground and asks it to come
  // forward. Returns whether the window answered that it came forward; false
  // when the first start is closing (or answered nothing in time).
  bool BringFirstForward(DWORD wait_ms);

  // Later start, when the first start's window is gone: waits up to |wait_ms|
  // for the first start's process to end. Returns whether it has.
  bool AwaitFirstEnded(DWORD wait_ms);

 private:
  // What the named object holds: the first start's window and process.
  struct Record {
    volatile LONG64 window;
    volatile LONG process;
    volatile LONG withdrawn;
  };

  SingleInstance(HANDLE mapping, Record* record, bool first) : mapping_(mapping), record_(record), first_(first) {}

  HANDLE mapping_;
  Record* record_;
  bool first_;
};

}  // namespace host
