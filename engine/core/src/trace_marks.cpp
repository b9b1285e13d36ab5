#include "engine/trace_marks.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace engine {
namespace {

struct MarkFile {
  std::mutex mutex;
  std::FILE* file = nullptr;  // never closed: marks may come until the process ends
};

// Opened on first use, once per process; null when marks are off.
MarkFile* Marks() {
  static MarkFile* marks = []() -> MarkFile* {
    const char* path = std::getenv("TILLBRIO_TRACE_MARKS");
    if (!path || !*path) return nullptr;
    std::FILE* file = std::fopen(path, "a");
    if (!file) return nullptr;
    auto* opened = new MarkFile;
    opened->file = file;
    return opened;
  }();
  return marks;
}

}  // namespace

bool TraceMarksEnabled() { return Marks() != nullptr; }

void TraceMark(const char* name) {
  MarkFile* marks = Marks();
  if (!marks) return;
  using namespace std::chrono;
  const long long steady = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  const long long system = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  std::lock_guard<std::mutex> lock(marks->mutex);
  std::fprintf(marks->file, "%lld %lld %s\n", steady, system, name);
  std::fflush(marks->file);
}

}  // namespace engine
