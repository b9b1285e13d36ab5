#include "host/printer/testing/fake_devices.h"

#include "host/printer/printer_error.h"

namespace host {

FakeDevices& FakeDevices::Get() {
  static FakeDevices devices;
  return devices;
}

void FakeDevices::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  devices_.clear();
  transport_name_ = "windows";
  next_failure_.clear();
  holding_ = false;
  sent_.clear();
  discovery_count_ = 0;
  status_ = PrinterStatus();
  confirmed_ = ConfirmedPrint();
  changed_.notify_all();
}

void FakeDevices::SetDevices(std::vector<DeviceEntry> devices) {
  std::lock_guard<std::mutex> lock(mutex_);
  devices_ = std::move(devices);
}

void FakeDevices::SetTransportName(std::string name) {
  std::lock_guard<std::mutex> lock(mutex_);
  transport_name_ = std::move(name);
}

void FakeDevices::FailNextSend(std::string message) {
  std::lock_guard<std::mutex> lock(mutex_);
  next_failure_ = std::move(message);
}

void FakeDevices::SetStatus(PrinterStatus status) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_ = std::move(status);
}

void FakeDevices::SetConfirmedPrint(ConfirmedPrint result) {
  std::lock_guard<std::mutex> lock(mutex_);
  confirmed_ = std::move(result);
}

PrinterStatus FakeDevices::Status() {
  std::unique_lock<std::mutex> lock(mutex_);
  WaitWhileHeld(lock);
  return status_;
}

ConfirmedPrint FakeDevices::Confirmed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return confirmed_;
}

void FakeDevices::HoldDevices() {
  std::lock_guard<std::mutex> lock(mutex_);
  holding_ = true;
}

void FakeDevices::ReleaseDevices() {
  std::lock_guard<std::mutex> lock(mutex_);
  holding_ = false;
  changed_.notify_all();
}

bool FakeDevices::WaitUntilHeld(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return held_ > 0; });
}

std::vector<FakeDevices::SentTicket> FakeDevices::sent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

int FakeDevices::discovery_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return discovery_count_;
}

void FakeDevices::WaitWhileHeld(std::unique_lock<std::mutex>& lock) {
  ++held_;
  changed_.notify_all();
  changed_.wait(lock, [this] { return !holding_; });
  --held_;
}

std::vector<DeviceEntry> FakeDevices::Discover() {
  std::unique_lock<std::mutex> lock(mutex_);
  WaitWhileHeld(lock);
  ++discovery_count_;
  return devices_;
}

std::string FakeDevices::TransportName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transport_name_;
}

void FakeDevices::Send(const char* transport, const std::string& device_id, const std::vector<uint8_t>& bytes,
                       bool confirmed) {
  std::unique_lock<std::mutex> lock(mutex_);
  WaitWhileHeld(lock);
  if (!next_failure_.empty()) {
    std::string message = std::move(next_failure_);
    next_failure_.clear();
    throw PrinterError(message);
  }
  sent_.push_back(SentTicket{transport, device_id, bytes, confirmed});
}

// The functions of devices.h, as this test build provides them.

std::vector<DeviceEntry> DiscoverDevices() { return FakeDevices::Get().Discover(); }

std::vector<DeviceEntry> DiscoverDevices(DeviceKind kind) {
  const char* prefix = kind == DeviceKind::kPrinter ? "printer:" : "serial:";
  std::vector<DeviceEntry> devices;
  for (DeviceEntry& device : FakeDevices::Get().Discover()) {
    if (device.id.starts_with(prefix)) devices.push_back(std::move(device));
  }
  return devices;
}

const char* DeviceTransportName() {
  // The records copy the text at once; a per-thread copy keeps the pointer valid
  // until then whatever another thread configures.
  thread_local std::string name;
  name = FakeDevices::Get().TransportName();
  return name.c_str();
}

void SendToSpooler(const std::string& device_id, const std::vector<uint8_t>& bytes) {
  FakeDevices::Get().Send("spooler", device_id, bytes);
}

void SendToSerialPort(const std::string& device_id, const std::vector<uint8_t>& bytes) {
  FakeDevices::Get().Send("serial", device_id, bytes);
}

PrinterStatus QuerySpoolerStatus(const std::string&) { return FakeDevices::Get().Status(); }

PrinterStatus QuerySerialPortStatus(const std::string&) { return FakeDevices::Get().Status(); }

ConfirmedPrint SendToSpoolerConfirmed(const std::string& device_id, const std::vector<uint8_t>& bytes) {
  FakeDevices::Get().Send("spooler", device_id, bytes, true);
  return FakeDevices::Get().Confirmed();
}

ConfirmedPrint SendToSerialPortConfirmed(const std::string& device_id, const std::vector<uint8_t>& bytes) {
  FakeDevices::Get().Send("serial", device_id, bytes, true);
  return FakeDevices::Get().Confirmed();
}

}  // namespace host
