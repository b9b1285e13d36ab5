// A printer worker still running when the program leaves main (the window was
// closed during a print) goes on until the process ends, while the C++ runtime
// destroys the program's static objects. Everything such a worker uses must
// outlive that.
//
// This program makes the moment certain: its exit handler is registered before
// discovery and the transports are first used, so it runs after the
// destructors of every static object they made. Only then does it let a worker
// run a discovery and both transports, and it checks what the worker found.
// Freed memory is filled first, so that an object used after its destructor
// shows. Exit code 0 when the worker found what it found before the exit.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/printer/printer_error.h"
#include "host/printer/win/devices_win.h"
#include "host/printer/win/fake_dos_device_names.h"
#include "host/printer/win/fake_spooler.h"

namespace {

using host::DeviceEntry;

// Never freed: they must outlive the exit as the program's own objects should.
host::FakeSpooler* spooler = nullptr;
host::FakeDosDeviceNames* names = nullptr;
std::string* before = nullptr;
std::string* after = nullptr;
HANDLE go = nullptr;
HANDLE done = nullptr;

std::string Describe(const std::vector<DeviceEntry>& devices) {
  std::string text;
  for (const DeviceEntry& device : devices) text += device.id + ";";
  return text;
}

// What a print's worker does: a discovery, then a transport of each kind. The
// system's devices are used too, so that their API objects are reached; their
// outcome depends on the machine and is not compared.
std::string WorkerRound() {
  std::string found = Describe(host::DiscoverDevicesWith(*spooler, *names));
  host::DiscoverDevices();
  for (const char* device : {"serial:COM250", "printer:Tillbrio sans imprimante"}) {
    try {
      if (device[0] == 's') {
        host::SendToSerialPort(device, {0x1b, 0x40});
      } else {
        host::SendToSpooler(device, {0x1b, 0x40});
      }
    } catch (const host::PrinterError&) {
    }
  }
  return found;
}

DWORD WINAPI Worker(void*) {
  WaitForSingleObject(go, INFINITE);
  *after = WorkerRound();
  SetEvent(done);
  return 0;
}

// Reuses the memory that the static destructors freed, as the rest of a
// process's exit would, filled with a pattern no live object holds.
void FillFreedMemory() {
  for (int round = 0; round < 4; ++round) {
    for (size_t size = 8; size <= 4096; size += 8) {
      void* block = std::malloc(size);
      if (block) std::memset(block, 0xA5, size);
    }
  }
}

void AfterStaticDestructors() {
  FillFreedMemory();
  SetEvent(go);
  if (WaitForSingleObject(done, 30000) != WAIT_OBJECT_0) {
    std::printf("the worker did not finish after the exit\n");
    std::fflush(stdout);
    _exit(2);
  }
  std::printf("before the exit: %s\nafter the exit:  %s\n", before->c_str(), after->c_str());
  std::fflush(stdout);
  if (*after != *before) _exit(1);
}

}  // namespace

int main() {
  // First of all, so that it runs last.
  std::atexit(&AfterStaticDestructors);

  spooler = new host::FakeSpooler;
  spooler->AddPrinter(L"Caisse");
  names = new host::FakeDosDeviceNames;
  for (const wchar_t* name : {L"C:", L"COM3", L"NUL", L"COM12", L"COM0"}) names->AddName(name);
  before = new std::string(WorkerRound());
  after = new std::string;
  go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE worker = CreateThread(nullptr, 0, &Worker, nullptr, 0, nullptr);
  if (worker == nullptr) return 3;
  CloseHandle(worker);
  return 0;
}
