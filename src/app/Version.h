/*
 * The version text printed by --version and heading the usage text.
 */
#pragma once

inline constexpr const char* kKofferixVersion = "V 1.0";
