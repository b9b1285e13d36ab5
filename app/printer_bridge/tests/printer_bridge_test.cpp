/*
 * Plays both ends of the printer bridge, the page and the host, and checks what each of them
 * receives. A call goes from Handle or StartHandle into the bridge, through the fixture's origin
 * check, over an in-process messenger to the host handler, and back as a map compared whole.
 * Nothing moves until the manual runner is run, so a test decides when waiting calls go on. Tables
 * of cases share one fixture, which is why the loops that look at recorded host calls clear them
 * before each case.
 */
#include "app/printer_bridge.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/delay.h"
#include "engine/manual_task_runner.h"

namespace app {
namespace {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodCall;
using engine::MethodReply;
using namespace std::chrono_literals;

// These repeat the bridge's texts, since the originals sit in an unnamed namespace of its source.
// A change of wording there has to be made here too.
const char kRefused[] = "Cette page ne peut pas accéder aux imprimantes.";
const char kUnknownAction[] = "Action imprimante inconnue.";
const char kInvalidPrintData[] = "Données d’impression invalides.";
const char kPrinterUnavailable[] = "Imprimante indisponible. Vérifiez la connexion avant de réessayer.";
const char kPrintingUnavailable[] =
    "Impression indisponible. Utilisez une version récente de Tillbrio et vérifiez les réglages de l’appareil.";
// The next two are texts of the host, not of the bridge: FailureText hands an error reply's
// message to the page unchanged, so the tests expect them back letter for letter.
const char kBusy[] = "Une operation imprimante est deja en cours.";
const char kGone[] = "Cette imprimante n’est plus installee sur cet appareil.";

// The entries stand in the order in which the bridge writes them, "ok" first, because comparing
// maps compares the key order too.
EncodableMap Failure(const char* text) { return EncodableMap{{"ok", false}, {"error", text}}; }
EncodableMap Succeeded() { return EncodableMap{{"ok", true}}; }

// Builds a list of separate int32 values, the shape of a page's JSON array, rather than one of the
// typed buffers that the validation also takes.
EncodableList Numbers(size_t count, int value) { return EncodableList(count, EncodableValue(int32_t{value})); }

// Standard base64 (RFC 4648, section 4) with padding, written bit by bit.
std::string EncodeBase64(const std::vector<uint8_t>& bytes) {
  // The tests have their own encoder so that the bridge's decoding is checked against a second,
  // independent writing of the format.
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  uint32_t bits = 0;
  int held = 0;
  for (uint8_t byte : bytes) {
    // Only the lowest |held| bits still count; older ones drift out at the top. For {27, 64}, 27
    // gives 27 >> 2 = 6, "G", and leaves two bits. With 64 the value is 6976, ten bits are held,
    // and (6976 >> 4) & 63 = 52 gives "0". Four zero bits remain.
    bits = bits << 8 | byte;
    held += 8;
    while (held >= 6) text += kLetters[(bits >> (held -= 6)) & 63];
  }
  // Two or four bits may be left over. They are filled up with zeros on the right, which the
  // canonical form demands: the four zero bits left by {27, 64} become "A", and one "=" then
  // completes "G0A=".
  if (held > 0) text += kLetters[(bits << (6 - held)) & 63];
  while (text.size() % 4 != 0) text += '=';
  return text;
}

// Takes a text rather than a char because the characters repeated here, such as "é", take several
// bytes in UTF-8.
std::string Repeat(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Both entries are open values, so that a case can put the wrong type in either place.
EncodableMap PrintRequest(EncodableValue device, EncodableValue bytes) {
  return EncodableMap{{"action", "print"}, {"device", std::move(device)}, {"bytes", std::move(bytes)}};
}

// The smallest request that tests reuse when print must pass validation. Some replace its "action"
// to show that the other actions ignore the device and the bytes.
EncodableMap ValidPrint() { return PrintRequest(EncodableValue("printer:Caisse"), EncodableList{27, 64}); }

// The app's bridge against a host end that the test plays on the real messenger:
// by default the host answers every call with success and null, and the page is
// on the configured site.
class PrinterBridgeTest : public ::testing::Test {
 public:
  // The handler looks at |host| on each call, so a test can change the host's behaviour between
  // calls without registering again.
  PrinterBridgeTest() {
    hostChannel.SetMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodReply> reply) {
      // Recorded before the host acts, so a call counts even when its reply is an error, is held
      // back or is dropped.
      hostCalls.push_back(call);
      if (host) {
        host(call, std::move(reply));
      } else {
        reply->Success();
      }
    });
  }

  // Answers after a turn of the runner, as the web view answers the page
  // address asynchronously.
  Task<bool> CheckOrigin() {
    // Counted before the wait, so checks that go on to fail are included.
    ++originChecks;
    co_await Delay(runner, 0ms);
    // Both flags are read after the wait. The exception therefore leaves from a resumed task and
    // reaches Serve at its co_await, not at the call that made the task.
    if (originFails) throw std::runtime_error("web view gone");
    co_return sameOrigin;
  }

