// The channel "tillbrio/printer" as the app sees it, served by the bridge over
// this platform's real message loop, with the devices faked.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "engine/method_channel.h"
#include "host/printer/printer_bridge.h"
#include "host/printer/testing/fake_devices.h"
#include "host/printer/testing/test_loop.h"

namespace host {
namespace {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResponse;
using namespace std::chrono_literals;

using Kind = MethodResponse::Kind;
using Response = std::shared_ptr<std::optional<MethodResponse>>;

// ExpectError compares these texts byte for byte, typographic apostrophes included, so rewording
// one in the bridge means rewording it here.
constexpr char kBusy[] = "Une operation imprimante est deja en cours.";
constexpr char kBadTicket[] = "Ticket invalide.";
constexpr char kBadData[] = "Donnees d’impression invalides.";
constexpr char kGone[] = "Cette imprimante n’est plus installee sur cet appareil.";

// Both parts are EncodableValues rather than a text and a byte vector, so that the refusal cases
// can pass values of the wrong type through the same helper.
EncodableValue PrintArguments(EncodableValue device, EncodableValue bytes) {
  return EncodableValue(EncodableMap{{"device", std::move(device)}, {"bytes", std::move(bytes)}});
}

// i * 7 alone repeats every 256 bytes; adding i / 256 shifts each block by one more, so a block
// that is lost, doubled or moved shows up in a comparison. Byte 0 is 0 and byte 256 is 1792 + 1,
// which is 1 once cut to eight bits.
std::vector<uint8_t> Ticket(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return bytes;
}

// App and bridge share one in-process messenger, and the window messages that the loop receives
// are passed to the bridge, so a test has to keep the loop running for an answer to arrive.
class PrinterBridgeTest : public ::testing::Test {
 protected:
  PrinterBridgeTest() {
    FakeDevices::Get().Reset();
    FakeDevices::Get().SetDevices({{"printer:Caisse", "Caisse (imprimante Windows)"},
                                   {"serial:COM3", "COM3 (port Bluetooth / serie)"}});
    // Some tests reset the bridge and keep running the loop, so the handler looks at the pointer
    // each time and reports the message as not handled once the bridge is gone.
    loop.SetMessageHandler([this](unsigned message) { return bridge && bridge->HandleWindowMessage(message); });
  }

  ~PrinterBridgeTest() override {
    // No worker may outlive the test: it would touch the next test's fake.
    FakeDevices::Get().ReleaseDevices();
    // Taken before the reset, since the State can't be reached afterwards, and weak so that the
    // fixture doesn't keep it alive itself. If the test has already reset the bridge, the empty
    // pointer counts as expired and the wait below has nothing to wait for.
    std::weak_ptr<PrinterBridge::State> state = bridge ? bridge->state_for_testing() : std::weak_ptr<PrinterBridge::State>();
    bridge.reset();
    loop.RunUntil([&] { return state.expired(); }, 10s);
  }

  // Sends a call as the app does; the response fills in once it arrives.
  Response Send(const std::string& method, EncodableValue arguments = EncodableValue()) {
    // The callback and the test share the slot, so an answer that comes after the sender has
    // returned still has somewhere to go. It stays empty for as long as no answer has come.
    auto response = std::make_shared<std::optional<MethodResponse>>();
    app.InvokeMethod(method, std::move(arguments), [response](MethodResponse r) { *response = std::move(r); });
    return response;
  }

  // Turns the asynchronous call into a plain one by running the loop until the slot is filled.
  // After 10 s without an answer it records a failure and returns a default response, so the test
  // goes on rather than hangs.
  MethodResponse Call(const std::string& method, EncodableValue arguments = EncodableValue()) {
    Response response = Send(method, std::move(arguments));
    EXPECT_TRUE(loop.RunUntil([&] { return response->has_value(); }, 10s)) << method << " got no answer";
    return response->value_or(MethodResponse{});
  }

  void ExpectError(const MethodResponse& response, const std::string& code, const std::string& message) {
    // A failed ASSERT leaves only this helper, not the test that called it, so the remaining cases
    // of a loop are still checked. The error fields are read only once the kind is known to be an
    // error.
    ASSERT_EQ(response.kind, Kind::kError) << "expected " << code << ", " << message;
    EXPECT_EQ(response.error.code, code);
    EXPECT_EQ(response.error.message, message);
    EXPECT_TRUE(response.error.details.IsNull());
  }

