// cairo, opened when zebhost first draws a picture (see lazy_library.h).
// Without it, nothing is drawn: surfaces are null, every status is an error
// and cairo_status_to_string says that the library cannot be loaded;
// cairo_version() is 0.
#include <cairo-svg.h>
#include <cairo.h>

#include "lazy_library.h"

#ifndef ZEB_CAIRO_SONAME
#error "the build gives cairo's file name"
#endif

namespace {

// The one way to the opened library: the entries below and unavailable() all name this function
// and share its result. Because the library object lives inside the function instead of at
// namespace scope, it does not depend on the order in which the program's static objects are set
// up, and a run that never reaches a cairo function never opens the file. Keep it that way when
// changing this code: a namespace-scope object would open cairo at every start, even for scripts
// that draw nothing.
const zebhost::LazyLibrary& cairo() {
    // The initializer runs on the first call only, and C++ makes other threads that arrive
    // meanwhile wait for it. A failure is kept just as a success is: the file is not looked for
    // again, so a cairo installed while zebhost runs is found at the next start. The object also
    // carries the error text of a failed open, which unavailable() reads. The file name comes from
    // the build, since it differs between platforms.
    static const zebhost::LazyLibrary library = zebhost::open_lazy_library(ZEB_CAIRO_SONAME);
    // The reference stays good until the static objects are destroyed at exit, so callers need not
    // copy the object.
    return library;
}

// Stands in for the two cairo functions below that return text, cairo_status_to_string and
// cairo_version_string. The status given to the first is not looked at: without the library the
// status entries return CAIRO_STATUS_NO_MEMORY, and cairo's usual wording for that would send the
// user after a memory shortage. This text names the real cause instead, through the error path a
// caller already has.
const char* unavailable() {
    // Static because the caller receives a bare pointer and, as with cairo's own strings, does not
    // free it; a local string would be gone on return. It is built once, on the first call, and
    // the call to cairo() inside it makes sure that the open has been tried and its error filled
    // in before the text is put together.
    static const std::string text = "the drawing library cannot be loaded: " + cairo().error;
    // The string is const and never rebuilt, so this pointer stays valid and the same for later
    // calls.
    return text.c_str();
}

} // namespace

// Each entry gives the library, the return type, the function's name, its parameters, the
// arguments passed on and the value returned without the library; the void form lacks the type and
// the value. Names and parameters must agree with cairo.h, which declares the same functions. The
// values fit together: a surface that could not be made is null, cairo_surface_status then reports
// an error, and cairo_status_to_string explains it. Void calls have no way to tell of a failure,
// so callers learn of it from a status. A cairo function newly used for drawing needs an entry
// here.
ZEBHOST_LAZY(cairo(), cairo_t*, cairo_create, (cairo_surface_t * target), (target), nullptr)
ZEBHOST_LAZY_VOID(cairo(), cairo_destroy, (cairo_t * cr), (cr))
ZEBHOST_LAZY(cairo(), cairo_status_t, cairo_status, (cairo_t * cr), (cr), CAIRO_STATUS_NO_MEMORY)
ZEBHOST_LAZY_VOID(cairo(), cairo_save, (cairo_t * cr), (cr))
ZEBHOST_LAZY_VOID(cairo(), cairo_restore, (cairo_t * cr), (cr))
ZEBHOST_LAZY_VOID(cairo(), cairo_paint, (cairo_t * cr), (cr))
ZEBHOST_LAZY_VOID(cairo(), cairo_paint_with_alpha, (cairo_t * cr, double alpha), (cr, alpha))
ZEBHOST_LAZY_VOID(cairo(), cairo_set_source_rgb,
                  (cairo_t * cr, double red, double green, double blue), (cr, red, green, blue))
ZEBHOST_LAZY_VOID(cairo(), cairo_set_source_rgba,
                  (cairo_t * cr, double red, double green, double blue, double alpha),
                  (cr, red, green, blue, alpha))
ZEBHOST_LAZY_VOID(cairo(), cairo_set_source, (cairo_t * cr, cairo_pattern_t* source), (cr, source))
ZEBHOST_LAZY_VOID(cairo(), cairo_set_source_surface,
                  (cairo_t * cr, cairo_surface_t* surface, double x, double y), (cr, surface, x, y))
ZEBHOST_LAZY_VOID(cairo(), cairo_set_line_width, (cairo_t * cr, double width), (cr, width))
ZEBHOST_LAZY_VOID(cairo(), cairo_set_line_cap, (cairo_t * cr, cairo_line_cap_t line_cap),
                  (cr, line_cap))
ZEBHOST_LAZY_VOID(cairo(), cairo_set_line_join, (cairo_t * cr, cairo_line_join_t line_join),
                  (cr, line_join))
