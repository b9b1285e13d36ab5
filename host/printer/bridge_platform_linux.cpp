// Linux: the worker wakes the UI thread through an idle source on GLib's global
// default main context, which the GTK host runs on its UI thread; the settings
// open in the desktop's own Bluetooth panel.
#include <glib.h>

#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "host/printer/bridge_platform.h"

namespace host {
namespace {

using SharedState = std::shared_ptr<PrinterBridge::State>;

// The States whose workers have finished, waiting for the UI thread. They are
// handed over under a standard mutex rather than as the idle source's data, so
// that the hand-over is visible to the thread checkers, which cannot see inside
// GLib. Never freed: workers may still finish while the process exits.
struct FinishedOperations {
  std::mutex mutex;
  std::vector<SharedState> states;
};

FinishedOperations& Finished() {
  static auto* finished = new FinishedOperations;
  return *finished;
}

gboolean DeliverResults(gpointer) {
  std::vector<SharedState> states;
  {
    std::lock_guard<std::mutex> lock(Finished().mutex);
    states.swap(Finished().states);
  }
  for (const SharedState& state : states) {
    // The bridge may have gone between the worker's check and now; its window
    // is only known to exist while it is active.
    if (state->active.load()) state->window->DeliverMessage(kPrinterResultMessage);
  }
  return G_SOURCE_REMOVE;
}

// Bluetooth settings programs, tried in this order, each with fixed arguments.
// They are looked up on PATH and started directly: no shell reads anything.
struct SettingsProgram {
  const char* program;
  const char* argument;  // may be null
};
constexpr SettingsProgram kSettingsPrograms[] = {
    {"gnome-control-center", "bluetooth"},
    {"systemsettings", "kcm_bluetooth"},
    {"blueman-manager", nullptr},
};

}  // namespace

bool StartWorkerThread(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void WakeUiThread(const SharedState& state) {
  {
    std::lock_guard<std::mutex> lock(Finished().mutex);
    Finished().states.push_back(state);
  }
  // One idle source per wake-up; whichever runs first delivers every finished
  // operation, the others find nothing left.
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, &DeliverResults, nullptr, nullptr);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

bool OpenBluetoothSettings(NativeWindow) {
  for (const SettingsProgram& candidate : kSettingsPrograms) {
    gchar* path = g_find_program_in_path(candidate.program);
    if (path == nullptr) continue;
    gchar* argv[] = {path, const_cast<gchar*>(candidate.argument), nullptr};
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the child itself, so a settings
    // window that stays open leaves no zombie behind when it closes.
    gboolean started = g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr);
    g_free(path);
    if (started) return true;
  }
  return false;
}

const char* BluetoothSettingsFailureText() { return "Ouvrez les parametres Bluetooth de votre systeme."; }

}  // namespace host
