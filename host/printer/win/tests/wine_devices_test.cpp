// The channel served with the real Windows devices, under Wine: installed
// printers are the queues of a private cupsd, COM ports are socat pty pairs
// (started by the wine-devices fixture, whose cupsd socket CUPS_SERVER names).
#include <gtest/gtest.h>

#include <windows.h>
#include <winspool.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "engine/method_channel.h"
#include "host/printer/printer_bridge.h"
#include "host/printer/testing/test_loop.h"
#include "host/printer/win/text_conversion.h"

namespace host {
namespace {

namespace fs = std::filesystem;
using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResponse;
using namespace std::chrono_literals;

// The fixture's folder (<folder>/cups/cups.sock is the scheduler's socket), as
// Wine shows the Unix file system: under Z:.
fs::path DevicesFolder() {
  const char* socket = std::getenv("CUPS_SERVER");
  if (socket == nullptr) return fs::path();
  // Two steps up remove the file name and the cups folder: /tmp/dev/cups/cups.sock gives /tmp/dev,
  // which the lines below turn into Z:\tmp\dev.
  const std::string unix_path = fs::path(socket).parent_path().parent_path().string();
  std::wstring path = L"Z:" + Utf8ToWide(unix_path);
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return fs::path(path);
}

// Every byte value, 256 times over, in an order that a dropped or repeated
// piece would show.
std::vector<uint8_t> FullTicket() {
  std::vector<uint8_t> bytes(65536);
  // i / 256 is the number of the 256-byte block, 0 to 255, and XOR with it reorders the values of
  // that block without losing any. Block 0 starts 0, 1, 2 and block 1 starts 1, 0, 3, so no two
  // blocks are alike.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i % 256) ^ (i / 256));
  return bytes;
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
  // A file that can't be opened gives an empty vector, so callers may measure an output file
  // before it exists. Binary mode keeps Windows from translating line ends in the ticket bytes.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Waits until |done| holds, looking every 50 ms.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the deadline, so one that already holds returns true without
  // sleeping, whatever the timeout. It runs on the calling thread, and a false result can come a
  // little later than the timeout, after the last sleep.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Drives the printer bridge through its channel: Call sends a method through app and the shared
// messenger, then runs the loop until the answer is in. The loop also hands its window messages to
// the bridge, so work that waits for such a message goes on only while the loop is run.
class WineDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = DevicesFolder();
    if (folder.empty()) GTEST_SKIP() << "CUPS_SERVER is not set: run through CTest, which starts the devices";
    loop.SetMessageHandler([this](unsigned message) { return bridge.HandleWindowMessage(message); });
  }

  // Turns the channel's callback into a return value by running the loop for up to 60 seconds.
  // With no answer, the test is marked as failed and a default response is returned, so the caller
  // still goes on to its own checks.
  MethodResponse Call(const std::string& method, EncodableValue arguments = EncodableValue()) {
    std::optional<MethodResponse> response;
    app.InvokeMethod(method, std::move(arguments), [&](MethodResponse r) { response = std::move(r); });
    EXPECT_TRUE(loop.RunUntil([&] { return response.has_value(); }, 60s)) << method << " got no answer";
    return response.value_or(MethodResponse{});
  }

  MethodResponse Print(const std::string& device, const std::vector<uint8_t>& bytes) {
    return Call("print", EncodableValue(EncodableMap{{"device", EncodableValue(device)}, {"bytes", EncodableValue(bytes)}}));
  }

  std::vector<std::string> ListedIds() {
    MethodResponse response = Call("list");
    EXPECT_EQ(response.kind, MethodResponse::Kind::kSuccess);
    std::vector<std::string> ids;
    if (const auto* records = response.value.GetIf<EncodableList>()) {
      for (const auto& record : *records) ids.push_back(std::get<std::string>(*record.GetIf<EncodableMap>()->Find("id")));
    }
    return ids;
  }

