// The host's end of the channel "tillbrio/printer": it lists the devices that
// tickets can be printed on, tells how one of them is, prints a ticket (and, when
// asked, follows it until its outcome is known), and opens the Bluetooth settings.
//
// "list", "status" and "print" run as operations, one at a time, each on a detached worker
// thread of its own, so the UI thread never waits for a spooler, a port or a
// discovery. The worker stores its outcome in the State that it shares with the
// bridge and wakes the UI thread with kPrinterResultMessage; the bridge answers
// the waiting call from HandleWindowMessage. Every call that arrives meanwhile is
// answered "busy".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/binary_messenger.h"
#include "engine/encodable_value.h"
#include "engine/method_channel.h"
#include "host/printer/devices.h"
#include "native_window.h"

namespace host {

// WM_APP + 90, posted without parameters when an operation has ended; the
// outcome waits in the State.
inline constexpr unsigned kPrinterResultMessage = 0x805A;

// The largest ticket that "print" accepts, in bytes.
inline constexpr size_t kMaxTicketBytes = 65536;

class PrinterBridge {
 public:
  // Shared by the bridge and the worker of a running operation; freed by
  // whichever lets it go last, so a worker that outlives the bridge still has
  // somewhere to put its outcome.
  struct State {
    explicit State(NativeWindow target) : window(target) {}

    // Written before any worker exists, only read afterwards.
    const NativeWindow window;
    // False once the bridge is gone; a worker wakes the UI thread only while true.
    std::atomic<bool> active{true};
    // Guards |value| and |message|.
    std::mutex mutex;
    // Success value of the last finished operation.
    engine::EncodableValue value;
    // Failure text of the last finished operation; empty after a success.
    std::string message;
  };

  // A job returns the success value of its operation, or throws an exception
  // whose text is the failure message (PrinterError for every expected failure).
  // It runs on the worker thread and owns copies of everything it reads.
  using Job = std::function<engine::EncodableValue()>;

  // UI thread. Installs the handler of "tillbrio/printer" on |messenger|, which
  // must outlive the bridge. |window| receives kPrinterResultMessage and owns
  // the settings page; it must outlive the bridge.
  PrinterBridge(engine::BinaryMessenger& messenger, NativeWindow window);
  // UI thread. A running operation is not waited for: its call is never answered
  // and its worker wakes nobody.
  ~PrinterBridge();

  PrinterBridge(const PrinterBridge&) = delete;
  PrinterBridge& operator=(const PrinterBridge&) = delete;

  // UI thread. The channel's method-call handler.
  void HandleMethodCall(const engine::MethodCall& call, std::unique_ptr<engine::MethodReply> reply);

  // UI thread. The host window offers every message here first. Returns true,
  // having answered the waiting call if there is one, for kPrinterResultMessage;
  // false for every other message.
  bool HandleWindowMessage(unsigned message);

  // Lets tests watch when the State is freed.
  std::weak_ptr<State> state_for_testing() const { return state_; }

 private:
  // UI thread. Makes the bridge busy with |reply| and starts |job| on a new
  // detached thread.
  void StartOperation(Job job, std::unique_ptr<engine::MethodReply> reply);
  // The body of each worker thread.
  static void RunOperation(std::shared_ptr<State> state, Job job);

  std::shared_ptr<State> state_;
  std::unique_ptr<engine::MethodChannel> channel_;
  // The reply of the call whose operation is running; non-empty means busy.
  std::unique_ptr<engine::MethodReply> pending_reply_;
};

// The job of "list": one device record ("id", "name", "transport", in that
// order) per discovered device, in discovery order.
engine::EncodableValue ListDevicesJob();

// Discovers the devices afresh and returns the one whose identifier is exactly
// |device_id|; throws PrinterError "Cette imprimante n’est plus installee sur cet
// appareil." when there is none.
DeviceEntry FindDevice(const std::string& device_id);

// The job of "print" with "confirm": true: as PrintJob, then follows the ticket
// until its outcome is known (each device bounds that wait) and returns
// {"outcome", "status", "text"} (ConfirmedPrintRecord).
class ConfirmedPrintJob {
 public:
  ConfirmedPrintJob(std::string device_id, std::vector<uint8_t> bytes)
      : device_id_(std::move(device_id)), bytes_(std::move(bytes)) {}
  engine::EncodableValue operator()() const;

 private:
  std::string device_id_;
  std::vector<uint8_t> bytes_;
};

// The job of "status": resolves the device afresh and asks it how it is.
// Returns {"status": StatusRecord, "text": StatusText}.
class StatusJob {
 public:
  explicit StatusJob(std::string device_id) : device_id_(std::move(device_id)) {}
  engine::EncodableValue operator()() const;

 private:
  std::string device_id_;
};

// The job of "print": resolves the device afresh and hands the ticket to its
// transport. Returns null.
class PrintJob {
 public:
  PrintJob(std::string device_id, std::vector<uint8_t> bytes)
      : device_id_(std::move(device_id)), bytes_(std::move(bytes)) {}
  engine::EncodableValue operator()() const;

 private:
  std::string device_id_;
  std::vector<uint8_t> bytes_;
};

}  // namespace host