ZEBHOST_LAZY_VOID(cairo(), cairo_set_dash,
                  (cairo_t * cr, const double* dashes, int num_dashes, double offset),
                  (cr, dashes, num_dashes, offset))
ZEBHOST_LAZY_VOID(cairo(), cairo_set_miter_limit, (cairo_t * cr, double limit), (cr, limit))
ZEBHOST_LAZY_VOID(cairo(), cairo_set_antialias, (cairo_t * cr, cairo_antialias_t antialias),
                  (cr, antialias))
ZEBHOST_LAZY_VOID(cairo(), cairo_set_operator, (cairo_t * cr, cairo_operator_t op), (cr, op))
ZEBHOST_LAZY_VOID(cairo(), cairo_set_fill_rule, (cairo_t * cr, cairo_fill_rule_t fill_rule),
                  (cr, fill_rule))
ZEBHOST_LAZY_VOID(cairo(), cairo_move_to, (cairo_t * cr, double x, double y), (cr, x, y))
ZEBHOST_LAZY_VOID(cairo(), cairo_line_to, (cairo_t * cr, double x, double y), (cr, x, y))
ZEBHOST_LAZY_VOID(cairo(), cairo_rel_move_to, (cairo_t * cr, double dx, double dy), (cr, dx, dy))
ZEBHOST_LAZY_VOID(cairo(), cairo_rel_line_to, (cairo_t * cr, double dx, double dy), (cr, dx, dy))
ZEBHOST_LAZY_VOID(cairo(), cairo_curve_to,
                  (cairo_t * cr, double x1, double y1, double x2, double y2, double x3, double y3),
                  (cr, x1, y1, x2, y2, x3, y3))
ZEBHOST_LAZY_VOID(cairo(), cairo_arc,
                  (cairo_t * cr, double xc, double yc, double radius, double angle1, double angle2),
                  (cr, xc, yc, radius, angle1, angle2))
ZEBHOST_LAZY_VOID(cairo(), cairo_arc_negative,
                  (cairo_t * cr, double xc, double yc, double radius, double angle1, double angle2),
                  (cr, xc, yc, radius, angle1, angle2))
ZEBHOST_LAZY_VOID(cairo(), cairo_rectangle,
                  (cairo_t * cr, double x, double y, double width, double height),
                  (cr, x, y, width, height))
ZEBHOST_LAZY_VOID(cairo(), cairo_close_path, (cairo_t * cr), (cr))
ZEBHOST_LAZY_VOID(cairo(), cairo_new_path, (cairo_t * cr), (cr))
ZEBHOST_LAZY_VOID(cairo(), cairo_new_sub_path, (cairo_t * cr), (cr))
ZEBHOST_LAZY(cairo(), cairo_bool_t, cairo_has_current_point, (cairo_t * cr), (cr), 0)
ZEBHOST_LAZY_VOID(cairo(), cairo_get_current_point, (cairo_t * cr, double* x, double* y),
                  (cr, x, y))
ZEBHOST_LAZY_VOID(cairo(), cairo_stroke, (cairo_t * cr), (cr))
ZEBHOST_LAZY_VOID(cairo(), cairo_stroke_preserve, (cairo_t * cr), (cr))
ZEBHOST_LAZY_VOID(cairo(), cairo_fill, (cairo_t * cr), (cr))
ZEBHOST_LAZY_VOID(cairo(), cairo_fill_preserve, (cairo_t * cr), (cr))
ZEBHOST_LAZY_VOID(cairo(), cairo_clip, (cairo_t * cr), (cr))
ZEBHOST_LAZY_VOID(cairo(), cairo_clip_preserve, (cairo_t * cr), (cr))
ZEBHOST_LAZY_VOID(cairo(), cairo_reset_clip, (cairo_t * cr), (cr))
ZEBHOST_LAZY_VOID(cairo(), cairo_translate, (cairo_t * cr, double tx, double ty), (cr, tx, ty))
ZEBHOST_LAZY_VOID(cairo(), cairo_scale, (cairo_t * cr, double sx, double sy), (cr, sx, sy))
ZEBHOST_LAZY_VOID(cairo(), cairo_rotate, (cairo_t * cr, double angle), (cr, angle))
ZEBHOST_LAZY_VOID(cairo(), cairo_identity_matrix, (cairo_t * cr), (cr))
ZEBHOST_LAZY_VOID(cairo(), cairo_select_font_face,
                  (cairo_t * cr, const char* family, cairo_font_slant_t slant,
                   cairo_font_weight_t weight),
                  (cr, family, slant, weight))