  // Starts a "list" whose discovery stays held until ReleaseDevices.
  Response StartHeldList() {
    // The hold comes before the call, otherwise the worker could be through discovery before it
    // takes effect.
    FakeDevices::Get().HoldDevices();
    Response response = Send("list");
    // Waiting 0 ms makes this a poll, so the loop keeps turning between checks. Blocking here
    // instead would stop the thread that runs the loop.
    EXPECT_TRUE(loop.RunUntil([] { return FakeDevices::Get().WaitUntilHeld(0ms); }, 10s));
    return response;
  }

  // The order of these members matters: the messenger needs the loop's runner, the channel needs
  // the messenger, and the bridge needs the messenger and the window. They are destroyed in the
  // reverse order.
  TestLoop loop;
  engine::InProcessMessenger messenger{loop.runner()};
  engine::MethodChannel app{messenger, "tillbrio/printer"};
  std::unique_ptr<PrinterBridge> bridge = std::make_unique<PrinterBridge>(messenger, loop.window());
};

TEST_F(PrinterBridgeTest, ListAnswersOneRecordPerDeviceInDiscoveryOrder) {
  // A name set by the test shows that the "transport" field is taken from the devices layer and
  // not derived from the id, as both records carry it whatever their prefix.
  FakeDevices::Get().SetTransportName("linux");
  MethodResponse response = Call("list", EncodableValue("ignored"));
  ASSERT_EQ(response.kind, Kind::kSuccess);
  const auto* records = response.value.GetIf<EncodableList>();
  ASSERT_NE(records, nullptr);
  ASSERT_EQ(records->size(), 2u);
  const std::vector<std::vector<std::string>> expected = {
      {"printer:Caisse", "Caisse (imprimante Windows)", "linux"},
      {"serial:COM3", "COM3 (port Bluetooth / serie)", "linux"}};
  for (size_t i = 0; i < records->size(); ++i) {
    const auto* record = (*records)[i].GetIf<EncodableMap>();
    ASSERT_NE(record, nullptr);
    std::vector<std::string> keys;
    std::vector<std::string> values;
    // Keys are collected in the map's own iteration order, so the comparison checks their order as
    // well as their names. std::get throws if a key or value is not a text, which also fails the
    // test.
    for (const auto& [key, value] : *record) {
      keys.push_back(std::get<std::string>(key));
      values.push_back(std::get<std::string>(value));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "transport"}));
    EXPECT_EQ(values, expected[i]);
  }
}

TEST_F(PrinterBridgeTest, ListWithNoDevicesIsAnEmptyList) {
  // Replaces the two devices that the fixture's constructor installed.
  FakeDevices::Get().SetDevices({});
  MethodResponse response = Call("list");
  ASSERT_EQ(response.kind, Kind::kSuccess);
  // A null value would compare unequal: having no devices is still answered with a list.
  EXPECT_EQ(response.value, EncodableValue(EncodableList{}));
}

