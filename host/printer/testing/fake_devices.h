// A stand-in for this platform's devices (the functions of devices.h), linked
// into the dispatch tests instead of the real discovery and transports. It is
// configured from the test's thread and called from the operation workers, so
// every method is thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/printer/devices.h"

namespace host {

class FakeDevices {
 public:
  struct SentTicket {
    std::string transport;  // "spooler" or "serial"
    std::string device_id;
    std::vector<uint8_t> bytes;
    bool confirmed = false;  // sent by a confirmed print
  };

  // The one instance that the functions of devices.h use.
  static FakeDevices& Get();

  // Back to no devices, no failures, nothing sent, nothing held.
  void Reset();
  void SetDevices(std::vector<DeviceEntry> devices);
  void SetTransportName(std::string name);
  // The next ticket sent fails with PrinterError(|message|).
  void FailNextSend(std::string message);
  // What every status query answers, and what every confirmed print ends with
  // (its ticket is recorded like any other).
  void SetStatus(PrinterStatus status);
  void SetConfirmedPrint(ConfirmedPrint result);

  // From now on every device call waits until ReleaseDevices, so a test can act
  // while an operation is surely running.
  void HoldDevices();
  void ReleaseDevices();
  // Waits until a worker is held inside a device call.
  bool WaitUntilHeld(std::chrono::milliseconds timeout);

  std::vector<SentTicket> sent() const;
  int discovery_count() const;

  // Called by the functions of devices.h.
  std::vector<DeviceEntry> Discover();
  std::string TransportName() const;
  void Send(const char* transport, const std::string& device_id, const std::vector<uint8_t>& bytes,
            bool confirmed = false);
  PrinterStatus Status();
  ConfirmedPrint Confirmed() const;

 private:
  void WaitWhileHeld(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<DeviceEntry> devices_;
  std::string transport_name_ = "windows";
  std::string next_failure_;
  bool holding_ = false;
  int held_ = 0;
  std::vector<SentTicket> sent_;
  int discovery_count_ = 0;
  PrinterStatus status_;
  ConfirmedPrint confirmed_;
};

}  // namespace host
