/*
 * Turns channel calls into jobs and the outcome of each job into a reply. HandleMethodCall checks
 * the arguments and passes a job to StartOperation, which parks the reply in pending_reply_.
 * RunOperation runs the job on a worker and stores what it returns or throws in the shared State,
 * from which HandleWindowMessage later answers the parked reply. The worker touches the State and
 * its job but not the bridge, so pending_reply_ belongs to the UI thread alone and needs no lock.
 * The print and status jobs choose serial port or spooler by the prefix of the device's
 * identifier.
 */
#include "host/printer/printer_bridge.h"

#include <exception>
#include <optional>

#include "engine/trace_marks.h"
#include "host/printer/bridge_platform.h"
#include "host/printer/printer_error.h"

namespace host {
namespace {

constexpr char kChannelName[] = "tillbrio/printer";

// Texts for the two outcomes that no device produces: a job that failed without
// a text of its own, and a system that refused a new thread.
constexpr char kUnknownFailure[] = "L’operation imprimante a echoue.";
constexpr char kNoWorker[] = "Impossible de lancer l’operation imprimante.";

}  // namespace

PrinterBridge::PrinterBridge(engine::BinaryMessenger& messenger, NativeWindow window)
    : state_(std::make_shared<State>(window)),
      channel_(std::make_unique<engine::MethodChannel>(messenger, kChannelName)) {
  // The handler holds a bare this, which is why the destructor takes it off the channel before the
  // members go.
  channel_->SetMethodCallHandler([this](const engine::MethodCall& call, std::unique_ptr<engine::MethodReply> reply) {
    HandleMethodCall(call, std::move(reply));
  });
}

PrinterBridge::~PrinterBridge() {
  // First make sure no worker wakes a window that may soon be gone, then stop
  // taking calls, then drop the waiting one unanswered.
  state_->active.store(false);
  channel_->SetMethodCallHandler(nullptr);
  pending_reply_.reset();
  channel_.reset();
  // Drops only the bridge's share; a worker still running keeps the State alive through its own.
  state_.reset();
}

void PrinterBridge::HandleMethodCall(const engine::MethodCall& call, std::unique_ptr<engine::MethodReply> reply) {
  engine::TraceMark("host-call");
  // Tested before the method is looked at, so even "settings", which starts no operation, is
  // refused while one runs.
  if (pending_reply_) {
    reply->Error("busy", "Une operation imprimante est deja en cours.");
    return;
  }
  if (call.method == "settings") {
    if (OpenBluetoothSettings(state_->window)) {
      reply->Success();
    } else {
      reply->Error("settings", BluetoothSettingsFailureText());
    }
    return;
  }
  if (call.method == "list") {
    StartOperation(&ListDevicesJob, std::move(reply));
    return;
  }
  if (call.method == "print") {
    const auto* arguments = call.arguments.GetIf<engine::EncodableMap>();
    if (arguments == nullptr) {
      reply->Error("arguments", "Ticket invalide.");
      return;
    }
    const engine::EncodableValue* device = arguments->Find("device");
    const engine::EncodableValue* bytes = arguments->Find("bytes");
    const auto* device_text = device ? device->GetIf<std::string>() : nullptr;
    const auto* ticket = bytes ? bytes->GetIf<std::vector<uint8_t>>() : nullptr;
    // A missing entry and one of another type both arrive here as null. The size limit is
    // inclusive: 65536 bytes pass, 65537 are refused, and no worker is started for a refused
    // ticket.
    if (device_text == nullptr || ticket == nullptr || ticket->empty() || ticket->size() > kMaxTicketBytes) {
      reply->Error("arguments", "Donnees d’impression invalides.");
      return;
    }
    // Only a page that asks for it gets the confirmed print; every other
    // request is printed exactly as before, with no byte added to the ticket.
    const engine::EncodableValue* confirm = arguments->Find("confirm");
    // Null when "confirm" is absent or not a bool; both then print the plain way, as false does.
    const bool* confirmed = confirm ? confirm->GetIf<bool>() : nullptr;
    if (confirmed != nullptr && *confirmed) {
      // The job copies the text and the bytes: the pointers lead into the call's arguments, which
      // the worker cannot count on once this method has returned.
      StartOperation(ConfirmedPrintJob(*device_text, *ticket), std::move(reply));
    } else {
      StartOperation(PrintJob(*device_text, *ticket), std::move(reply));
    }
    return;
  }
  if (call.method == "status") {
    const auto* arguments = call.arguments.GetIf<engine::EncodableMap>();
    const engine::EncodableValue* device = arguments ? arguments->Find("device") : nullptr;
    const auto* device_text = device ? device->GetIf<std::string>() : nullptr;
    if (device_text == nullptr) {
      reply->Error("arguments", "Imprimante invalide.");
      return;
    }
    StartOperation(StatusJob(*device_text), std::move(reply));
    return;
  }
  reply->NotImplemented();
}

void PrinterBridge::StartOperation(Job job, std::unique_ptr<engine::MethodReply> reply) {
  // Parked before the thread is started, so that no operation runs without its reply in place.
  pending_reply_ = std::move(reply);
  bool started = StartWorkerThread(
      [state = state_, job = std::move(job)]() mutable { RunOperation(std::move(state), std::move(job)); });
  if (!started) {
    // No worker will ever report back, so the call is answered here and the
    // bridge is idle again at once.
    std::unique_ptr<engine::MethodReply> refused = std::move(pending_reply_);
    refused->Error("printer", kNoWorker);
  }
}

void PrinterBridge::RunOperation(std::shared_ptr<State> state, Job job) {
  engine::TraceMark("worker-running");
  // Tells a job that returned null, as PrintJob does, from one that threw: only the latter leaves
  // this empty.
  std::optional<engine::EncodableValue> value;
  std::string failure;
  try {
    value = job();
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
  }
  // The job's copies of the ticket go before the UI thread is woken.
  job = nullptr;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (value) {
      state->value = std::move(*value);
      state->message.clear();
    } else {
      // An empty message would read as success.
      state->message = failure.empty() ? std::string(kUnknownFailure) : std::move(failure);
    }
  }
  engine::TraceMark("worker-done");
  // Comes after the outcome is stored and the mutex released, so the UI thread finds a complete
  // result. When the bridge is gone, the outcome is freed with the State.
  if (state->active.load()) WakeUiThread(state);
}

