#pragma once

// Asks the mapped top-level window of process `pid` titled `title` to close,
// the way a window manager does (WM_DELETE_WINDOW). False while no such window
// is on the display named by DISPLAY.
bool requestX11WindowClose(long long pid, const char* title);
