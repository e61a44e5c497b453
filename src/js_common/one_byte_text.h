// One-byte text: how every engine writes a string into the user name and
// into the result and exception lines. One byte per character, its low 8
// bits; a character whose low 8 bits are zero is written as a space.
#pragma once

#include <cstddef>

// Turns each zero byte of the length bytes at text into a space.
void ZeroBytesToSpaces(char* text, size_t length);
