// The cairo functions the cairo device calls, loaded from libcairo when the
// first SVG or PNG page is made (see platform/library/shared_library.h).
// The names below hide cairo's own in namespace devices; a function the
// device begins to call goes into this list.
#pragma once

#include <cairo-ft.h>
#include <cairo-svg.h>
#include <cairo.h>

#include "platform/library/shared_library.h"

// The one list behind three expansions, so that they cannot drift apart. For cairo_clip it gives a
// pointer member of CairoFunctions, a Resolve call in Cairo() with the text "cairo_clip" as the
// symbol to look up, and a callable constant of that name in namespace devices. An entry must be a
// function that the headers above declare, since its type is taken from there. The order is free,
// but each line except the last needs its backslash.
#define LORVANE_CAIRO_FUNCTIONS(X)           \
  X(cairo_clip)                              \
  X(cairo_close_path)                        \
  X(cairo_create)                            \
  X(cairo_curve_to)                          \
  X(cairo_destroy)                           \
  X(cairo_fill)                              \
  X(cairo_fill_preserve)                     \
  X(cairo_font_face_destroy)                 \
  X(cairo_font_face_status)                  \
  X(cairo_font_options_create)               \
  X(cairo_font_options_destroy)              \
  X(cairo_font_options_set_hint_metrics)     \
  X(cairo_font_options_set_hint_style)       \
  X(cairo_ft_font_face_create_for_pattern)   \
  X(cairo_ft_font_face_set_synthesize)       \
  X(cairo_get_font_options)                  \
  X(cairo_get_matrix)                        \
  X(cairo_get_source)                        \
  X(cairo_identity_matrix)                   \
  X(cairo_image_surface_create)              \
  X(cairo_image_surface_get_data)            \
  X(cairo_image_surface_get_stride)          \
  X(cairo_line_to)                           \
  X(cairo_matrix_init)                       \
  X(cairo_mesh_pattern_begin_patch)          \
  X(cairo_mesh_pattern_end_patch)            \
  X(cairo_mesh_pattern_line_to)              \
  X(cairo_mesh_pattern_move_to)              \
  X(cairo_mesh_pattern_set_corner_color_rgb) \
  X(cairo_move_to)                           \
  X(cairo_new_path)                          \
  X(cairo_paint)                             \
  X(cairo_pattern_add_color_stop_rgb)        \
  X(cairo_pattern_create_for_surface)        \
  X(cairo_pattern_create_linear)             \
  X(cairo_pattern_create_mesh)               \
  X(cairo_pattern_destroy)                   \
  X(cairo_pattern_set_extend)                \
  X(cairo_pattern_set_filter)                \
  X(cairo_pattern_set_matrix)                \
  X(cairo_recording_surface_create)          \
  X(cairo_rectangle)                         \
  X(cairo_reset_clip)                        \
  X(cairo_restore)                           \
  X(cairo_save)                              \
  X(cairo_scale)                             \
  X(cairo_scaled_font_create)                \
  X(cairo_scaled_font_destroy)               \
  X(cairo_scaled_font_status)                \
  X(cairo_set_dash)                          \
  X(cairo_set_fill_rule)                     \
  X(cairo_set_font_options)                  \
  X(cairo_set_line_cap)                      \
  X(cairo_set_line_join)                     \
  X(cairo_set_line_width)                    \
  X(cairo_set_miter_limit)                   \
  X(cairo_set_scaled_font)                   \
  X(cairo_set_source)                        \
  X(cairo_set_source_rgba)                   \
  X(cairo_set_source_surface)                \
  X(cairo_show_glyphs)                       \
  X(cairo_show_text_glyphs)                  \
  X(cairo_status)                            \
  X(cairo_status_to_string)                  \
  X(cairo_stroke)                            \
  X(cairo_surface_destroy)                   \
  X(cairo_surface_finish)                    \
  X(cairo_surface_flush)                     \
  X(cairo_surface_mark_dirty)                \
  X(cairo_surface_status)                    \
  X(cairo_surface_write_to_png_stream)       \
  X(cairo_svg_surface_create_for_stream)     \
  X(cairo_svg_surface_set_document_unit)     \
  X(cairo_transform)                         \
  X(cairo_user_to_device_distance)

namespace devices {

// Each member is a pointer with the exact type of cairo's declaration, so a signature is never
// written by hand here. The members have no initialisers: they are meaningful only in the table
// that Cairo() has filled and returned.
struct CairoFunctions {
// The leading :: is needed because the member has the function's own name; it picks cairo's global
// declaration. Inside decltype the function is only named, not used, so this makes no link-time
// reference to libcairo.
#define LORVANE_CAIRO_ENTRY(name) decltype(&::name) name;
  LORVANE_CAIRO_FUNCTIONS(LORVANE_CAIRO_ENTRY)
#undef LORVANE_CAIRO_ENTRY
};

// Loads libcairo the first time; CairoError naming it and the reason when
// it cannot be loaded.
const CairoFunctions& Cairo();

// Holds a pointer to the member, not the function's address, so it can be a compile-time constant
// although the table is filled only at run time. Cairo is a template argument and must therefore
// be declared above. Here decltype takes the function type itself, without the & of the table's
// entries. Being inline, each constant is one object however many sources include this header.
#define LORVANE_CAIRO_FUNCTION(name)                                                          \
  inline constexpr platform::LibraryFunction<CairoFunctions, Cairo, decltype(::name)> name{ \
      &CairoFunctions::name};
// From here on an unqualified cairo_fill in namespace devices is the constant. As it is an object
// and not a function, argument-dependent lookup does not bring cairo's global function back in, so
// calls are not ambiguous. Writing ::cairo_fill would bypass the table and need libcairo at link
// time.
LORVANE_CAIRO_FUNCTIONS(LORVANE_CAIRO_FUNCTION)
#undef LORVANE_CAIRO_FUNCTION

}  // namespace devices
