#pragma once

// Chooses the Material style and loads the Vazirmatn fonts; call once before loading the screens.
void setUpKestrixUi();
