// The spooler transport on Linux: a raw CUPS job, where Windows makes a RAW
// spool job. The texts are the Windows ones, without the word "Windows".
#include "device_name.h"
#include "devices.h"
#include "scheduler_print_client.h"
#include "spooler_job.h"

namespace host {

void SendToSpooler(const std::string& device_id, const std::vector<uint8_t>& bytes) {
  const std::string queue = DeviceNameFrom(device_id, sizeof("printer:") - 1);
  SchedulerPrintClient client;
  SendRawJob(client, queue, bytes);
}

PrinterStatus QuerySpoolerStatus(const std::string&) { return PrinterStatus(); }

ConfirmedPrint SendToSpoolerConfirmed(const std::string& device_id, const std::vector<uint8_t>& bytes) {
  SendToSpooler(device_id, bytes);
  return ConfirmedPrint();
}

}  // namespace host
