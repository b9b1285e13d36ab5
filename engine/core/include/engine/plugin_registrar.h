// What the engine gives a native plug-in when the host registers it.
#pragma once

#include "engine/binary_messenger.h"
#include "engine/task_runner.h"

namespace engine {

class PluginRegistrar {
 public:
  virtual ~PluginRegistrar() = default;

  // The process's messenger and the UI thread's task runner; both live as long
  // as the engine.
  virtual BinaryMessenger& messenger() = 0;
  virtual TaskRunner& task_runner() = 0;
};

}  // namespace engine