  fs::path folder;
  // The order of these members matters: the messenger needs the loop's runner, and app and bridge
  // need the messenger, so each is built after what it uses. Destruction runs the other way, with
  // the bridge gone before the loop and its window.
  TestLoop loop;
  engine::InProcessMessenger messenger{loop.runner()};
  engine::MethodChannel app{messenger, "tillbrio/printer"};
  PrinterBridge bridge{messenger, loop.window()};
};

TEST_F(WineDevicesTest, ListShowsTheQueuesThenTheComPorts) {
  MethodResponse response = Call("list");
  ASSERT_EQ(response.kind, MethodResponse::Kind::kSuccess);
  std::vector<std::vector<std::string>> records;
  for (const auto& value : std::get<EncodableList>(response.value)) {
    std::vector<std::string> fields;
    // Each record becomes its fields as key=value in the map's own order, so a later match demands
    // the same fields in the same order and no extra one. A field that isn't a string throws and
    // fails the test.
    for (const auto& [key, field] : std::get<EncodableMap>(value)) {
      fields.push_back(std::get<std::string>(key) + "=" + std::get<std::string>(field));
    }
    records.push_back(fields);
  }
  // An absent record gives records.size(), one past the last valid index, which the check below
  // reports as not listed.
  auto position = [&](const std::vector<std::string>& record) {
    return std::find(records.begin(), records.end(), record) - records.begin();
  };
  const std::vector<std::string> accented = {"id=printer:Caisse_\xC3\x89picerie",
                                             "name=Caisse_\xC3\x89picerie (imprimante Windows)", "transport=windows"};
  const std::vector<std::string> queue = {"id=printer:Ticket_80mm", "name=Ticket_80mm (imprimante Windows)",
                                          "transport=windows"};
  const std::vector<std::string> com7 = {"id=serial:COM7", "name=COM7 (port Bluetooth / serie)", "transport=windows"};
  const std::vector<std::string> com12 = {"id=serial:COM12", "name=COM12 (port Bluetooth / serie)",
                                          "transport=windows"};
  for (const auto* record : {&accented, &queue, &com7, &com12}) {
    EXPECT_LT(position(*record), static_cast<long>(records.size())) << (*record)[0] << " is not listed";
  }
  // Every printer comes before every port.
  size_t first_port = records.size();
  size_t last_printer = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    // With two printers followed by two ports, first_port is 2 and last_printer is 1, which
    // passes. The order printer, port, printer gives 1 and 2, which fails.
    if (records[i][0].starts_with("id=serial:")) first_port = std::min(first_port, i);
    if (records[i][0].starts_with("id=printer:")) last_printer = i;
  }
  EXPECT_LT(last_printer, first_port);
}

TEST_F(WineDevicesTest, AFullTicketReachesTheQueueUnchangedAsOneRawJob) {
  const fs::path out = folder / L"cups" / L"out" / L"Caisse_\u00C9picerie";
  const std::vector<uint8_t> ticket = FullTicket();
  MethodResponse response = Print("printer:Caisse_\xC3\x89picerie", ticket);
  ASSERT_EQ(response.kind, MethodResponse::Kind::kSuccess) << response.error.message.value_or("");

  std::optional<fs::path> job;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const auto& entry : fs::directory_iterator(out)) {
          const std::wstring name = entry.path().filename().wstring();
          // The queue's folder can also hold a .title file beside the job, which must not be taken
          // for the ticket.
          if (name.starts_with(L"job-") && entry.path().extension() != L".title") job = entry.path();
        }
        return job.has_value();
      },
      30s))
      << "no job arrived at the queue";
  EXPECT_EQ(ReadFile(*job), ticket);
  // The title file has the job file's full name with .title added, so job-1 would go with
  // job-1.title.
  std::ifstream title(fs::path(job->wstring() + L".title"));
  std::string job_name((std::istreambuf_iterator<char>(title)), std::istreambuf_iterator<char>());
  EXPECT_EQ(job_name, "Tillbrio - Ticket");
}

// What Wine's spooler says of the drivers of the cupsd queues, which decides
// the data type of their jobs: an XPS-based driver would get "XPS_PASS".
TEST_F(WineDevicesTest, TheQueuesDriversAreNotXpsBasedSoTicketsGoRaw) {
  constexpr DWORD kPrinterDriverXps = 0x2;
  for (const wchar_t* queue : {L"Caisse_\u00C9picerie", L"Ticket_80mm"}) {
    const std::string name = WideToUtf8(queue);
    SCOPED_TRACE(name);
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterW(const_cast<wchar_t*>(queue), &printer, nullptr));
    DWORD needed = 0;
    // This call passes no buffer, so it is expected to fail; it is made only for the byte count it
    // leaves in needed.
    GetPrinterDriverW(printer, nullptr, 8, nullptr, 0, &needed);
    // The count covers the structure and the strings it points to. The division rounds down and
    // the + 1 makes up for it, so the buffer is larger than needed and info[0] exists even when
    // needed is 0. Elements of the structure's own type give the right alignment.
    std::vector<DRIVER_INFO_8W> info(needed / sizeof(DRIVER_INFO_8W) + 1);
    const BOOL read = GetPrinterDriverW(printer, nullptr, 8, reinterpret_cast<BYTE*>(info.data()),
                                        static_cast<DWORD>(info.size() * sizeof(DRIVER_INFO_8W)), &needed);
    // Closed before the assertion, which would otherwise leave the test with the handle open.
    ClosePrinter(printer);
    ASSERT_TRUE(read) << "error " << GetLastError();
    const std::string driver = WideToUtf8(info[0].pName ? info[0].pName : L"");
    const std::string data_type = WideToUtf8(info[0].pDefaultDataType ? info[0].pDefaultDataType : L"");
    // Kept in the test's output: what Wine reports for a cupsd queue.
    std::printf("%s: driver \"%s\", version %lu, attributes 0x%lx, default data type \"%s\"\n", name.c_str(),
                driver.c_str(), info[0].cVersion, info[0].dwPrinterDriverAttributes, data_type.c_str());
    EXPECT_EQ(info[0].dwPrinterDriverAttributes & kPrinterDriverXps, 0u);
  }
}

