/*
 * Fills one process-wide table of cairo function pointers on first use and hands it out.
 */
#include "devices/cairo_library.h"

#include "devices/cairo_device.h"

namespace devices {

const CairoFunctions& Cairo() {
  static const platform::LoadedLibrary<CairoFunctions> cairo(
      LORVANE_CAIRO_SONAME, [](const platform::SharedLibrary& library, CairoFunctions& table) {
#define LORVANE_CAIRO_RESOLVE(name) library.Resolve(table.name, #name);
        LORVANE_CAIRO_FUNCTIONS(LORVANE_CAIRO_RESOLVE)
#undef LORVANE_CAIRO_RESOLVE
      });
  // A failed load stays in the static, so later calls throw as well without trying again.
  if (!cairo.Loaded()) throw CairoError(cairo.Error());
  return cairo.Functions();
}

}  // namespace devices
