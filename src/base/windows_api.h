// Win32's declarations, as every Windows file of the project takes them: without the rarely used
// parts, and without the macros min and max, which would stand in for std::min and std::max.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