  // Starts a call without running the runner, so several can be under way at once. The callback
  // keeps a reference to |out|, which must live until the call ends or is dropped; |out| stays
  // empty while the call waits.
  void StartHandle(const EncodableList& arguments, std::optional<EncodableMap>& out) {
    Detach(bridge.handle(arguments), [&out](EncodableMap response) { out = std::move(response); });
  }

  // Runs one call to its end. The token must never come back to the page.
  EncodableMap Handle(const EncodableList& arguments) {
    std::optional<EncodableMap> response;
    StartHandle(arguments, response);
    runner.RunUntilIdle();
    // Still empty with the runner idle means that the call waits for a reply nobody will send. The
    // empty map returned then equals none of the expected answers.
    if (!response) {
      ADD_FAILURE() << "handle did not finish";
      return EncodableMap();
    }
    EXPECT_EQ(engine::DebugString(EncodableValue(*response)).find(bridge.token()), std::string::npos);
    return *response;
  }

  // Wraps a request in the two arguments that handle admits, the token of the fixture's own bridge
  // first. Another bridge draws another token and would refuse these.
  EncodableList Call(EncodableValue request) { return EncodableList{EncodableValue(bridge.token()), request}; }

  // Makes the host answer within its handler, after which the reply object is gone. Tests that
  // answer later set |host| themselves to keep the reply.
  void ReplyWith(std::function<void(MethodReply&)> answer) {
    host = [answer](const MethodCall&, std::unique_ptr<MethodReply> reply) { answer(*reply); };
  }

