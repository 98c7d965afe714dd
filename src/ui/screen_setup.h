#pragma once

// Chooses the Material style, native text rendering and loads the Vazirmatn fonts; call once before
// loading the screens.
void setUpKestrixUi();
