#include "cups_queues.h"

#include <string_view>

#include "cups_connection.h"

namespace host {

std::vector<std::string> ListCupsQueues() {
  std::vector<std::string> queues;
  CupsHttp http = ConnectToScheduler();
  if (!http) return queues;

  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
  // cupsDoRequest takes the request and frees it.
  IppMessage response(cupsDoRequest(http.get(), request, "/"));
  if (!response || !LastRequestSucceeded()) return queues;

  for (ipp_attribute_t* attribute = ippFirstAttribute(response.get()); attribute != nullptr;
       attribute = ippNextAttribute(response.get())) {
    if (ippGetGroupTag(attribute) != IPP_TAG_PRINTER || ippGetValueTag(attribute) != IPP_TAG_NAME) continue;
    const char* name = ippGetName(attribute);
    if (name == nullptr || std::string_view(name) != "printer-name") continue;
    const char* value = ippGetString(attribute, 0, nullptr);
    if (value != nullptr && value[0] != '\0') queues.emplace_back(value);
  }
  return queues;
}

}  // namespace host