ZEBHOST_LAZY_VOID(cairo(), cairo_set_font_size, (cairo_t * cr, double size), (cr, size))
ZEBHOST_LAZY_VOID(cairo(), cairo_show_text, (cairo_t * cr, const char* utf8), (cr, utf8))
ZEBHOST_LAZY_VOID(cairo(), cairo_text_extents,
                  (cairo_t * cr, const char* utf8, cairo_text_extents_t* extents),
                  (cr, utf8, extents))
ZEBHOST_LAZY_VOID(cairo(), cairo_font_extents, (cairo_t * cr, cairo_font_extents_t* extents),
                  (cr, extents))
ZEBHOST_LAZY_VOID(cairo(), cairo_text_path, (cairo_t * cr, const char* utf8), (cr, utf8))
ZEBHOST_LAZY(cairo(), cairo_surface_t*, cairo_image_surface_create,
             (cairo_format_t format, int width, int height), (format, width, height), nullptr)
ZEBHOST_LAZY(cairo(), cairo_surface_t*, cairo_image_surface_create_for_data,
             (unsigned char* data, cairo_format_t format, int width, int height, int stride),
             (data, format, width, height, stride), nullptr)
ZEBHOST_LAZY(cairo(), unsigned char*, cairo_image_surface_get_data, (cairo_surface_t * surface),
             (surface), nullptr)
ZEBHOST_LAZY(cairo(), int, cairo_image_surface_get_width, (cairo_surface_t * surface), (surface), 0)
ZEBHOST_LAZY(cairo(), int, cairo_image_surface_get_height, (cairo_surface_t * surface), (surface),
             0)
ZEBHOST_LAZY(cairo(), int, cairo_image_surface_get_stride, (cairo_surface_t * surface), (surface),
             0)
ZEBHOST_LAZY(cairo(), int, cairo_format_stride_for_width, (cairo_format_t format, int width),
             (format, width), 0)
ZEBHOST_LAZY(cairo(), cairo_status_t, cairo_surface_status, (cairo_surface_t * surface), (surface),
             CAIRO_STATUS_NO_MEMORY)
ZEBHOST_LAZY_VOID(cairo(), cairo_surface_destroy, (cairo_surface_t * surface), (surface))
ZEBHOST_LAZY_VOID(cairo(), cairo_surface_finish, (cairo_surface_t * surface), (surface))
ZEBHOST_LAZY_VOID(cairo(), cairo_surface_flush, (cairo_surface_t * surface), (surface))
ZEBHOST_LAZY_VOID(cairo(), cairo_surface_mark_dirty, (cairo_surface_t * surface), (surface))
ZEBHOST_LAZY(cairo(), cairo_status_t, cairo_surface_write_to_png,
             (cairo_surface_t * surface, const char* filename), (surface, filename),
             CAIRO_STATUS_NO_MEMORY)
ZEBHOST_LAZY(cairo(), cairo_surface_t*, cairo_image_surface_create_from_png, (const char* filename),
             (filename), nullptr)
ZEBHOST_LAZY(cairo(), cairo_pattern_t*, cairo_pattern_create_linear,
             (double x0, double y0, double x1, double y1), (x0, y0, x1, y1), nullptr)
ZEBHOST_LAZY(cairo(), cairo_pattern_t*, cairo_pattern_create_rgb,
             (double red, double green, double blue), (red, green, blue), nullptr)
ZEBHOST_LAZY(cairo(), cairo_pattern_t*, cairo_pattern_create_rgba,
             (double red, double green, double blue, double alpha), (red, green, blue, alpha),
             nullptr)
ZEBHOST_LAZY_VOID(cairo(), cairo_pattern_add_color_stop_rgb,
                  (cairo_pattern_t * pattern, double offset, double red, double green, double blue),
                  (pattern, offset, red, green, blue))
ZEBHOST_LAZY_VOID(cairo(), cairo_pattern_add_color_stop_rgba,
                  (cairo_pattern_t * pattern, double offset, double red, double green, double blue,
                   double alpha),
                  (pattern, offset, red, green, blue, alpha))
ZEBHOST_LAZY_VOID(cairo(), cairo_pattern_destroy, (cairo_pattern_t * pattern), (pattern))
ZEBHOST_LAZY(cairo(), const char*, cairo_status_to_string, (cairo_status_t status), (status),
             unavailable())
ZEBHOST_LAZY(cairo(), int, cairo_version, (void), (), 0)
ZEBHOST_LAZY(cairo(), const char*, cairo_version_string, (void), (), unavailable())
ZEBHOST_LAZY(cairo(), cairo_surface_t*, cairo_svg_surface_create,
             (const char* filename, double width_in_points, double height_in_points),
             (filename, width_in_points, height_in_points), nullptr)