TEST_F(WineDevicesTest, AFullTicketReachesTheFarEndOfTheComPortAt9600Baud8N1) {
  const fs::path out = folder / L"COM12.out";
  // The output file can already hold bytes from earlier prints, so its size is taken before
  // printing and only what follows is compared.
  const size_t before = ReadFile(out).size();
  const std::vector<uint8_t> ticket = FullTicket();
  MethodResponse response = Print("serial:COM12", ticket);
  ASSERT_EQ(response.kind, MethodResponse::Kind::kSuccess) << response.error.message.value_or("");

  std::vector<uint8_t> received;
  ASSERT_TRUE(WaitFor(
      [&] {
        received = ReadFile(out);
        return received.size() >= before + ticket.size();
      },
      30s))
      << "only " << received.size() - before << " bytes arrived";
  EXPECT_EQ(std::vector<uint8_t>(received.begin() + static_cast<long>(before), received.end()), ticket);

  std::string line;
  std::getline(std::ifstream(folder / L"COM12.line"), line);
  // In stty terms: 9600 baud, 8 data bits, no parity, one stop bit, and neither hardware nor
  // software flow control.
  EXPECT_EQ(line, "9600 cs8 -parenb -cstopb -crtscts -ixon -ixoff");
}

TEST_F(WineDevicesTest, APrinterDeletedAfterListingIsNoLongerInstalled) {
  std::vector<std::string> ids = ListedIds();
  ASSERT_NE(std::find(ids.begin(), ids.end(), "printer:Retrait"), ids.end());

  // The printer is deleted from Windows between the two calls, as a user would.
  wchar_t name[] = L"Retrait";
  // DeletePrinter needs a handle opened with administer rights, so the access is asked for
  // explicitly instead of passing null defaults.
  PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterW(name, &printer, &access));
  // EXPECT rather than ASSERT, so that the handle is closed even if the deletion fails.
  EXPECT_TRUE(DeletePrinter(printer));
  ClosePrinter(printer);

  MethodResponse response = Print("printer:Retrait", {0x1b, 0x40, 'A', '\n'});
  ASSERT_EQ(response.kind, MethodResponse::Kind::kError);
  EXPECT_EQ(response.error.code, "printer");
  EXPECT_EQ(response.error.message, "Cette imprimante n’est plus installee sur cet appareil.");
  // The call was served and the bridge is idle again.
  ids = ListedIds();
  EXPECT_EQ(std::find(ids.begin(), ids.end(), "printer:Retrait"), ids.end());
}

}  // namespace
}  // namespace host

namespace host {
namespace {

// The printer on COM7 answers the ESC/POS status as the file escpos-printer.status
// says. (A file named after the port would be the port itself for Windows.)
class WineEscPosTest : public WineDevicesTest {
 protected:
  void SetPrinter(const std::string& answers) {
    const fs::path file = folder / L"escpos-printer.status";
    const fs::path part = folder / L"escpos-printer.status.part";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // part file before it is moved.
    std::ofstream(part) << answers << "\n";
    // Whole or not at all for the far end, which reads it at any moment.
    ASSERT_TRUE(MoveFileExW(part.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING));
  }
  // Puts back a common answer, so that what one test sets doesn't carry over into the next.
  // TearDown runs after a skip in SetUp too, and with an empty folder the file would land in the
  // current directory.
  void TearDown() override {
    if (!folder.empty()) SetPrinter("12 12 12 12");
  }

