// What the host tells the engine about the application it runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

// A plain value record: the host fills it and the view controller copies it.
// Relative paths are resolved against the folder of the running executable; on
// Linux a backslash in a path counts as a folder separator.
struct EngineProject {
  std::wstring asset_folder;              // fonts and other data the engine reads
  std::wstring icu_data_path;             // kept for the host's layout; the engine needs no ICU data
  std::wstring application_library_path;  // the app's shared library (app.so)
  std::string entry_point_name;           // exported function to run; empty: kDefaultEntryPoint
  std::vector<std::string> entry_point_arguments;  // handed to the app (AppContext::arguments)
  // Engine settings; 0 keeps the default.
  int32_t text_scale_percent = 0;  // every font size scaled by this percentage (0: 100 %)
  int32_t debug_paint = 0;         // nonzero: outline every widget's box
};

// |path| as the engine opens it: a relative path is taken from the folder of
// the running executable, an empty one is that folder.
std::wstring ResolveProjectPath(const std::wstring& path);

}  // namespace engine
