// Time marks for the benchmarks: where a start-up or a print spends its time.
//
// Off unless the environment variable TILLBRIO_TRACE_MARKS names a file when the
// process starts; then every mark appends one line to it:
//   <steady clock, microseconds> <system clock, microseconds> <name>
// The steady clock is CLOCK_MONOTONIC on Linux, the clock that the benchmark
// starts its own watch on; the system clock relates the marks to a page's
// Date.now(). Off, a mark costs one test of a flag that was read once, and no
// mark changes what the program does.
#pragma once

namespace engine {

// Any thread. |name| is a short word without spaces, such as "first-frame".
void TraceMark(const char* name);

// True when marks are written: lets callers skip work that only a mark needs.
bool TraceMarksEnabled();

}  // namespace engine
