// WebView2Loader.dll, shipped beside the program and loaded at run time, so that
// a missing loader reads as "no runtime" instead of a program that cannot start.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "WebView2.h"
#include "com_support.h"
#include "engine/task_runner.h"
#include "webview/webview.h"

namespace webview {

class WebView2Loader {
 public:
  // Loads the DLL at |path| (a bare name is looked up from the program's folder
  // first). Null when the DLL or one of its two entry points is missing.
  static std::shared_ptr<WebView2Loader> Load(const wchar_t* path);
  ~WebView2Loader();
  WebView2Loader(const WebView2Loader&) = delete;
  WebView2Loader& operator=(const WebView2Loader&) = delete;

  // The installed runtime's version, with no custom runtime folder; nullopt
  // when no runtime is installed.
  std::optional<std::string> RuntimeVersion() const;

  // Starts creating an environment; null |user_data_folder|: the default one.
  HRESULT CreateEnvironment(const wchar_t* user_data_folder,
                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) const;

 private:
  using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  using VersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
  WebView2Loader() = default;

  HMODULE module_ = nullptr;
  CreateEnvironmentFn create_environment_ = nullptr;
  VersionFn version_ = nullptr;
};

// An environment that the app asked for and hands to its web views: the
// runtime's processes for one user data folder, shared while it lives.
class WebView2Environment final : public Environment {
 public:
  WebView2Environment(std::string folder, ComPtr<ICoreWebView2Environment> environment)
      : folder_(std::move(folder)), environment_(std::move(environment)) {}
  const std::string& user_data_folder() const override { return folder_; }
  void Dispose() override { environment_ = {}; }
  ICoreWebView2Environment* get() const { return environment_.get(); }

 private:
  std::string folder_;
  ComPtr<ICoreWebView2Environment> environment_;
};

// The WebView2 platform over |loader|; a null loader means no runtime.
std::unique_ptr<Platform> CreateWebView2Platform(engine::TaskRunner& ui, std::shared_ptr<WebView2Loader> loader);

}  // namespace webview
