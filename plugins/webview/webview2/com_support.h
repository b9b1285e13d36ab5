// Small COM helpers for the WebView2 backend: an owning interface pointer, COM
// callbacks made from std::function, and UTF-8 / UTF-16 conversions.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace webview {

// Owns one reference to a COM interface.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(T* p) : p_(p) {  // adds a reference of its own
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() {
    if (p_) p_->Release();
  }
  // Takes over a reference that the caller already owns.
  static ComPtr Adopt(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: releases the current pointer.
  T** put() {
    *this = ComPtr();
    return &p_;
  }
  // The same object seen through another interface, or empty.
  template <typename U>
  ComPtr<U> As(const IID& iid) const {
    ComPtr<U> other;
    if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
    return other;
  }

 private:
  T* p_ = nullptr;
};

// A COM callback object of interface |I| whose Invoke runs a std::function.
template <typename I, typename... Args>
class ComCallback final : public I {
 public:
  ComCallback(const IID& iid, std::function<HRESULT(Args...)> invoke) : iid_(iid), invoke_(std::move(invoke)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return invoke_ ? invoke_(args...) : S_OK; }

 private:
  ~ComCallback() = default;
  const IID& iid_;
  std::function<HRESULT(Args...)> invoke_;
  std::atomic<ULONG> refs_{0};
};

// MakeCallback<Interface, Invoke's argument types...>(iid, callable).
template <typename I, typename... Args, typename F>
ComPtr<I> MakeCallback(const IID& iid, F&& invoke) {
  return ComPtr<I>(new ComCallback<I, Args...>(iid, std::function<HRESULT(Args...)>(std::forward<F>(invoke))));
}

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(const wchar_t* text);

// Takes a string that the runtime allocated with CoTaskMemAlloc, frees it, and
// yields it in UTF-8; nullopt-like empty for null.
std::string TakeCoTaskString(wchar_t* text);

// An HRESULT as the text that failures carry: "HRESULT 0x80004004".
std::string HresultText(HRESULT hr);

}  // namespace webview
