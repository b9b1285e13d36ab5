// The WebView2 backend inside a test program, over the stand-in runtime
// (tests/webview2-standin) loaded in the place of Microsoft's loader. The test
// drives the runtime through the stand-in's command entry point and reads what
// the backend asked of it from the runtime's record.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/manual_task_runner.h"
#include "webview2_loader.h"

namespace webview::testing {

using Json = nlohmann::json;

inline constexpr char kSite[] = "http://127.0.0.1:8080/boutiques/demo/connexion";
inline constexpr char kUserScript[] = "window.tillbrioPrinter = {};";

class StandInTest : public ::testing::Test {
 protected:
  // The stand-in, built beside this program's folder.
  static std::wstring StandInPath() {
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring path(program);
    return path.substr(0, path.find_last_of(L"\\/")) + L"\\..\\webview2-standin\\WebView2Loader.dll";
  }

  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Kept loaded for the whole program: its window procedure runs the
    // runtime's posted events.
    module_ = LoadLibraryW(StandInPath().c_str());
    ASSERT_NE(module_, nullptr) << "the stand-in runtime is missing";
    command_ = reinterpret_cast<CommandFunction>(
        reinterpret_cast<void*>(GetProcAddress(module_, "TillbrioStandInCommand")));
    ASSERT_NE(command_, nullptr);
    loader_ = WebView2Loader::Load(StandInPath().c_str());
    ASSERT_NE(loader_, nullptr);
    platform_ = CreateWebView2Platform(ui_, loader_);
    top_ = CreateWindowExW(0, L"STATIC", L"Tillbrio", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 900, 640, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
  }

  void TearDown() override {
    view_.reset();
    if (environment_) environment_->Dispose();
    environment_.reset();
    platform_.reset();
    // Every object of the runtime is released once the backend let go.
    Pump([&] { return Live() == 0; }, std::chrono::seconds(5));
    EXPECT_EQ(Live(), 0) << "objects of the runtime still held: " << Command({{"do", "live"}})["kinds"];
    if (top_) DestroyWindow(top_);
    loader_.reset();
    CoUninitialize();
  }

  Json Command(const Json& command) {
    char* answer = nullptr;
    const HRESULT hr = command_(command.dump().c_str(), &answer);
    EXPECT_TRUE(SUCCEEDED(hr)) << command.dump();
    Json parsed = answer ? Json::parse(answer) : Json();
    CoTaskMemFree(answer);
    return parsed;
  }
  long Live() { return Command({{"do", "live"}})["live"].get<long>(); }
  Json Records() { return Command({{"do", "records"}})["records"]; }
  Json State() { return Command({{"do", "state"}})["state"]; }
  // The records whose |field| is |value| ("event": "document", "call": "Navigate").
  std::vector<Json> Recorded(const char* field, const std::string& value) {
    std::vector<Json> found;
    for (const Json& record : Records())
      if (record.value(field, "") == value) found.push_back(record);
    return found;
  }
  std::vector<Json> Documents(const std::string& url) {
    std::vector<Json> found;
    for (const Json& record : Recorded("event", "document"))
      if (record["url"] == url) found.push_back(record);
    return found;
  }

  // Runs the runtime's posted messages and the backend's tasks until |done| or
  // the time-out.
  bool Pump(const std::function<bool()>& done,
            std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      // The backend's delayed tasks follow the real clock here, as on the
      // program's message loop.
      const auto now = std::chrono::steady_clock::now();
      ui_.AdvanceTime(std::chrono::duration_cast<std::chrono::milliseconds>(now - clock_));
      clock_ = now;
      ui_.RunUntilIdle();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
  }
  void PumpFor(std::chrono::milliseconds time) {
    Pump([] { return false; }, time);
  }

  std::shared_ptr<Environment> MakeEnvironment() {
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    std::optional<std::variant<std::shared_ptr<Environment>, Failure>> made;
    platform_->CreateEnvironment(folder, [&](auto result) { made = result; });
    EXPECT_TRUE(Pump([&] { return made.has_value(); }));
    auto* environment = std::get_if<std::shared_ptr<Environment>>(&*made);
    return environment ? *environment : nullptr;
  }