  // The order of these members matters: the messenger needs the runner, and the channel and the
  // bridge need the messenger. The bridge comes last, so it is destroyed first, while all that its
  // origin check uses still exists.
  engine::ManualTaskRunner runner;
  engine::InProcessMessenger messenger{runner};
  engine::MethodChannel hostChannel{messenger, "tillbrio/printer"};
  std::function<void(const MethodCall&, std::unique_ptr<MethodReply>)> host;
  std::vector<MethodCall> hostCalls;
  bool sameOrigin = true;
  bool originFails = false;
  int originChecks = 0;
  PrinterBridge bridge{messenger, [this] { return CheckOrigin(); }};
};

// These refusals are made in handle itself, before Serve starts, in the order argument count,
// token, type of the request.
TEST_F(PrinterBridgeTest, RefusesCallsThatFailAdmissionBeforeAskingTheOrigin) {
  std::string upper = bridge.token();
  std::string lower = bridge.token();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Upper and lower case can both equal the token only if it has no letters, and then the two case
  // rows below would prove nothing.
  ASSERT_TRUE(upper != bridge.token() || lower != bridge.token());
  const EncodableValue token(bridge.token());
  const EncodableValue list(EncodableMap{{"action", "list"}});
  const EncodableValue print(ValidPrint());

  struct Case {
    const char* name;
    EncodableList arguments;
  };
  // Each row breaks one admission rule and keeps the others. The token is 32 random bytes in
  // base64, 43 letters and one "=", so substr(0, 43) removes just the padding and is refused for
  // its length. Rows with a valid print show that a good request does not make up for a bad token
  // or a wrong argument count.
  const Case cases[] = {
      {"no argument", {}},
      {"the token alone", {token}},
      {"three arguments", {token, list, EncodableValue("extra")}},
      {"three arguments with a print", {token, print, EncodableValue()}},
      {"token in upper case", {EncodableValue(upper), list}},
      {"token in lower case", {EncodableValue(lower), list}},
      {"token without its padding", {EncodableValue(bridge.token().substr(0, 43)), list}},
      {"token with one more character", {EncodableValue(bridge.token() + "="), list}},
      {"token as a number", {EncodableValue(int32_t{44}), print}},
      {"no token", {EncodableValue(), print}},
      {"request as an array", {token, EncodableValue(EncodableList{list})}},
      {"print request as an array", {token, EncodableValue(EncodableList{EncodableValue("print"), print})}},
      {"request as a text", {token, EncodableValue("print")}},
      {"request as a number", {token, EncodableValue(int32_t{1})}},
      {"request as null", {token, EncodableValue()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Handle(c.arguments), Failure(kRefused));
  }
  // No origin check ran, so a caller without the token cannot make the bridge ask the web view for
  // the page's address.
  EXPECT_EQ(originChecks, 0);
  EXPECT_TRUE(hostCalls.empty());
}

TEST_F(PrinterBridgeTest, AsksTheOriginAfreshForEveryCallAndRefusesAnythingButYes) {
  EXPECT_EQ(Handle(Call(ValidPrint())), Succeeded());
  sameOrigin = false;
  EXPECT_EQ(Handle(Call(ValidPrint())), Failure(kRefused));
  // Set back to true so that the next refusal can come only from the exception.
  sameOrigin = true;
  originFails = true;
  EXPECT_EQ(Handle(Call(ValidPrint())), Failure(kRefused));
  // Three calls, three checks: an earlier yes is not kept for later calls. Only the first call got
  // as far as the host.
  EXPECT_EQ(originChecks, 3);
  EXPECT_EQ(hostCalls.size(), 1u);
}

TEST_F(PrinterBridgeTest, OriginCheckThatCannotRunRefuses) {
  // This lambda is not a coroutine, so it throws when called, before there is a task to await.
  // Serve makes the call inside its try block, which turns this into a refusal as well.
  PrinterBridge throwing(messenger, []() -> Task<bool> { throw std::runtime_error("no web view"); });
  // With no check to call, Serve skips it and |admitted| keeps its initial false.
  PrinterBridge missing(messenger, nullptr);
  for (PrinterBridge* other : {&throwing, &missing}) {
    std::optional<EncodableMap> response;
    // Built by hand because Call would present the token of the fixture's bridge.
    EncodableList arguments{EncodableValue(other->token()), EncodableValue(ValidPrint())};
    Detach(other->handle(arguments), [&](EncodableMap r) { response = std::move(r); });
    runner.RunUntilIdle();
    EXPECT_EQ(response, Failure(kRefused));
  }
  EXPECT_TRUE(hostCalls.empty());
}

TEST_F(PrinterBridgeTest, UnknownActionsAreAnsweredWithoutTheHost) {
  struct Case {
    const char* name;
    EncodableMap request;
  };
  // The names are compared exactly, so another case or a trailing space matches no branch of
  // Dispatch; an absent or non-text action is turned away before the comparisons. The "Print" row
  // has a valid device and bytes, which leaves the capital as the only cause.
  const Case cases[] = {
      {"LIST", {{"action", "LIST"}}},
      {"Print", {{"action", "Print"}, {"device", "printer:Caisse"}, {"bytes", EncodableList{27}}}},
      {"Settings", {{"action", "Settings"}}},
      {"empty", {{"action", ""}}},
      {"with a space", {{"action", "list "}}},
      {"missing", {{"device", "printer:Caisse"}}},
      {"empty request", {}},
      {"number", {{"action", int32_t{1}}}},
      {"null", {{"action", EncodableValue()}}},
      {"list of texts", {{"action", EncodableList{EncodableValue("list")}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Handle(Call(c.request)), Failure(kUnknownAction));
  }
  EXPECT_TRUE(hostCalls.empty());
}

TEST_F(PrinterBridgeTest, ListPassesTheHostsRecordsThroughWithThePlatform) {
  // The bridge checks only that the host's value is a list. It does not look into the records, so
  // they must come back unchanged, accents and all.
  const EncodableList records{
      EncodableMap{{"id", "printer:Caisse_Épicerie"}, {"name", "Caisse_Épicerie (imprimante CUPS)"},
                   {"transport", TILLBRIO_PLATFORM_NAME}},
      EncodableMap{{"id", "serial:COM5"}, {"name", "COM5 (port serie)"}, {"transport", TILLBRIO_PLATFORM_NAME}},
  };
  ReplyWith([&](MethodReply& reply) { reply.Success(records); });
  // Entries that only "print" reads are ignored, and not sent.
  EncodableMap request = ValidPrint();
  request.Set(EncodableValue("action"), EncodableValue("list"));
  EncodableMap response = Handle(Call(request));

  const EncodableMap expected{{"ok", true}, {"devices", records}, {"platform", TILLBRIO_PLATFORM_NAME}};
  EXPECT_EQ(response, expected);  // Map equality includes the key order.
  ASSERT_EQ(hostCalls.size(), 1u);
  EXPECT_EQ(hostCalls[0].method, "list");
  // The request had a device and bytes as well, yet "list" is sent without arguments.
  EXPECT_TRUE(hostCalls[0].arguments.IsNull());

  // Success with null counts as no printers, whereas a text or a map in its place is a failure, as
  // HostFailuresBecomeTheirTexts shows.
  ReplyWith([](MethodReply& reply) { reply.Success(); });
  EXPECT_EQ(Handle(Call(EncodableMap{{"action", "list"}})),
            (EncodableMap{{"ok", true}, {"devices", EncodableList{}}, {"platform", TILLBRIO_PLATFORM_NAME}}));
}

TEST_F(PrinterBridgeTest, SettingsIgnoresPrintEntriesAndTheHostsValue) {
  // Dispatch looks only at the kind of the reply to "settings", so a value of an unexpected type
  // must not turn success into failure.
  ReplyWith([](MethodReply& reply) { reply.Success(EncodableValue("ignored")); });
  EncodableMap request = ValidPrint();
  request.Set(EncodableValue("action"), EncodableValue("settings"));
  EXPECT_EQ(Handle(Call(request)), Succeeded());
  ASSERT_EQ(hostCalls.size(), 1u);
  EXPECT_EQ(hostCalls[0].method, "settings");
  EXPECT_TRUE(hostCalls[0].arguments.IsNull());
}

TEST_F(PrinterBridgeTest, HostFailuresBecomeTheirTexts) {
  struct Case {
    const char* name;
    // Gets the whole fixture, because some rows replace a message handler instead of setting
    // |host|.
    std::function<void(PrinterBridgeTest&)> arrange;
    const char* list;  // the expected "error" for a "list"; nullptr for success
    const char* other;  // the same for "settings" and "print"
  };
  auto replies = [](std::function<void(MethodReply&)> answer) {
    return [answer](PrinterBridgeTest& t) { t.ReplyWith(answer); };
  };
  // The last two rows replace the handler that the fixture's constructor registered, and |host| is
  // not consulted from then on. Rows that use |replies| must therefore stay above them.
  const Case cases[] = {
      {"busy", replies([](MethodReply& r) { r.Error("busy", kBusy); }), kBusy, kBusy},
      {"printer with a text", replies([](MethodReply& r) { r.Error("printer", kGone); }), kGone, kGone},
      {"error without a message", replies([](MethodReply& r) { r.Error("printer"); }), kPrinterUnavailable,
       kPrinterUnavailable},
      {"not implemented", replies([](MethodReply& r) { r.NotImplemented(); }), kPrintingUnavailable,
       kPrintingUnavailable},
      {"list result that is a text", replies([](MethodReply& r) { r.Success(EncodableValue("COM5")); }),
       kPrintingUnavailable, nullptr},
      {"list result that is a map", replies([](MethodReply& r) { r.Success(EncodableMap{{"id", "serial:COM5"}}); }),
       kPrintingUnavailable, nullptr},
      {"no handler at all", [](PrinterBridgeTest& t) { t.hostChannel.SetMethodCallHandler(nullptr); },
       kPrintingUnavailable, kPrintingUnavailable},
      {"reply that does not decode",
       [](PrinterBridgeTest& t) {
         // Registered on the messenger, below the method channel, so that the raw bytes reach the
         // bridge without being encoded as a method reply.
         t.messenger.SetMessageHandler("tillbrio/printer", [](const engine::BinaryMessage&, engine::BinaryReply reply) {
           reply.Send({1, 200});
         });
       },
       kPrintingUnavailable, kPrintingUnavailable},
  };
  for (const Case& c : cases) {
    c.arrange(*this);
    for (const char* action : {"list", "settings", "print"}) {
      SCOPED_TRACE(std::string(c.name) + " for " + action);
      EncodableMap request = ValidPrint();
      request.Set(EncodableValue("action"), EncodableValue(action));
      // A null |other| means success: a value of the wrong type spoils only "list", since
      // "settings" and a plain print do not read it.
      const char* error = std::string(action) == "list" ? c.list : c.other;
      EXPECT_EQ(Handle(Call(request)), error ? Failure(error) : Succeeded());
    }
  }
}

TEST_F(PrinterBridgeTest, PrintValidationDecidesWhetherTheHostIsCalled) {
  const EncodableValue device("printer:Caisse");
  const EncodableValue bytes(EncodableList{27, 64});
  // 65 535 good items and a bad one at the very end: it is refused only if the scan reaches the
  // last item.
  EncodableList lastItemBad = Numbers(65536, 255);
  lastItemBad.back() = EncodableValue(int32_t{256});

  struct Case {
    const char* name;
    EncodableMap request;
    bool valid;
  };
  // Lengths count UTF-16 units, not bytes. "é" takes two bytes and "€" three but one unit each, so
  // 512 of either pass. "🧾" takes two units, so 256 of them make exactly 512 and one more "a"
  // makes 513. Numbers must be integers by type, not just by value: 10.0 is refused, and 255
  // passes as a 64-bit integer.
  const Case cases[] = {
      // The device text, measured in UTF-16 code units.
      {"no device", {{"action", "print"}, {"bytes", bytes}}, false},
      {"device as a number", PrintRequest(EncodableValue(int32_t{5}), bytes), false},
      {"device as a list", PrintRequest(EncodableValue(EncodableList{device}), bytes), false},
      {"empty device", PrintRequest(EncodableValue(""), bytes), false},
      {"device of one unit", PrintRequest(EncodableValue("é"), bytes), true},
      {"device of 512 é", PrintRequest(EncodableValue(Repeat("é", 512)), bytes), true},
      {"device of 513 é", PrintRequest(EncodableValue(Repeat("é", 513)), bytes), false},
      {"device of 512 €", PrintRequest(EncodableValue(Repeat("€", 512)), bytes), true},
      {"device of 256 surrogate pairs", PrintRequest(EncodableValue(Repeat("🧾", 256)), bytes), true},
      {"device of 256 surrogate pairs and a", PrintRequest(EncodableValue(Repeat("🧾", 256) + "a"), bytes), false},
      // The ticket bytes.
      {"no bytes", {{"action", "print"}, {"device", device}}, false},
      {"bytes as a text", PrintRequest(device, EncodableValue("1b40")), false},
      {"bytes as a map", PrintRequest(device, EncodableValue(EncodableMap{{"0", 27}})), false},
      {"empty bytes", PrintRequest(device, EncodableValue(EncodableList{})), false},
      {"65 536 items", PrintRequest(device, Numbers(65536, 0)), true},
      {"65 537 items", PrintRequest(device, Numbers(65537, 0)), false},
      {"items 0 and 255", PrintRequest(device, EncodableList{0, 255}), true},
      {"item 255 as a 64-bit integer", PrintRequest(device, EncodableList{int64_t{255}}), true},
      {"item 256", PrintRequest(device, EncodableList{0, 256}), false},
      {"item -1", PrintRequest(device, EncodableList{-1, 0}), false},
      {"item 10.5", PrintRequest(device, EncodableList{10.5}), false},
      {"item 10.0", PrintRequest(device, EncodableList{10.0}), false},
      {"item \"10\"", PrintRequest(device, EncodableList{EncodableValue("10")}), false},
      {"item true", PrintRequest(device, EncodableList{true}), false},
      {"item null", PrintRequest(device, EncodableList{EncodableValue()}), false},
      {"item 2^32 as a 64-bit integer", PrintRequest(device, EncodableList{int64_t{1} << 32}), false},
      {"last of 65 536 items is 256", PrintRequest(device, lastItemBad), false},
      {"byte buffer", PrintRequest(device, std::vector<uint8_t>{27, 64}), true},
      {"int32 list with 300", PrintRequest(device, std::vector<int32_t>{27, 300}), false},
      {"int64 list", PrintRequest(device, std::vector<int64_t>{27, 64}), true},
      {"float64 list", PrintRequest(device, std::vector<double>{27, 64}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hostCalls.clear();
    EncodableMap response = Handle(Call(c.request));
    if (!c.valid) {
      EXPECT_EQ(response, Failure(kInvalidPrintData));
      EXPECT_TRUE(hostCalls.empty());
      continue;
    }
    EXPECT_EQ(response, Succeeded());
    ASSERT_EQ(hostCalls.size(), 1u);
    EXPECT_EQ(hostCalls[0].method, "print");
    // The host gets the device unchanged and the items as one byte buffer.
    std::vector<uint8_t> sent;
    const EncodableValue* items = c.request.Find("bytes");
    // The valid rows carry their bytes in three shapes, a list of values, a byte buffer and an
    // int64 list, and the host must get the same buffer for all of them.
    if (const auto* list = items->GetIf<EncodableList>()) {
      for (const EncodableValue& item : *list) {
        int64_t n = 0;
        // Reads 32-bit and 64-bit items alike, both of which occur in the valid rows.
        item.GetInteger(&n);
        sent.push_back(static_cast<uint8_t>(n));
      }
    } else if (const auto* buffer = items->GetIf<std::vector<uint8_t>>()) {
      sent = *buffer;
    } else {
      // Only the int64 list is left here. A valid row of yet another type needs its own branch,
      // since GetIf would give null for it.
      for (int64_t n : *items->GetIf<std::vector<int64_t>>()) sent.push_back(static_cast<uint8_t>(n));
    }
    const EncodableMap arguments{{"device", *c.request.Find("device")}, {"bytes", sent}};
    EXPECT_EQ(hostCalls[0].arguments, EncodableValue(arguments));
  }
}

// The packed ticket that the page script sends in place of a list of bytes: read
// in its one canonical base64 spelling only, and never beside a list.
TEST_F(PrinterBridgeTest, PackedTicketIsReadOnlyInItsCanonicalFormAndAlone) {
  // Takes a value rather than a string, so that a row can also send something that is not a text.
  const auto packed = [](EncodableValue text) {
    return EncodableMap{{"action", "print"}, {"device", "printer:Caisse"}, {"bytesBase64", std::move(text)}};
  };
  std::vector<uint8_t> all(65536);
  // Seven is odd, so each run of 256 items holds every byte value once, and i >> 8 shifts each run
  // against the one before: item 1 is 7, item 257 is 1800 mod 256 = 8. Lost or swapped blocks
  // would show.
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  const std::string allText = EncodeBase64(all);
  EncodableMap withBoth = packed(EncodableValue("G0A="));
  withBoth.AppendUnchecked("bytes", EncodableList{27, 64});
  EncodableMap withNullList = packed(EncodableValue("G0A="));
  // A null "bytes" refuses the request too: the presence of the entry decides, not its value.
  withNullList.AppendUnchecked("bytes", EncodableValue());

  struct Case {
    const char* name;
    EncodableMap request;
    std::optional<std::vector<uint8_t>> printed;
  };
  // 65 536 and 65 537 bytes both take 87 384 letters and differ only in padding, "==" against "=",
  // so the text's length alone cannot enforce the limit. "/w==" and "/x==" would both yield 255,
  // but "x" sets a bit that no byte uses, so only the first spelling is accepted; "G0B=" fails
  // likewise. The NUL row gives its length explicitly, or the string would end after three
  // letters.
  const Case cases[] = {
      {"one byte", packed(EncodableValue("/w==")), std::vector<uint8_t>{255}},
      {"two bytes", packed(EncodableValue("G0A=")), std::vector<uint8_t>{27, 64}},
      {"three bytes", packed(EncodableValue("AAEC")), std::vector<uint8_t>{0, 1, 2}},
      {"65 536 bytes of every value", packed(EncodableValue(allText)), all},
      {"65 537 bytes", packed(EncodableValue(EncodeBase64(std::vector<uint8_t>(65537, 1)))), std::nullopt},
      {"empty text", packed(EncodableValue("")), std::nullopt},
      {"not a text", packed(EncodableValue(EncodableList{27})), std::nullopt},
      {"length not a multiple of four", packed(EncodableValue("G0A")), std::nullopt},
      {"base64url letters", packed(EncodableValue("-_8=")), std::nullopt},
      {"a space", packed(EncodableValue("G0A =")), std::nullopt},
      {"padding inside", packed(EncodableValue("G0==G0A=")), std::nullopt},
      {"padding only", packed(EncodableValue("====")), std::nullopt},
      {"three padding letters", packed(EncodableValue("G===")), std::nullopt},
      {"unused bits set after one byte", packed(EncodableValue("/x==")), std::nullopt},
      {"unused bits set after two bytes", packed(EncodableValue("G0B=")), std::nullopt},
      {"a NUL letter", packed(EncodableValue(std::string("G0A\0", 4))), std::nullopt},
      {"beside a list", withBoth, std::nullopt},
      {"beside a null list", withNullList, std::nullopt},
      {"good text, bad device", {{"action", "print"}, {"device", ""}, {"bytesBase64", "G0A="}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hostCalls.clear();
    EncodableMap response = Handle(Call(c.request));
    if (!c.printed) {
      EXPECT_EQ(response, Failure(kInvalidPrintData));
      EXPECT_TRUE(hostCalls.empty());
      continue;
    }
    EXPECT_EQ(response, Succeeded());
    ASSERT_EQ(hostCalls.size(), 1u);
    // The host gets exactly what a list of the same bytes gives it.
    const EncodableMap arguments{{"device", "printer:Caisse"}, {"bytes", *c.printed}};
    EXPECT_EQ(hostCalls[0].arguments, EncodableValue(arguments));
  }
}

// Has the six keys that the bridge itself writes for an unknown status. The bridge checks only
// that the status is a map, so the values here are free.
EncodableMap StatusRecord(EncodableValue paper) {
  return EncodableMap{{"online", false}, {"paper", std::move(paper)}, {"cover", "closed"},
                      {"drawer", EncodableValue()}, {"error", false}, {"jobs", EncodableValue()}};
}

TEST_F(PrinterBridgeTest, StatusChecksTheDeviceAsPrintDoesAndPassesTheHostsAnswerOn) {
  const EncodableMap answer{{"status", StatusRecord(EncodableValue("out"))}, {"text", "Papier epuise."}};
  ReplyWith([&](MethodReply& reply) { reply.Success(answer); });
  struct Case {
    const char* name;
    EncodableValue device;
    bool valid;
  };
  const Case cases[] = {
      {"no device", EncodableValue(), false},
      {"device as a number", EncodableValue(int32_t{5}), false},
      {"empty device", EncodableValue(""), false},
      {"device of 512 €", EncodableValue(Repeat("€", 512)), true},
      {"device of 513 é", EncodableValue(Repeat("é", 513)), false},
      {"serial device", EncodableValue("serial:/dev/ttyS0"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hostCalls.clear();
    EncodableMap request{{"action", "status"}, {"bytes", EncodableList{27}}};
    // A null device in the table stands for a request without the entry, not for one that holds
    // null.
    if (!c.device.IsNull()) request.Set("device", c.device);
    EncodableMap response = Handle(Call(request));
    if (!c.valid) {
      // A bad device has its own text here, whereas "print" answers one text for a bad device and
      // bad bytes alike.
      EXPECT_EQ(response, Failure("Imprimante invalide."));
      EXPECT_TRUE(hostCalls.empty());
      continue;
    }
    EXPECT_EQ(response, (EncodableMap{{"ok", true}, {"status", *answer.Find("status")}, {"text", "Papier epuise."}}));
    ASSERT_EQ(hostCalls.size(), 1u);
    EXPECT_EQ(hostCalls[0].method, "status");
    // Only the device goes to the host; the request's other entries stay here.
    EXPECT_EQ(hostCalls[0].arguments, EncodableValue(EncodableMap{{"device", c.device}}));
  }

  const EncodableMap status{{"action", "status"}, {"device", "printer:Caisse"}};
  // The first three replies are not successes and take their text from FailureText. The last two
  // are successes without a status map, which the page could not use, so they count as an unusable
  // host.
  const std::vector<std::pair<const char*, std::function<void(MethodReply&)>>> failures = {
      {kBusy, [](MethodReply& r) { r.Error("busy", kBusy); }},
      {kGone, [](MethodReply& r) { r.Error("printer", kGone); }},
      {kPrintingUnavailable, [](MethodReply& r) { r.NotImplemented(); }},
      {kPrintingUnavailable, [](MethodReply& r) { r.Success(); }},
      {kPrintingUnavailable, [](MethodReply& r) { r.Success(EncodableMap{{"text", "Imprimante prete."}}); }},
  };
  for (const auto& [text, reply] : failures) {
    SCOPED_TRACE(text);
    ReplyWith(reply);
    EXPECT_EQ(Handle(Call(status)), Failure(text));
  }
}

TEST_F(PrinterBridgeTest, OnlyConfirmTrueReachesTheHostAndPlainPrintsStayAsTheyWere) {
  struct Case {
    const char* name;
    // Empty leaves the entry out of the request, which is a different case from an entry that
    // holds null.
    std::optional<EncodableValue> confirm;
    bool confirmed;
  };
  const Case cases[] = {
      {"absent", std::nullopt, false},
      {"false", EncodableValue(false), false},
      {"the text true", EncodableValue("true"), false},
      {"the number 1", EncodableValue(int32_t{1}), false},
      {"null", EncodableValue(), false},
      {"true", EncodableValue(true), true},
  };
  const EncodableMap printed{{"outcome", "printed"}, {"status", StatusRecord(EncodableValue("ok"))},
                             {"text", "Ticket imprime."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hostCalls.clear();
    // A host of today answers a print with null whatever it is sent.
    ReplyWith([&](MethodReply& reply) { c.confirmed ? reply.Success(printed) : reply.Success(); });
    EncodableMap request = ValidPrint();
    if (c.confirm) request.Set("confirm", *c.confirm);
    EncodableMap response = Handle(Call(request));
    ASSERT_EQ(hostCalls.size(), 1u);
    EncodableMap arguments{{"device", "printer:Caisse"}, {"bytes", std::vector<uint8_t>{27, 64}}};
    if (c.confirmed) {
      // Added last, as the bridge does, because the comparison of the arguments includes their
      // order. In the other cases the exact match shows that no "confirm" is sent at all, not even
      // false.
      arguments.Set("confirm", true);
      EXPECT_EQ(response, (EncodableMap{{"ok", true}, {"outcome", "printed"}, {"status", *printed.Find("status")},
                                        {"text", "Ticket imprime."}}));
    } else {
      EXPECT_EQ(response, Succeeded());
    }
    EXPECT_EQ(hostCalls[0].arguments, EncodableValue(arguments));
  }
}

TEST_F(PrinterBridgeTest, ConfirmedPrintAnswersEachOutcome) {
  EncodableMap request = ValidPrint();
  request.Set("confirm", true);
  const EncodableValue out = StatusRecord(EncodableValue("out"));
  const EncodableValue unknown = StatusRecord(EncodableValue());
  // The answer for a success that cannot be read: "ok" stays true, the outcome is unknown and each
  // status field is null.
  const EncodableMap unread{{"ok", true},
                            {"outcome", "unknown"},
                            {"status", EncodableMap{{"online", EncodableValue()}, {"paper", EncodableValue()},
                                                    {"cover", EncodableValue()}, {"drawer", EncodableValue()},
                                                    {"error", EncodableValue()}, {"jobs", EncodableValue()}}},
                            {"text", "Ticket envoyé. L’imprimante n’a pas confirmé l’impression."}};
  struct Case {
    const char* name;
    EncodableValue host;
    EncodableMap expected;
  };
  // In the "failed" row the host's text moves to "error" and "ok" turns false, though the host
  // replied with success. "queued" and "unknown" keep "ok" true and the text under "text".
  const Case cases[] = {
      {"queued", EncodableMap{{"outcome", "queued"}, {"status", out}, {"text", "Ticket en attente."}},
       EncodableMap{{"ok", true}, {"outcome", "queued"}, {"status", out}, {"text", "Ticket en attente."}}},
      {"unknown", EncodableMap{{"outcome", "unknown"}, {"status", unknown}, {"text", "Ticket envoye."}},
       EncodableMap{{"ok", true}, {"outcome", "unknown"}, {"status", unknown}, {"text", "Ticket envoye."}}},
      {"failed", EncodableMap{{"outcome", "failed"}, {"status", out}, {"text", "Travail annule."}},
       EncodableMap{{"ok", false}, {"error", "Travail annule."}, {"outcome", "failed"}, {"status", out}}},
      // The host said success, so the ticket was handed over: whatever else it
      // said, the page must not be told to send it again.
      {"an outcome of no known kind", EncodableMap{{"outcome", "maybe"}, {"status", out}, {"text", "?"}}, unread},
      {"no status", EncodableMap{{"outcome", "printed"}, {"text", "Ticket imprime."}}, unread},
      {"a host that answers null", EncodableValue(), unread},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyWith([&](MethodReply& reply) { reply.Success(c.host); });
    EXPECT_EQ(Handle(Call(request)), c.expected);
  }
  // An error reply never gets to the reading of outcomes, so here even a confirmed print is a
  // plain failure with the host's text.
  ReplyWith([](MethodReply& r) { r.Error("printer", kGone); });
  EXPECT_EQ(Handle(Call(request)), Failure(kGone));
}

TEST_F(PrinterBridgeTest, RequestWithANonTextKeyIsAnUnavailablePrinter) {
  // The action is a good one, so the integer key alone causes the failure. Serve tests the keys
  // after the origin check and before Dispatch, hence the "unavailable" text and no host call.
  EncodableMap request{{"action", "list"}, {int32_t{0}, "x"}};
  EXPECT_EQ(Handle(Call(request)), Failure(kPrintingUnavailable));
  EXPECT_TRUE(hostCalls.empty());
}

TEST_F(PrinterBridgeTest, CallsAreNotSerialised) {
  // The host holds the first operation and answers anything else "busy", as it does.
  std::unique_ptr<MethodReply> running;
  host = [&](const MethodCall&, std::unique_ptr<MethodReply> reply) {
    if (running) {
      reply->Error("busy", kBusy);
    } else {
      running = std::move(reply);
    }
  };
  std::optional<EncodableMap> first, second;
  // Both calls are started before the runner turns, so the second is on its way while the first
  // still waits for the host.
  StartHandle(Call(ValidPrint()), first);
  StartHandle(Call(EncodableMap{{"action", "list"}}), second);
  runner.RunUntilIdle();
  EXPECT_EQ(hostCalls.size(), 2u);
  EXPECT_FALSE(first);
  // The second call has its answer while the first is still open, so the bridge neither queues
  // calls nor refuses them itself: "busy" is the host's word.
  EXPECT_EQ(second, Failure(kBusy));

  running->Success();
  runner.RunUntilIdle();
  EXPECT_EQ(first, Succeeded());
}

TEST_F(PrinterBridgeTest, CallThatTheHostDropsNeverFinishesAndLeavesNothing) {
  // The host window going away drops the running call unanswered.
  std::unique_ptr<MethodReply> running;
  host = [&](const MethodCall&, std::unique_ptr<MethodReply> reply) { running = std::move(reply); };
  std::optional<EncodableMap> response;
  // A ticket of the largest size, so that a call left behind would hold on to a good deal of
  // memory.
  StartHandle(Call(PrintRequest(EncodableValue("printer:Caisse"), Numbers(65536, 7))), response);
  runner.RunUntilIdle();
  ASSERT_TRUE(running);
  // Destroys the reply unanswered. The page's call then gets no answer, not even a failure, and no
  // work may be left in the runner.
  running.reset();
  runner.RunUntilIdle();
  EXPECT_FALSE(response);
  EXPECT_EQ(runner.PendingCount(), 0u);
}

TEST_F(PrinterBridgeTest, CallMayOutliveTheBridge) {
  std::unique_ptr<MethodReply> running;
  host = [&](const MethodCall&, std::unique_ptr<MethodReply> reply) { running = std::move(reply); };
  std::optional<EncodableMap> response;
  {
    // The inner lambda is a coroutine but captures nothing, so its body needs nothing from the
    // temporary closure, which is gone once the task is returned.
    PrinterBridge shortLived(messenger, [] { return []() -> Task<bool> { co_return true; }(); });
    EncodableList arguments{EncodableValue(shortLived.token()), EncodableValue(EncodableMap{{"action", "list"}})};
    Detach(shortLived.handle(arguments), [&](EncodableMap r) { response = std::move(r); });
    // Takes the call as far as its wait for the host, so that the bridge is destroyed at the end
    // of this block with the call under way.
    runner.RunUntilIdle();
  }
  ASSERT_TRUE(running);
  running->Success(EncodableList{});
  runner.RunUntilIdle();
  // The answer still names the platform because Serve took copies of the channel and the platform
  // and does not go back to the bridge.
  EXPECT_EQ(response,
            (EncodableMap{{"ok", true}, {"devices", EncodableList{}}, {"platform", TILLBRIO_PLATFORM_NAME}}));
}

}  // namespace
}  // namespace app
