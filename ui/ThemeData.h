#pragma once

// Built-in theme data, constant-initialised so that it is ready before any
// static initialiser or the theme engine reads it.

// JSON text: "color_mode" (extra named colours per mode, empty by default)
// and "size_mode" (the size keys of the small, medium and large modes).
extern const char themeTokenJson[];

// The application style sheet with @name references to size keys and colour
// tokens; UTF-8.
extern const char appStyleSheetTemplate[];

// Dark palettes: output shade k is palette entry darkShadeIndexes[k] blended
// into the dark background, darkShadeWeights[k] percent background.
extern const int darkShadeIndexes[10];
extern const int darkShadeWeights[10];