  // Opens a web view on kSite with the app's environment, its events written to
  // log_, and places it in the test's top-level window as the engine would.
  void Open(WebViewEvents events = {}, bool with_environment = true) {
    if (with_environment) environment_ = MakeEnvironment();
    auto note = [this](std::string entry) { log_.push_back(std::move(entry)); };
    events.created = [note, this](std::shared_ptr<WebViewController> controller) {
      controller_ = controller;
      note("created");
    };
    events.load_started = [note](WebViewController&, const std::string& url) { note("load_started " + url); };
    events.progress_changed = [note](WebViewController&, int progress) { note("progress " + std::to_string(progress)); };
    events.load_error = [note](WebViewController&, const LoadError& error) {
      note(std::string("load_error ") + (error.main_frame ? "main" : "inner"));
    };
    events.http_error = [note](WebViewController&, const HttpError& error) {
      note("http_error " + std::to_string(error.status) + (error.main_frame ? " main" : " inner"));
    };
    events.runtime_failed = [note](WebViewController&) { note("runtime_failed"); };
    view_ = platform_->CreateWebView({"site", kSite, environment_, kUserScript}, std::move(events));
    HWND host = static_cast<HWND>(view_->NativeHandle());
    SetWindowLongPtrW(host, GWL_STYLE, (GetWindowLongPtrW(host, GWL_STYLE) & ~WS_POPUP) | WS_CHILD);
    SetParent(host, top_);
    SetWindowPos(host, nullptr, 0, 60, 880, 520, SWP_NOZORDER | SWP_SHOWWINDOW);
  }

  // The page object's nonce, as the backend gave it in its document script.
  std::string Nonce() {
    const auto added = Recorded("call", "AddScriptToExecuteOnDocumentCreated");
    if (added.empty()) return {};
    const std::string text = added.back()["text"];
    const std::string mark = "const nonce = '";
    const size_t at = text.find(mark);
    return at == std::string::npos ? std::string() : text.substr(at + mark.size(), 64);
  }
  // Document |doc| calls the app's handler |name| as the page object does, with
  // call number |id| and document key |key|.
  Json PageCall(int doc, int id, const std::string& key, const std::string& name) {
    const std::string json = "{\"id\":" + std::to_string(id) + ",\"document\":\"" + key + "\",\"nonce\":\"" +
                             Nonce() + "\",\"name\":\"" + name + "\",\"args\":[]}";
    return Command({{"do", "post"}, {"doc", doc}, {"string", json}});
  }
  // The answers that reached document |doc|.
  std::vector<Json> AnswersTo(int doc) {
    std::vector<Json> found;
    for (const Json& record : Recorded("event", "message-to-page"))
      if (record["doc"] == doc) found.push_back(Json::parse(record["json"].get<std::string>()));
    return found;
  }

  bool Logged(const std::string& entry) const { return std::find(log_.begin(), log_.end(), entry) != log_.end(); }
  size_t Count(const std::string& entry) const { return std::count(log_.begin(), log_.end(), entry); }
  // Waits until the page at |url| has loaded (a completed navigation reported).
  bool WaitLoaded(const std::string& url) {
    return Pump([&] { return !Documents(url).empty() && !log_.empty() && log_.back() == "progress 100"; });
  }

  using CommandFunction = HRESULT (*)(const char*, char**);
  HMODULE module_ = nullptr;
  CommandFunction command_ = nullptr;
  engine::ManualTaskRunner ui_;
  std::shared_ptr<WebView2Loader> loader_;
  std::unique_ptr<Platform> platform_;
  std::shared_ptr<Environment> environment_;
  std::unique_ptr<WebView> view_;
  std::shared_ptr<WebViewController> controller_;
  std::vector<std::string> log_;
  HWND top_ = nullptr;
  std::chrono::steady_clock::time_point clock_ = std::chrono::steady_clock::now();
};

}  // namespace webview::testing