  MethodResponse Status(const std::string& device) {
    return Call("status", EncodableValue(EncodableMap{{"device", EncodableValue(device)}}));
  }
};

// Tells a missing entry from an unknown one: nullptr means that the answer has no status map or no
// such key, while an unknown state is a pointer to a null value. The pointer leads into response,
// so it is usable only while response lives.
const EncodableValue* StatusEntry(const MethodResponse& response, const char* key) {
  const auto* answer = response.value.GetIf<EncodableMap>();
  const EncodableValue* status = answer ? answer->Find("status") : nullptr;
  return status && status->GetIf<EncodableMap>() ? status->GetIf<EncodableMap>()->Find(key) : nullptr;
}

TEST_F(WineEscPosTest, AComPortPrinterTellsItsStateOrNothing) {
  struct Case {
    const char* answers;
    EncodableValue online;
    EncodableValue paper;
    EncodableValue cover;
  };
  // Compared with 12, the 1E in the fourth place adds 0C and the paper reads near-end. In the
  // second case 1A adds 08 in the first place and the printer reads offline, and 16 adds 04 in the
  // second place and the cover reads open. A silent printer still gets a successful answer, with
  // null for all three.
  const Case cases[] = {
      {"12 12 12 1E", EncodableValue(true), EncodableValue("near-end"), EncodableValue("closed")},
      {"1A 16 12 12", EncodableValue(false), EncodableValue("ok"), EncodableValue("open")},
      {"silent", EncodableValue(), EncodableValue(), EncodableValue()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    SetPrinter(c.answers);
    const MethodResponse response = Status("serial:COM7");
    ASSERT_EQ(response.kind, MethodResponse::Kind::kSuccess) << response.error.message.value_or("");
    ASSERT_NE(StatusEntry(response, "online"), nullptr);
    EXPECT_EQ(*StatusEntry(response, "online"), c.online);
    EXPECT_EQ(*StatusEntry(response, "paper"), c.paper);
    EXPECT_EQ(*StatusEntry(response, "cover"), c.cover);
  }
}

TEST_F(WineEscPosTest, AConfirmedTicketOnAPrinterWithoutPaperIsQueuedAfterItsLastByte) {
  SetPrinter("1A 32 12 72");
  const fs::path out = folder / L"escpos-printer.out";
  const size_t before = ReadFile(out).size();
  std::vector<uint8_t> ticket(4096, 'x');
  MethodResponse response = Call("print", EncodableValue(EncodableMap{{"device", EncodableValue("serial:COM7")},
                                                                     {"bytes", EncodableValue(ticket)},
                                                                     {"confirm", EncodableValue(true)}}));
  ASSERT_EQ(response.kind, MethodResponse::Kind::kSuccess) << response.error.message.value_or("");
  const auto* answer = response.value.GetIf<EncodableMap>();
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(*answer->Find("outcome"), EncodableValue("queued"));
  EXPECT_EQ(*StatusEntry(response, "paper"), EncodableValue("out"));

  std::vector<uint8_t> expected = ticket;
  // Four requests of three bytes, for n = 1 to 4, must follow the ticket directly: 4096 + 12 =
  // 4108 bytes. A request sent before or inside the ticket would break the comparison.
  for (uint8_t n = 1; n <= 4; ++n) expected.insert(expected.end(), {0x10, 0x04, n});
  std::vector<uint8_t> received;
  ASSERT_TRUE(WaitFor(
      [&] {
        received = ReadFile(out);
        return received.size() >= before + expected.size();
      },
      30s));
  EXPECT_EQ(std::vector<uint8_t>(received.begin() + static_cast<long>(before), received.end()), expected);
}

TEST_F(WineEscPosTest, WhatWinesSpoolerTellsOfAQueueAndOfAConfirmedJob) {
  const MethodResponse status = Status("printer:Ticket_80mm");
  ASSERT_EQ(status.kind, MethodResponse::Kind::kSuccess) << status.error.message.value_or("");
  // Wine's spooler knows no device state: a queue reads ready, with nothing of paper or cover.
  EXPECT_EQ(*StatusEntry(status, "online"), EncodableValue(true));
  EXPECT_EQ(*StatusEntry(status, "paper"), EncodableValue());
  EXPECT_EQ(*StatusEntry(status, "cover"), EncodableValue());

  MethodResponse printed = Call("print", EncodableValue(EncodableMap{{"device", EncodableValue("printer:Ticket_80mm")},
                                                                    {"bytes", EncodableValue(FullTicket())},
                                                                    {"confirm", EncodableValue(true)}}));
  ASSERT_EQ(printed.kind, MethodResponse::Kind::kSuccess) << printed.error.message.value_or("");
  // Wine hands the job to CUPS when the document ends and drops it from its
  // queue, but its GetJobW then fails without an error code and its EnumJobsW is
  // a stub that lists nothing: a job gone cannot be told from one that cannot be
  // read, and the answer says so rather than "printed".
  EXPECT_EQ(*printed.value.GetIf<EncodableMap>()->Find("outcome"), EncodableValue("unknown"));
}

}  // namespace
}  // namespace host
