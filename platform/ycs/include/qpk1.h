// Basic services: aliases, small positive numbers that stand for live
// objects, so that a number kept by another thread or sent to a client can
// be turned back into its object only while the object lives.
#pragma once

#include <cstdint>

// A new alias for `object` (never 0). Numbers are handed out in rising order
// and are not reused until the counter wraps, so a released number never
// finds a newer object. Thread-safe.
uint32_t QPK1_ReserveAlias(void* object);
// The object of a live alias, or null (unknown or released).
void* QPK1_ConvertAlias(uint32_t alias);
// Forgets the alias; releasing an unknown alias does nothing.
void QPK1_ReleaseAlias(uint32_t alias);
