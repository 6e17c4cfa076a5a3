// Value helpers of the hand-written table agents and the Java bridge: the
// integer value of a filter condition, blank-padded copies into fixed-width
// text columns, and a copy of a blank-padded value without its trailing
// blanks. They keep no state; any thread may call them.
#pragma once

// The value of `length` bytes at `value`: 1 a signed byte, 2 a signed 16-bit,
// 4 a 32-bit value, 8 the low 32 bits (the first four bytes). Any other
// length traces "Error: unexpected valuelen[<length>]" whatever the trace
// level and gives 0.
int getFilterIntValue(const char* value, short length);

// Fills the `width` bytes of `field` with `text` and blanks; a text of width
// characters or more is cut at the width. Never writes a terminator. A null
// text counts as empty.
void YZ2_CopyPad(char* field, int width, const char* text);
// The same with the text's length given (the text need not be terminated).
void YZ2_CopyPadN(char* field, int width, const char* text, int length);

// A new terminated text (release with free) holding the first `length`
// bytes of `value` without their trailing blanks; "" for length 0 or a value
// of blanks only. Null, traced "Error: allocating <n> bytes", when there is
// no memory.
char* YZ2_NewCopyNoPad(const char* value, int length);
