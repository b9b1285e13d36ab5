// The Material Design 3 colours of the engine's widgets.
#pragma once

#include "engine/ui/geometry.h"

namespace engine::ui {

// The colour roles that the widgets use, named after Material Design 3's roles.
struct ColorScheme {
  Color primary, on_primary, primary_container, on_primary_container;
  Color secondary, on_secondary, secondary_container, on_secondary_container;
  Color tertiary, on_tertiary;
  Color error, on_error, error_container, on_error_container;
  Color surface, on_surface, on_surface_variant;
  Color surface_container_lowest, surface_container_low, surface_container, surface_container_high,
      surface_container_highest;
  Color inverse_surface, on_inverse_surface, inverse_primary;
  Color outline, outline_variant;
  Color shadow, scrim;
};

// The light scheme generated from the brand seed colour 0xFF149B7B by the
// Material colour utilities (see tools/color_scheme); the table is generated.
const ColorScheme& GeneratedLightScheme();

// Everything that decides the look besides the widget tree.
struct Theme {
  ColorScheme colors = GeneratedLightScheme();
  Color brand{0xFF149B7B};         // the logo square and the overlay symbol
  Color background{0xFFF4F7F8};    // the screen background behind every widget
  Color toolbar{0xFF1D2B28};       // the dark toolbar
  Color on_toolbar{0xFFFFFFFF};
  Color card{0xFFFFFFFF};
  // Text scale applied to every font size (1 = as designed).
  float text_scale = 1.0f;
};

}  // namespace engine::ui
