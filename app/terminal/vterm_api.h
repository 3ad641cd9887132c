#pragma once

// libvterm's functions, found when the first terminal opens: a start loads
// no terminal emulator.

#include <vterm.h>

namespace terminal {

struct VtermApi {
  decltype(&::vterm_new) new_;
  decltype(&::vterm_free) free;
  decltype(&::vterm_set_utf8) set_utf8;
  decltype(&::vterm_set_size) set_size;
  decltype(&::vterm_output_set_callback) output_set_callback;
  decltype(&::vterm_input_write) input_write;
  decltype(&::vterm_obtain_screen) obtain_screen;
  decltype(&::vterm_obtain_state) obtain_state;
  decltype(&::vterm_screen_set_callbacks) screen_set_callbacks;
  decltype(&::vterm_screen_enable_altscreen) screen_enable_altscreen;
  decltype(&::vterm_screen_set_damage_merge) screen_set_damage_merge;
  decltype(&::vterm_screen_reset) screen_reset;
  decltype(&::vterm_screen_flush_damage) screen_flush_damage;
  decltype(&::vterm_screen_get_cell) screen_get_cell;
  decltype(&::vterm_screen_convert_color_to_rgb) screen_convert_color_to_rgb;
  decltype(&::vterm_state_set_default_colors) state_set_default_colors;
  decltype(&::vterm_state_get_default_colors) state_get_default_colors;
  decltype(&::vterm_state_set_palette_color) state_set_palette_color;
  decltype(&::vterm_state_get_cursorpos) state_get_cursorpos;
  decltype(&::vterm_keyboard_unichar) keyboard_unichar;
  decltype(&::vterm_keyboard_key) keyboard_key;
  decltype(&::vterm_keyboard_start_paste) keyboard_start_paste;
  decltype(&::vterm_keyboard_end_paste) keyboard_end_paste;
};

// The functions, or null (with a warning, once) when libvterm cannot be loaded.
const VtermApi* vtermApi();

}  // namespace terminal
