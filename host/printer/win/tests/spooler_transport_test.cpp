// The spooler transport against the fake spooler: the exact call sequence of a
// job, and the clean-up after each failure that the real spooler will not make.
#include <gtest/gtest.h>

#include <functional>

#include "host/printer/printer_error.h"
#include "host/printer/win/devices_win.h"
#include "host/printer/win/fake_spooler.h"

namespace host {
namespace {

using Calls = std::vector<std::string>;

std::vector<uint8_t> Ticket(size_t size) {
  std::vector<uint8_t> bytes(size);
  // The value is the index modulo 256, so index 1000 holds 232. After a partial write of 1000
  // bytes, a resend from the start would put 0 there and the comparison with the ticket would
  // fail.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

// The failure text, or "" when the send succeeded.
std::string Send(FakeSpooler& spooler, const std::string& device_id, const std::vector<uint8_t>& bytes) {
  // Only PrinterError is turned into text. An exception of another type leaves Send and fails the
  // running test, so it can't pass for an expected refusal.
  try {
    SendToSpoolerWith(spooler, device_id, bytes);
  } catch (const PrinterError& error) {
    return error.what();
  }
  return "";
}

TEST(SpoolerTransportTest, SendsOneRawJobNamedAfterTheTicket) {
  FakeSpooler spooler;
  spooler.AddPrinter(L"Caisse_\u00C9picerie");
  const std::vector<uint8_t> ticket = Ticket(2500);
  EXPECT_EQ(Send(spooler, "printer:Caisse_\xC3\x89picerie", ticket), "");
  EXPECT_EQ(spooler.opened_name(), L"Caisse_\u00C9picerie");
  // The whole log is compared, so an extra, missing or reordered call fails the test. The number
  // after WritePrinter is the count of bytes offered in that call, not the count accepted.
  EXPECT_EQ(spooler.calls(), (Calls{"OpenPrinterW", "GetPrinterDriverW", "GetPrinterDriverW", "StartDocPrinterW",
                                    "StartPagePrinter", "WritePrinter 2500", "EndPagePrinter", "EndDocPrinter",
                                    "ClosePrinter"}));
  EXPECT_EQ(spooler.document_name(), L"Tillbrio - Ticket");
  EXPECT_EQ(spooler.data_type(), L"RAW");
  EXPECT_FALSE(spooler.output_file_given());
  EXPECT_EQ(spooler.received(), ticket);
  EXPECT_TRUE(spooler.used_only_open_handle());
}

TEST(SpoolerTransportTest, PartialWritesContinueFromTheFirstByteNotTaken) {
  FakeSpooler spooler;
  spooler.AddPrinter(L"Caisse");
  // The fake takes 1000 bytes, then 1, and the rest in the third call. The offers shrink to match:
  // 2500, then 2500 - 1000 = 1500, then 1500 - 1 = 1499.
  spooler.QueueWriteResult(1000);
  spooler.QueueWriteResult(1);
  const std::vector<uint8_t> ticket = Ticket(2500);
  EXPECT_EQ(Send(spooler, "printer:Caisse", ticket), "");
  EXPECT_EQ(spooler.calls(), (Calls{"OpenPrinterW", "GetPrinterDriverW", "GetPrinterDriverW", "StartDocPrinterW",
                                    "StartPagePrinter", "WritePrinter 2500", "WritePrinter 1500", "WritePrinter 1499",
                                    "EndPagePrinter", "EndDocPrinter", "ClosePrinter"}));
  EXPECT_EQ(spooler.received(), ticket);
}

// Each case has one fault, sends a 2500-byte ticket and checks the text and the full call log.
// ClosePrinter ends every log in which the printer was opened; AbortPrinter comes before it once
// StartDocPrinterW has succeeded, even when the failing call is EndPagePrinter or EndDocPrinter.
TEST(SpoolerTransportTest, EachFailureEndsWithItsTextAndTheRightCleanUp) {
  constexpr char kSendInterrupted[] =
      "Envoi interrompu. Verifiez la file d’impression et le ticket avant de reessayer.";
  constexpr char kNotConfirmed[] = "La fin du travail d’impression n’a pas ete confirmee. Verifiez la file Windows.";
  // The list is taken by value and extended as a copy, so opened and started stay unchanged and
  // can serve as prefixes for several cases.
  auto then = [](Calls calls, std::initializer_list<const char*> more) {
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
  };
  const Calls opened = {"OpenPrinterW", "GetPrinterDriverW", "GetPrinterDriverW"};
  const Calls started = then(opened, {"StartDocPrinterW", "StartPagePrinter"});
  struct Case {
    const char* what;
    std::string device_id;
    std::function<void(FakeSpooler&)> arrange;
    std::string message;
    Calls calls;
  };
  // The first two cases expect no call at all: the name is refused before the spooler is reached.
  // A write that takes 0 bytes must end the job like a failed one, since offering the same bytes
  // again might never finish.
  const std::vector<Case> cases = {
      {"empty name", "printer:", [](FakeSpooler&) {}, "Nom d’imprimante invalide.", {}},
      {"name not UTF-8", "printer:Caisse\xC3", [](FakeSpooler&) {}, "Nom d’imprimante invalide.", {}},
      {"unknown printer", "printer:Cuisine", [](FakeSpooler&) {},
       "Imprimante Windows indisponible. Verifiez son installation et sa connexion.", {"OpenPrinterW"}},
      {"StartDocPrinterW", "printer:Caisse", [](FakeSpooler& s) { s.FailNext("StartDocPrinterW"); },
       "Impossible de creer le travail d’impression Windows.", then(opened, {"StartDocPrinterW", "ClosePrinter"})},
      {"StartPagePrinter", "printer:Caisse", [](FakeSpooler& s) { s.FailNext("StartPagePrinter"); },
       "Impossible de commencer le ticket.", then(started, {"AbortPrinter", "ClosePrinter"})},
      {"WritePrinter", "printer:Caisse", [](FakeSpooler& s) { s.FailNext("WritePrinter"); }, kSendInterrupted,
       then(started, {"WritePrinter 2500", "AbortPrinter", "ClosePrinter"})},
      {"nothing written", "printer:Caisse", [](FakeSpooler& s) { s.QueueWriteResult(0); }, kSendInterrupted,
       then(started, {"WritePrinter 2500", "AbortPrinter", "ClosePrinter"})},
      {"part written, then nothing", "printer:Caisse",
       [](FakeSpooler& s) {
         // 2000 of the 2500 bytes are taken, so the second offer is 500. Taking none of those
         // still ends in AbortPrinter, although the fake has accepted part of the ticket.
         s.QueueWriteResult(2000);
         s.QueueWriteResult(0);
       },
       kSendInterrupted, then(started, {"WritePrinter 2500", "WritePrinter 500", "AbortPrinter", "ClosePrinter"})},
      {"EndPagePrinter", "printer:Caisse", [](FakeSpooler& s) { s.FailNext("EndPagePrinter"); }, kNotConfirmed,
       then(started, {"WritePrinter 2500", "EndPagePrinter", "AbortPrinter", "ClosePrinter"})},
      {"EndDocPrinter", "printer:Caisse", [](FakeSpooler& s) { s.FailNext("EndDocPrinter"); }, kNotConfirmed,
       then(started, {"WritePrinter 2500", "EndPagePrinter", "EndDocPrinter", "AbortPrinter", "ClosePrinter"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fake for each case keeps the log and any queued failure from reaching the next one.
    // Only Caisse is added, which is what makes Cuisine unknown.
    FakeSpooler spooler;
    spooler.AddPrinter(L"Caisse");
    c.arrange(spooler);
    EXPECT_EQ(Send(spooler, c.device_id, Ticket(2500)), c.message);
    EXPECT_EQ(spooler.calls(), c.calls);
    EXPECT_TRUE(spooler.used_only_open_handle());
  }
}

TEST(SpoolerTransportTest, AnXpsDriverGetsThePassThroughDataType) {
  // DRIVER_INFO_8W's flags, as Microsoft documents them.
  constexpr DWORD kPackageAware = 0x1;
  // This bit alone decides the expected type: 0x2 and 0x3 give XPS_PASS, while 0x1 gives RAW.
  constexpr DWORD kXps = 0x2;
  struct Case {
    const char* what;
    std::function<void(FakeSpooler&)> arrange;
    std::wstring data_type;
  };
  const std::vector<Case> cases = {
      {"a GDI driver", [](FakeSpooler&) {}, L"RAW"},
      {"a package-aware GDI driver", [](FakeSpooler& s) { s.SetDriverAttributes(kPackageAware); }, L"RAW"},
      {"an XPS driver", [](FakeSpooler& s) { s.SetDriverAttributes(kXps); }, L"XPS_PASS"},
      {"a package-aware XPS driver", [](FakeSpooler& s) { s.SetDriverAttributes(kXps | kPackageAware); }, L"XPS_PASS"},
      {"a driver that cannot be asked",
       [](FakeSpooler& s) {
         // The XPS bit is set although the query then fails, so RAW here comes from the fallback
         // and not from the driver's attributes.
         s.SetDriverAttributes(kXps);
         s.FailNext("GetPrinterDriverW");
       },
       L"RAW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSpooler spooler;
    spooler.AddPrinter(L"Caisse");
    c.arrange(spooler);
    const std::vector<uint8_t> ticket = Ticket(300);
    EXPECT_EQ(Send(spooler, "printer:Caisse", ticket), "");
    EXPECT_EQ(spooler.data_type(), c.data_type);
    EXPECT_EQ(spooler.received(), ticket);
  }
}

}  // namespace
}  // namespace host
