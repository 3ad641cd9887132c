#include "terminal/vterm_api.h"

#include <QtGlobal>

#include "core/shared_library.h"

namespace terminal {

const VtermApi* vtermApi() {
  static const VtermApi* api = []() -> const VtermApi* {
    core::SharedLibrary lib("libvterm.so.0");
    static VtermApi v;
    lib.resolve("vterm_new", v.new_);
    lib.resolve("vterm_free", v.free);
    lib.resolve("vterm_set_utf8", v.set_utf8);
    lib.resolve("vterm_set_size", v.set_size);
    lib.resolve("vterm_output_set_callback", v.output_set_callback);
    lib.resolve("vterm_input_write", v.input_write);
    lib.resolve("vterm_obtain_screen", v.obtain_screen);
    lib.resolve("vterm_obtain_state", v.obtain_state);
    lib.resolve("vterm_screen_set_callbacks", v.screen_set_callbacks);
    lib.resolve("vterm_screen_enable_altscreen", v.screen_enable_altscreen);
    lib.resolve("vterm_screen_set_damage_merge", v.screen_set_damage_merge);
    lib.resolve("vterm_screen_reset", v.screen_reset);
    lib.resolve("vterm_screen_flush_damage", v.screen_flush_damage);
    lib.resolve("vterm_screen_get_cell", v.screen_get_cell);
    lib.resolve("vterm_screen_convert_color_to_rgb", v.screen_convert_color_to_rgb);
    lib.resolve("vterm_state_set_default_colors", v.state_set_default_colors);
    lib.resolve("vterm_state_get_default_colors", v.state_get_default_colors);
    lib.resolve("vterm_state_set_palette_color", v.state_set_palette_color);
    lib.resolve("vterm_state_get_cursorpos", v.state_get_cursorpos);
    lib.resolve("vterm_keyboard_unichar", v.keyboard_unichar);
    lib.resolve("vterm_keyboard_key", v.keyboard_key);
    lib.resolve("vterm_keyboard_start_paste", v.keyboard_start_paste);
    lib.resolve("vterm_keyboard_end_paste", v.keyboard_end_paste);
    if (!lib.error().empty()) {
      qWarning("terminals show nothing: %s", lib.error().c_str());
      return nullptr;
    }
    return &v;
  }();
  return api;
}

}  // namespace terminal
