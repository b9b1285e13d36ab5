/*
 * Fetches the scheduler's queue names with a single request over a connection made for this call
 * and closed on return. The outcome of that request decides between an empty list, a PrinterError
 * with a French text, and a walk through the answer that collects the names.
 */
#include "cups_queues.h"

#include <string_view>

#include "cups_connection.h"
#include "printer_error.h"

namespace host {

namespace {

constexpr char kSchedulerNotAnswering[] = "Le service d’impression ne repond pas. Reessayez dans un instant.";
constexpr char kSchedulerWantsPassword[] =
    "Le service d’impression demande un mot de passe, que Tillbrio ne peut pas fournir.";

}  // namespace

std::vector<std::string> ListCupsQueues() {
  std::vector<std::string> queues;
  CupsHttp http = ConnectToScheduler();
  if (!http) return queues;

  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
  // cupsDoRequest takes the request and frees it.
  IppMessage response(cupsDoRequest(http.get(), request, "/"));
  switch (OutcomeOf(http.get(), response.get())) {
    case RequestOutcome::kSucceeded:
      break;
    case RequestOutcome::kRefused:
      // Also how a scheduler without any queue answers.
      return queues;
    case RequestOutcome::kNoAnswer:
      throw PrinterError(kSchedulerNotAnswering);
    case RequestOutcome::kPasswordRequired:
      throw PrinterError(kSchedulerWantsPassword);
  }

  for (ipp_attribute_t* attribute = ippFirstAttribute(response.get()); attribute != nullptr;
       attribute = ippNextAttribute(response.get())) {
    // The answer is one flat list in which the operation group comes before the printers, so the
    // group is checked as well as the name.
    if (ippGetGroupTag(attribute) != IPP_TAG_PRINTER || ippGetValueTag(attribute) != IPP_TAG_NAME) continue;
    const char* name = ippGetName(attribute);
    // libcups puts nameless separators between groups, and building a string_view from null would
    // be undefined.
    if (name == nullptr || std::string_view(name) != "printer-name") continue;
    const char* value = ippGetString(attribute, 0, nullptr);
    if (value != nullptr && value[0] != '\0') queues.emplace_back(value);
  }
  return queues;
}

}  // namespace host
