// The printers a test sees: a configuration of its own, named by
// LORVANE_PRINTERS, in place of the user's.
#pragma once

#include <filesystem>

#include "support/files.h"
#include "support/scoped_env.h"

namespace lorvane::test {

// Writes `config` to printers.conf in `folder` (none: no file, so that the
// spooler falls back to its built-in printer) and points LORVANE_PRINTERS at
// it until `env` goes.
inline void UsePrinters(ScopedEnv& env, const std::filesystem::path& folder, const char* config) {
  const std::filesystem::path file = folder / "printers.conf";
  if (config) WriteText(file, config);
  env.Set("LORVANE_PRINTERS", file.string());
}

}  // namespace lorvane::test
