// Test hook of the UUID generator. Not for production callers.
#pragma once

// Reads the setting YRP_UUID_DIR again, closes the state file (the next
// generation opens the one the setting names), forgets the last value of the
// process and lets the fallback's trace line be written once more, as in a
// new process.
void YRP_TestResetUuidGenerator();
