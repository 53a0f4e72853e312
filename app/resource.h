#pragma once
// The ids of the program's own resources and commands.

#include <cstdint>

inline constexpr std::uint32_t IDR_MAINFRAME = 2;
inline constexpr std::uint32_t IDD_ABOUTBOX = 100;
inline constexpr std::uint32_t ID_WINDOW_SETFONT = 32768;
inline constexpr std::uint32_t ID_WINDOW_CLEAR = 32769;

// Adds the program's strings, menu, accelerators, icon and about box to the resource table.
// Window thread, before the first window is made.
void AddAppResources();
