// Symbol visibility of the web view library. On Windows the library is linked
// with --export-all-symbols, like the engine, so classes need no attribute; the
// registration function is exported by name for hosts that look it up.
#pragma once

#if defined(_WIN32)
#define WEBVIEW_EXPORT
#define WEBVIEW_C_EXPORT extern "C" __declspec(dllexport)
#else
#define WEBVIEW_EXPORT __attribute__((visibility("default")))
#define WEBVIEW_C_EXPORT extern "C" __attribute__((visibility("default")))
#endif
