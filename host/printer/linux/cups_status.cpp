/*
 * Turns scheduler answers into printer status and print outcomes. The two Ask functions each send
 * one request on the caller's connection and copy what they need into plain structs, so nothing
 * points into the response once it is freed. The two pure functions then interpret those structs
 * without any connection: the outcome of a job starts from the status of its queue, and the job's
 * own state is weighed first, the queue's condition second.
 */
#include "cups_status.h"

#include <algorithm>

namespace host {
namespace {

constexpr char kQueueStopped[] = "File d’impression arretee.";
constexpr char kJobHeld[] = "Ticket retenu dans la file d’impression.";
constexpr char kJobRetried[] = "L’imprimante n’a pas pris le ticket ; il sera renvoye.";
constexpr char kJobCanceled[] =
    "Le ticket a ete annule dans la file d’impression. Verifiez l’imprimante avant de le renvoyer.";
constexpr char kJobAborted[] =
    "Le ticket n’a pas pu etre imprime. Verifiez l’imprimante et la file d’impression avant de le renvoyer.";

// The keyword of a reason without its "-report", "-warning" or "-error" suffix.
std::string Keyword(const std::string& reason) {
  // At most one suffix is cut: "media-empty-error" becomes "media-empty", while a reason that is
  // nothing but a suffix stays whole.
  for (const char* suffix : {"-report", "-warning", "-error"}) {
    const std::string ending(suffix);
    if (reason.size() > ending.size() && reason.ends_with(ending)) return reason.substr(0, reason.size() - ending.size());
  }
  return reason;
}

// Severity is ignored here, so "media-low", "media-low-report" and "media-low-warning" all match
// "media-low".
bool Has(const std::vector<std::string>& reasons, std::initializer_list<const char*> keywords) {
  return std::any_of(reasons.begin(), reasons.end(), [&](const std::string& reason) {
    const std::string keyword = Keyword(reason);
    return std::any_of(keywords.begin(), keywords.end(), [&](const char* k) { return keyword == k; });
  });
}

// The French text of an error reason that the record has no field for.
std::string ErrorText(const std::string& keyword) {
  if (keyword == "media-jam") return "Bourrage papier.";
  if (keyword == "marker-supply-empty" || keyword == "toner-empty") return "Consommable epuise.";
  if (keyword == "input-tray-missing") return "Bac a papier absent.";
  return "L’imprimante signale une erreur (" + keyword + ").";
}

bool IsAnyOf(const std::string& keyword, std::initializer_list<const char*> keywords) {
  return std::any_of(keywords.begin(), keywords.end(), [&](const char* k) { return keyword == k; });
}

// A missing attribute gives an empty list, just like "none", the keyword IPP uses when there is no
// reason to report.
std::vector<std::string> Keywords(ipp_attribute_t* attribute) {
  std::vector<std::string> keywords;
  if (attribute == nullptr) return keywords;
  for (int i = 0; i < ippGetCount(attribute); ++i) {
    const char* value = ippGetString(attribute, i, nullptr);
    if (value != nullptr && std::string(value) != "none") keywords.emplace_back(value);
  }
  return keywords;
}

}  // namespace

PrinterStatus StatusFromQueue(const CupsQueueState& queue) {
  PrinterStatus status;
  const bool stopped = queue.printer_state == static_cast<int>(CupsPrinterState::kStopped);
  status.online = !stopped && !Has(queue.reasons, {"offline", "paused", "shutdown"});
  // Out is tested before low: a printer that reports both "media-low-warning" and
  // "media-empty-error" must show as out of paper.
  if (Has(queue.reasons, {"media-empty", "media-needed"})) {
    status.paper = PaperState::kOut;
  } else if (Has(queue.reasons, {"media-low"})) {
    status.paper = PaperState::kNearEnd;
  }
  if (Has(queue.reasons, {"cover-open", "door-open", "interlock-open"})) status.cover_open = true;
  // Gives the optional a value, so that it can be dereferenced below; empty text stands for no
  // error.
  status.error = "";
  for (const std::string& reason : queue.reasons) {
    const std::string keyword = Keyword(reason);
    // Only the full reason still carries its severity. "toner-low-warning" is passed over here,
    // and so is a bare "media-jam".
    if (!reason.ends_with("-error")) continue;
    // These already show in the online, paper or cover fields. With "media-empty-error" followed
    // by "media-jam-error", paper is out and the error text is the one for the jam.
    if (IsAnyOf(keyword, {"media-empty", "media-needed", "media-low", "cover-open", "door-open", "interlock-open",
                          "offline", "paused", "shutdown"})) {
      continue;
    }
    status.error = ErrorText(keyword);
    break;
  }
  // The stopped queue is named only when nothing more precise was found. A queue stopped with
  // "media-empty-error" keeps an empty error beside paper out, whereas one stopped with just
  // "paused" gets this text.
  if (status.error->empty() && stopped && !status.paper && !status.cover_open) status.error = kQueueStopped;
  status.queued_jobs = queue.queued_jobs;
  return status;
}

std::optional<ConfirmedPrint> OutcomeFromJob(const CupsJobInfo& job, const CupsQueueState& queue) {
  ConfirmedPrint result;
  result.status = StatusFromQueue(queue);
  // A state outside the enum, such as the 0 left when the answer had no job-state, matches no case
  // and is judged below like a job still on its way.
  switch (static_cast<CupsJobState>(job.state)) {
    case CupsJobState::kCompleted:
      result.outcome = PrintOutcome::kPrinted;
      return result;
    case CupsJobState::kCanceled:
      result.outcome = PrintOutcome::kFailed;
      result.detail = kJobCanceled;
      return result;
    case CupsJobState::kAborted:
      result.outcome = PrintOutcome::kFailed;
      result.detail = kJobAborted;
      return result;
    case CupsJobState::kHeld:
      result.outcome = PrintOutcome::kQueued;
      result.detail = kJobHeld;
      return result;
    case CupsJobState::kStopped:
      result.outcome = PrintOutcome::kQueued;
      result.detail = kQueueStopped;
      return result;
    case CupsJobState::kPending:
    case CupsJobState::kProcessing:
      break;
  }
  // Still on its way: it waits for a known cause, or it is simply not done yet.
  if (HoldsPrinting(result.status)) {
    result.outcome = PrintOutcome::kQueued;
    return result;
  }
  // Both conditions are needed: once the job is processing again, the same reason no longer makes
  // it queued. The reason is compared whole, without cutting a suffix.
  if (job.state == static_cast<int>(CupsJobState::kPending) &&
      std::find(job.reasons.begin(), job.reasons.end(), "resources-are-not-ready") != job.reasons.end()) {
    // The printer failed to take it and the scheduler will try again later.
    result.outcome = PrintOutcome::kQueued;
    result.detail = kJobRetried;
    return result;
  }
  return std::nullopt;
}

// The connection stays the caller's. A refusal gives nullopt just as silence does, so the caller
// cannot tell the two apart.
std::optional<CupsQueueState> AskQueueState(http_t* http, const std::string& queue) {
  const std::string uri = QueueUri(queue);
  if (uri.empty()) return std::nullopt;
  static const char* const kAttributes[] = {"printer-state", "printer-state-reasons", "queued-job-count"};
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  // The count must follow the length of kAttributes, since libcups reads that many pointers from
  // it.
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, kAttributes);
  IppMessage response(cupsDoRequest(http, request, "/"));
  if (OutcomeOf(http, response.get()) != RequestOutcome::kSucceeded) return std::nullopt;
  CupsQueueState state;
  // Without this attribute the state stays 0, which does not count as stopped.
  if (ipp_attribute_t* a = ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM)) {
    state.printer_state = ippGetInteger(a, 0);
  }
  state.reasons = Keywords(ippFindAttribute(response.get(), "printer-state-reasons", IPP_TAG_KEYWORD));
  // A missing count stays unset rather than becoming 0, which would claim an empty queue.
  if (ipp_attribute_t* a = ippFindAttribute(response.get(), "queued-job-count", IPP_TAG_INTEGER)) {
    state.queued_jobs = ippGetInteger(a, 0);
  }
  return state;
}

// The job is addressed by its number alone, as in "/jobs/42", so no queue name is needed. A
// scheduler that refuses the request, for instance because it does not know the job, also gives
// nullopt.
std::optional<CupsJobInfo> AskJobInfo(http_t* http, int job_id) {
  static const char* const kAttributes[] = {"job-state", "job-state-reasons"};
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", ippPort(), "/jobs/%d",
                   job_id);
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, kAttributes);
  IppMessage response(cupsDoRequest(http, request, "/"));
  if (OutcomeOf(http, response.get()) != RequestOutcome::kSucceeded) return std::nullopt;
  CupsJobInfo job;
  if (ipp_attribute_t* a = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM)) job.state = ippGetInteger(a, 0);
  job.reasons = Keywords(ippFindAttribute(response.get(), "job-state-reasons", IPP_TAG_KEYWORD));
  return job;
}

}  // namespace host
