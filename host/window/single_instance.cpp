#include "host/window/single_instance.h"

namespace host {
namespace {

// "Local\" is the session's namespace: another user's session has its own.
constexpr wchar_t kInstanceName[] = L"Local\\Tillbrio.Instance";

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::Claim() {
  SetLastError(ERROR_SUCCESS);
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Record), kInstanceName);
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  if (!mapping) return std::unique_ptr<SingleInstance>(new SingleInstance(nullptr, nullptr, true));
  auto* record = static_cast<Record*>(MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(Record)));
  if (!record) {
    CloseHandle(mapping);
    return std::unique_ptr<SingleInstance>(new SingleInstance(nullptr, nullptr, !existed));
  }
  return std::unique_ptr<SingleInstance>(new SingleInstance(mapping, record, !existed));
}

SingleInstance::~SingleInstance() {
  if (record_) {
    // The window goes with this process: a later start must not find it.
    if (first_) InterlockedExchange64(&record_->window, 0);
    UnmapViewOfFile(record_);
  }
  if (mapping_) CloseHandle(mapping_);
}

void SingleInstance::Publish(HWND window) {
  if (!record_ || !first_) return;
  InterlockedExchange(&record_->process, static_cast<LONG>(GetCurrentProcessId()));
  InterlockedExchange64(&record_->window, reinterpret_cast<LONG64>(window));
}

void SingleInstance::Withdraw() {
  if (!record_ || !first_) return;
  InterlockedExchange(&record_->withdrawn, 1);
  InterlockedExchange64(&record_->window, 0);
}

bool SingleInstance::BringFirstForward(DWORD wait_ms) {
  if (!record_ || first_) return false;
  const ULONGLONG deadline = GetTickCount64() + wait_ms;
  for (;;) {
    // The first start is ending: there is no window to bring forward.
    if (InterlockedCompareExchange(&record_->withdrawn, 0, 0)) return false;
    HWND window = reinterpret_cast<HWND>(InterlockedCompareExchange64(&record_->window, 0, 0));
    const DWORD process = static_cast<DWORD>(InterlockedCompareExchange(&record_->process, 0, 0));
    DWORD owner = 0;
    // Only the window of the process that published it: a handle can be reused
    // by another program's window once the first start has gone.
    if (window && GetWindowThreadProcessId(window, &owner) && owner == process) {
      // This start was just launched by the user and may give the foreground
      // away; the first start may not take it by itself.
      AllowSetForegroundWindow(process);
      // Sent and answered, not posted: a window that is being torn down (its
      // engine and web view end while it still exists) would take a posted
      // request and never show, and this start would end with nothing on the
      // screen. Such a window answers 0, or is gone before it reads the request.
      const ULONGLONG now = GetTickCount64();
      const UINT timeout = static_cast<UINT>(now < deadline && deadline - now > 1000 ? deadline - now : 1000);
      DWORD_PTR answer = 0;
      return SendMessageTimeoutW(window, kBringForwardMessage, 0, 0, SMTO_NORMAL | SMTO_ABORTIFHUNG, timeout,
                                 &answer) != 0 &&
             static_cast<LRESULT>(answer) == kBroughtForward;
    }
    // A window that is gone while its process still holds the claim: that
    // process is ending too.
    if (window && !IsWindow(window)) return false;
    if (GetTickCount64() >= deadline) return false;
    Sleep(50);
  }
}

bool SingleInstance::AwaitFirstEnded(DWORD wait_ms) {
  if (!record_ || first_) return false;
  const DWORD process = static_cast<DWORD>(InterlockedCompareExchange(&record_->process, 0, 0));
  if (!process) return false;
  HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, process);
  // No such process any more: it has ended.
  if (!handle) return true;
  const bool ended = WaitForSingleObject(handle, wait_ms) == WAIT_OBJECT_0;
  CloseHandle(handle);
  return ended;
}

}  // namespace host