bool PrinterBridge::HandleWindowMessage(unsigned message) {
  if (message != kPrinterResultMessage) return false;
  // With no call waiting there is nothing to answer, but the message is still ours and counts as
  // handled.
  if (!pending_reply_) return true;
  std::lock_guard<std::mutex> lock(state_->mutex);
  engine::TraceMark("host-reply");
  // Emptying pending_reply_ before answering makes the bridge idle first, so a call that follows
  // from the answer is not told "busy".
  std::unique_ptr<engine::MethodReply> reply = std::move(pending_reply_);
  // The message alone decides: after a failure, value may still hold the result of an earlier
  // success.
  if (state_->message.empty()) {
    reply->Success(state_->value);
  } else {
    reply->Error("printer", state_->message);
  }
  return true;
}

// Finding no device is a success with an empty list, not a failure.
engine::EncodableValue ListDevicesJob() {
  engine::EncodableList records;
  for (const DeviceEntry& device : DiscoverDevices()) {
    engine::EncodableMap record;
    record.AppendUnchecked("id", device.id);
    record.AppendUnchecked("name", device.name);
    record.AppendUnchecked("transport", DeviceTransportName());
    records.emplace_back(std::move(record));
  }
  return engine::EncodableValue(std::move(records));
}

// The prefix only narrows the search: "serial:" looks through serial ports, "printer:" through
// printers, anything else through all devices. The match itself is on the whole identifier.
DeviceEntry FindDevice(const std::string& device_id) {
  std::vector<DeviceEntry> devices = device_id.starts_with("serial:")    ? DiscoverDevices(DeviceKind::kSerialPort)
                                     : device_id.starts_with("printer:") ? DiscoverDevices(DeviceKind::kPrinter)
                                                                         : DiscoverDevices();
  for (DeviceEntry& device : devices) {
    // The list is local and about to go, so the entry can be moved out; a reference would not be
    // moved without asking.
    if (device.id == device_id) return std::move(device);
  }
  throw PrinterError("Cette imprimante n’est plus installee sur cet appareil.");
}

engine::EncodableValue PrintJob::operator()() const {
  // Called for its exception alone: a device that has disappeared ends the job here, before a byte
  // is sent.
  FindDevice(device_id_);
  engine::TraceMark("device-found");
  if (device_id_.starts_with("serial:")) {
    SendToSerialPort(device_id_, bytes_);
  } else {
    SendToSpooler(device_id_, bytes_);
  }
  return engine::EncodableValue();
}

engine::EncodableValue ConfirmedPrintJob::operator()() const {
  FindDevice(device_id_);
  // The outcome of the print travels in the success value; the call fails only if something here
  // throws.
  const ConfirmedPrint result = device_id_.starts_with("serial:") ? SendToSerialPortConfirmed(device_id_, bytes_)
                                                                  : SendToSpoolerConfirmed(device_id_, bytes_);
  return engine::EncodableValue(ConfirmedPrintRecord(result));
}

engine::EncodableValue StatusJob::operator()() const {
  FindDevice(device_id_);
  // Whatever lacks the "serial:" prefix goes to the spooler, the same split as in the two print
  // jobs.
  const PrinterStatus status =
      device_id_.starts_with("serial:") ? QuerySerialPortStatus(device_id_) : QuerySpoolerStatus(device_id_);
  engine::EncodableMap answer;
  answer.AppendUnchecked("status", StatusRecord(status));
  answer.AppendUnchecked("text", StatusText(status));
  return engine::EncodableValue(std::move(answer));
}

}  // namespace host
