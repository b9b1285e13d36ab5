// A CupsPrintClient that records the requests made and fails the one it was told
// to, for the failures that a real scheduler cannot be made to produce on demand.
#pragma once

#include <string>
#include <vector>

#include "cups_print_client.h"

namespace host {

class FakeCupsPrintClient final : public CupsPrintClient {
 public:
  enum class Step { kNone, kOpenQueue, kCreateJob, kStartDocument, kWriteDocument, kFinishDocument };

  // The request of this kind fails.
  void FailAt(Step step) { fail_at_ = step; }
  // The request of this kind fails because the scheduler wants a password.
  void AskForPasswordAt(Step step) {
    fail_at_ = step;
    password_at_ = step;
  }

  // Each request made, as "OpenQueue <queue>", "CreateJob <title>",
  // "StartDocument <job> <title> <format>", "WriteDocument <size>",
  // "FinishDocument", "CancelJob <job>".
  const std::vector<std::string>& calls() const { return calls_; }
  // The bytes received by WriteDocument, in order.
  const std::vector<uint8_t>& document() const { return document_; }

  bool OpenQueue(const std::string& queue) override {
    calls_.push_back("OpenQueue " + queue);
    return !Fails(Step::kOpenQueue);
  }
  int CreateJob(const std::string& title) override {
    calls_.push_back("CreateJob " + title);
    return Fails(Step::kCreateJob) ? 0 : kJobId;
  }
  bool StartDocument(int job_id, const std::string& title, const std::string& format) override {
    calls_.push_back("StartDocument " + std::to_string(job_id) + " " + title + " " + format);
    return !Fails(Step::kStartDocument);
  }
  bool WriteDocument(const uint8_t* data, std::size_t size) override {
    calls_.push_back("WriteDocument " + std::to_string(size));
    if (Fails(Step::kWriteDocument)) return false;
    document_.insert(document_.end(), data, data + size);
    return true;
  }
  bool FinishDocument() override {
    calls_.push_back("FinishDocument");
    return !Fails(Step::kFinishDocument);
  }
  void CancelJob(int job_id) override { calls_.push_back("CancelJob " + std::to_string(job_id)); }
  bool AskedForPassword() const override { return asked_for_password_; }

  static constexpr int kJobId = 42;

 private:
  bool Fails(Step step) {
    if (step != fail_at_) return false;
    asked_for_password_ = step == password_at_;
    return true;
  }

  Step fail_at_ = Step::kNone;
  Step password_at_ = Step::kNone;
  bool asked_for_password_ = false;
  std::vector<std::string> calls_;
  std::vector<uint8_t> document_;
};

}  // namespace host