TEST_F(PrinterBridgeTest, RefusedPrintArgumentsStartNothing) {
  struct Case {
    const char* what;
    EncodableValue arguments;
    const char* message;
  };
  // Arguments that are not a map get kBadTicket; a map whose device or bytes are missing, of the
  // wrong type or of a refused size gets kBadData. The sizes 0 and 65537 lie just outside the
  // accepted range, whose ends, 1 and 65536, are printed successfully in the next test.
  const std::vector<Case> cases = {
      {"absent", EncodableValue(), kBadTicket},
      {"a list", EncodableValue(EncodableList{EncodableValue("printer:Caisse"), EncodableValue(Ticket(3))}), kBadTicket},
      {"a text", EncodableValue("printer:Caisse"), kBadTicket},
      {"no device", EncodableValue(EncodableMap{{"bytes", EncodableValue(Ticket(3))}}), kBadData},
      {"device not a text", PrintArguments(EncodableValue(int32_t{3}), EncodableValue(Ticket(3))), kBadData},
      {"no bytes", EncodableValue(EncodableMap{{"device", EncodableValue("printer:Caisse")}}), kBadData},
      {"bytes as a list of numbers",
       PrintArguments(EncodableValue("printer:Caisse"),
                      EncodableValue(EncodableList{EncodableValue(int32_t{27}), EncodableValue(int32_t{64})})),
       kBadData},
      {"bytes as a text", PrintArguments(EncodableValue("printer:Caisse"), EncodableValue("\x1b@")), kBadData},
      {"0 bytes", PrintArguments(EncodableValue("printer:Caisse"), EncodableValue(std::vector<uint8_t>())), kBadData},
      {"65 537 bytes", PrintArguments(EncodableValue("printer:Caisse"), EncodableValue(Ticket(65537))), kBadData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectError(Call("print", c.arguments), "arguments", c.message);
  }
  // Has to be read before the "list" below, which runs a discovery of its own.
  EXPECT_EQ(FakeDevices::Get().discovery_count(), 0);
  // The bridge stayed idle throughout.
  EXPECT_EQ(Call("list").kind, Kind::kSuccess);
}

TEST_F(PrinterBridgeTest, PrintHandsTheTicketToTheDevicesTransport) {
  const std::vector<uint8_t> largest = Ticket(65536);
  MethodResponse response = Call("print", PrintArguments(EncodableValue("printer:Caisse"), EncodableValue(largest)));
  ASSERT_EQ(response.kind, Kind::kSuccess);
  EXPECT_TRUE(response.value.IsNull());

  // The unknown "copies" key is ignored: although it says 2, this call adds a single ticket, which
  // makes two in all with the first print.
  EncodableMap with_extra{{"bytes", EncodableValue(Ticket(1))}, {"copies", EncodableValue(int32_t{2})},
                          {"device", EncodableValue("serial:COM3")}};
  response = Call("print", EncodableValue(with_extra));
  ASSERT_EQ(response.kind, Kind::kSuccess);

  std::vector<FakeDevices::SentTicket> sent = FakeDevices::Get().sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].transport, "spooler");
  EXPECT_EQ(sent[0].device_id, "printer:Caisse");
  EXPECT_EQ(sent[0].bytes, largest);
  EXPECT_EQ(sent[1].transport, "serial");
  EXPECT_EQ(sent[1].device_id, "serial:COM3");
  EXPECT_EQ(sent[1].bytes, Ticket(1));
}

TEST_F(PrinterBridgeTest, PrintToADeviceThatDiscoveryDoesNotListFails) {
  // Near misses of the two listed ids: empty, another case in the name or the prefix, a trailing
  // space, a missing prefix. The id must match exactly. Each is a valid text, even the empty one,
  // so the error code is "printer" and not "arguments".
  for (const char* device : {"", "printer:caisse", "Printer:Caisse", "printer:Caisse ", "serial:com3", "COM3"}) {
    SCOPED_TRACE(device);
    ExpectError(Call("print", PrintArguments(EncodableValue(device), EncodableValue(Ticket(4)))), "printer", kGone);
  }
  EXPECT_TRUE(FakeDevices::Get().sent().empty());
}

TEST_F(PrinterBridgeTest, EveryCallIsBusyWhileAnOperationRunsThenTheSameCallIsServed) {
  Response list = StartHeldList();
  const EncodableValue print = PrintArguments(EncodableValue("printer:Caisse"), EncodableValue(Ticket(10)));
  // Even refused arguments and unknown names are busy, not checked.
  std::vector<std::pair<std::string, EncodableValue>> calls = {
      {"print", print}, {"settings", EncodableValue()}, {"list", EncodableValue()},
      {"LIST", EncodableValue()}, {"Print", EncodableValue()}, {"print", EncodableValue("x")}};
  // Each refusal arrives while the worker is still held, so a busy answer doesn't wait for the
  // running operation.
  for (const auto& [method, arguments] : calls) {
    SCOPED_TRACE(method);
    ExpectError(Call(method, arguments), "busy", kBusy);
  }
  // The refusals must not use up the answer that the first call is still owed.
  EXPECT_FALSE(list->has_value());

  FakeDevices::Get().ReleaseDevices();
  ASSERT_TRUE(loop.RunUntil([&] { return list->has_value(); }, 10s));
  EXPECT_EQ((*list)->kind, Kind::kSuccess);
  // The very arguments refused above are served now. The single ticket counted below shows that
  // the busy print was dropped, not queued for later.
  EXPECT_EQ(Call("print", print).kind, Kind::kSuccess);
  EXPECT_EQ(FakeDevices::Get().sent().size(), 1u);
}

