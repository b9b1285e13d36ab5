// The parts of UI Automation that the mingw-w64 headers of this build lack or
// that only compile as C (its uiautomationcoreapi.h), declared from Microsoft's
// UI Automation reference: the Invoke and Value control pattern interfaces, the
// control type, event and error identifiers, and the provider functions. The
// provider functions come from uiautomationcore.dll at run time (see
// UiaLibrary): this toolchain ships no import library for it, and a Windows
// without UI Automation must still run the program.
#pragma once

#include <windows.h>

#include <oleauto.h>
#include <uiautomationclient.h>
#include <uiautomationcore.h>

namespace engine::win32::uia {

// WM_GETOBJECT's object identifier for UI Automation, and the first part of
// a fragment's runtime identifier.
inline constexpr long kRootObjectId = -25;
inline constexpr int kAppendRuntimeId = 3;

// Errors a provider returns for an element that is gone or disabled.
inline constexpr HRESULT kElementNotAvailable = static_cast<HRESULT>(0x80040201);
inline constexpr HRESULT kElementNotEnabled = static_cast<HRESULT>(0x80040200);

// Control types.
inline constexpr long kButton = 50000;
inline constexpr long kEdit = 50004;
inline constexpr long kImage = 50006;
inline constexpr long kProgressBar = 50012;
inline constexpr long kText = 50020;
inline constexpr long kToolBar = 50021;
inline constexpr long kGroup = 50026;
inline constexpr long kPane = 50033;

// Events.
inline constexpr int kStructureChangedEvent = 20002;
inline constexpr int kFocusChangedEvent = 20005;
inline constexpr int kLiveRegionChangedEvent = 20024;

// LiveSetting values.
inline constexpr long kLiveOff = 0;
inline constexpr long kLivePolite = 1;
inline constexpr long kLiveAssertive = 2;

// StructureChangeType: the children of an element changed in bulk.
inline constexpr int kChildrenInvalidated = 2;

// NotificationKind / NotificationProcessing of UiaRaiseNotificationEvent
// (Windows 10 1709 and later).
inline constexpr int kNotificationOther = 4;
inline constexpr int kProcessingImportantAll = 0;
inline constexpr int kProcessingAll = 2;

// IInvokeProvider, {54fcb24b-e18e-47a2-b4d3-eccbe77599a2}.
inline constexpr GUID kIidInvokeProvider = {0x54fcb24b, 0xe18e, 0x47a2, {0xb4, 0xd3, 0xec, 0xcb, 0xe7, 0x75, 0x99, 0xa2}};
struct IInvokeProvider : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke() = 0;
};

// IValueProvider, {c7935180-6fb3-4201-b174-7df73adbf64a}.
inline constexpr GUID kIidValueProvider = {0xc7935180, 0x6fb3, 0x4201, {0xb1, 0x74, 0x7d, 0xf7, 0x3a, 0xdb, 0xf6, 0x4a}};
struct IValueProvider : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetValue(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Value(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* read_only) = 0;
};

// The provider side of uiautomationcore.dll, looked up once. Every entry may
// be null (Wine has no notification event; an old Windows may lack more).
struct UiaLibrary {
  LRESULT(WINAPI* return_raw_element_provider)(HWND, WPARAM, LPARAM, IRawElementProviderSimple*) = nullptr;
  HRESULT(WINAPI* host_provider_from_hwnd)(HWND, IRawElementProviderSimple**) = nullptr;
  HRESULT(WINAPI* raise_automation_event)(IRawElementProviderSimple*, int event) = nullptr;
  HRESULT(WINAPI* raise_structure_changed_event)(IRawElementProviderSimple*, int change, int* runtime_id,
                                                 int runtime_id_length) = nullptr;
  BOOL(WINAPI* clients_are_listening)() = nullptr;
  HRESULT(WINAPI* raise_notification_event)(IRawElementProviderSimple*, int kind, int processing, BSTR display,
                                            BSTR activity) = nullptr;

  // Loaded on first use and kept until the process ends.
  static const UiaLibrary& Get();
};

}  // namespace engine::win32::uia