TEST_F(PrinterBridgeTest, MethodNamesAreComparedWholeAndCaseSensitively) {
  for (const char* method : {"LIST", "Print", "Settings", "", "list ", "open"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(Call(method).kind, Kind::kNotImplemented);
  }
  EXPECT_EQ(FakeDevices::Get().discovery_count(), 0);
}

TEST_F(PrinterBridgeTest, EachAnswerCarriesItsOwnOperationsOutcome) {
  const EncodableValue print = PrintArguments(EncodableValue("printer:Caisse"), EncodableValue(Ticket(5)));
  // The failure is used up by one send, so the same print succeeds at the end of the test. The
  // "list" in between would show an error or a value left over from the operation before it.
  FakeDevices::Get().FailNextSend("Impossible de commencer le ticket.");
  ExpectError(Call("print", print), "printer", "Impossible de commencer le ticket.");

  MethodResponse list = Call("list");
  ASSERT_EQ(list.kind, Kind::kSuccess);
  EXPECT_EQ(list.value.GetIf<EncodableList>()->size(), 2u);

  MethodResponse printed = Call("print", print);
  ASSERT_EQ(printed.kind, Kind::kSuccess);
  EXPECT_TRUE(printed.value.IsNull());
}

TEST_F(PrinterBridgeTest, ResultMessageWhileIdleIsConsumedWithoutEffect) {
  // The message belongs to the bridge, so it is reported as handled even with no result to
  // deliver. Other messages return false.
  EXPECT_TRUE(bridge->HandleWindowMessage(kPrinterResultMessage));
  EXPECT_FALSE(bridge->HandleWindowMessage(kPrinterResultMessage + 1));
  EXPECT_FALSE(bridge->HandleWindowMessage(0x0002));  // WM_DESTROY
  EXPECT_EQ(Call("list").kind, Kind::kSuccess);
}

TEST_F(PrinterBridgeTest, DestroyingTheBridgeWhileAJobRunsLeavesTheCallUnansweredAndPostsNothing) {
  FakeDevices::Get().HoldDevices();
  Response print = Send("print", PrintArguments(EncodableValue("printer:Caisse"), EncodableValue(Ticket(8))));
  // The worker must be inside discovery before the bridge goes, or there would be no running job
  // to test.
  ASSERT_TRUE(loop.RunUntil([] { return FakeDevices::Get().WaitUntilHeld(0ms); }, 10s));

  std::weak_ptr<PrinterBridge::State> state = bridge->state_for_testing();
  bridge.reset();
  EXPECT_FALSE(state.expired()) << "the running worker keeps the State";

  // The loop does not run while the worker finishes, so the State can only have
  // been freed by the worker itself, with nothing left queued that holds it.
  FakeDevices::Get().ReleaseDevices();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!state.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(state.expired());

  // Gives a message posted by mistake the time to arrive before the counts are checked.
  loop.RunFor(200ms);
  EXPECT_FALSE(print->has_value());
  EXPECT_EQ(loop.result_messages(), 0);
  EXPECT_EQ(FakeDevices::Get().sent().size(), 1u) << "the job itself ran to its end";
}

TEST_F(PrinterBridgeTest, StatusAnswersTheDevicesRecordAndItsSummary) {
  PrinterStatus status;
  status.online = false;
  status.paper = PaperState::kOut;
  status.queued_jobs = 2;
  FakeDevices::Get().SetStatus(status);
  for (const char* device : {"printer:Caisse", "serial:COM3"}) {
    SCOPED_TRACE(device);
    MethodResponse response = Call("status", EncodableValue(EncodableMap{{"device", EncodableValue(device)}}));
    ASSERT_EQ(response.kind, Kind::kSuccess);
    // The expected value is built with the same two functions that printer_status_test.cpp checks,
    // so what is tested here is that the device's status arrives whole under the keys "status" and
    // "text".
    EXPECT_EQ(response.value, EncodableValue(EncodableMap{{"status", EncodableValue(StatusRecord(status))},
                                                          {"text", EncodableValue(StatusText(status))}}));
  }
  EXPECT_TRUE(FakeDevices::Get().sent().empty()) << "asking sends no ticket";
}

TEST_F(PrinterBridgeTest, StatusIsRefusedOrFailsAsPrintDoes) {
  const std::vector<std::pair<const char*, EncodableValue>> refused = {
      {"absent", EncodableValue()},
      {"a text", EncodableValue("printer:Caisse")},
      {"no device", EncodableValue(EncodableMap{})},
      {"device not a text", EncodableValue(EncodableMap{{"device", EncodableValue(int32_t{3})}})}};
  for (const auto& [what, arguments] : refused) {
    SCOPED_TRACE(what);
    ExpectError(Call("status", arguments), "arguments", "Imprimante invalide.");
  }
  EXPECT_EQ(FakeDevices::Get().discovery_count(), 0);
  // Well-formed arguments do reach discovery, so this call has to come after the count check
  // above.
  ExpectError(Call("status", EncodableValue(EncodableMap{{"device", EncodableValue("printer:caisse")}})), "printer",
              kGone);

  Response list = StartHeldList();
  ExpectError(Call("status", EncodableValue(EncodableMap{{"device", EncodableValue("serial:COM3")}})), "busy", kBusy);
  FakeDevices::Get().ReleaseDevices();
  ASSERT_TRUE(loop.RunUntil([&] { return list->has_value(); }, 10s));
}

TEST_F(PrinterBridgeTest, OnlyConfirmTrueAsksForAConfirmedPrint) {
  ConfirmedPrint queued;
  queued.outcome = PrintOutcome::kQueued;
  queued.status.paper = PaperState::kOut;
  FakeDevices::Get().SetConfirmedPrint(queued);
  struct Case {
    const char* what;
    // Empty means that the key is left out of the map, which is a different case from sending
    // false.
    std::optional<EncodableValue> confirm;
    bool confirmed;
  };
  const std::vector<Case> cases = {
      {"no confirm", std::nullopt, false},
      {"confirm false", EncodableValue(false), false},
      {"confirm as a text", EncodableValue("true"), false},
      {"confirm as a number", EncodableValue(int32_t{1}), false},
      {"confirm true", EncodableValue(true), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EncodableMap arguments{{"device", EncodableValue("serial:COM3")}, {"bytes", EncodableValue(Ticket(6))}};
    if (c.confirm) arguments.Set("confirm", *c.confirm);
    MethodResponse response = Call("print", EncodableValue(arguments));
    ASSERT_EQ(response.kind, Kind::kSuccess);
    // The answer's shape depends on the request: a confirmed print gets the outcome record, a
    // plain one gets null. The text "true" and the number 1 count as plain.
    if (c.confirmed) {
      EXPECT_EQ(response.value, EncodableValue(ConfirmedPrintRecord(queued)));
    } else {
      EXPECT_TRUE(response.value.IsNull());
    }
    // Asserted first because calling back() on an empty vector is undefined.
    ASSERT_FALSE(FakeDevices::Get().sent().empty());
    EXPECT_EQ(FakeDevices::Get().sent().back().confirmed, c.confirmed);
    EXPECT_EQ(FakeDevices::Get().sent().back().bytes, Ticket(6));
  }
  // A confirmed print that cannot be handed over fails as any print does.
  FakeDevices::Get().FailNextSend("Impossible de commencer le ticket.");
  EncodableMap failing{{"device", EncodableValue("printer:Caisse")}, {"bytes", EncodableValue(Ticket(2))},
                       {"confirm", EncodableValue(true)}};
  ExpectError(Call("print", EncodableValue(failing)), "printer", "Impossible de commencer le ticket.");
}

TEST_F(PrinterBridgeTest, CallsAfterTheBridgeIsGoneFindNoHandler) {
  bridge.reset();
  // The call is still answered, with kNoHandler and not kNotImplemented: a destroyed bridge no
  // longer serves the channel. Only a call already running when the bridge goes stays unanswered.
  EXPECT_EQ(Call("list").kind, Kind::kNoHandler);
}

}  // namespace
}  // namespace host
