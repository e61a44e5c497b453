/*
 * Overwrites zero bytes in place, so C-string printing isn't cut short.
 */
#include "one_byte_text.h"

void ZeroBytesToSpaces(char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\0') text[i] = ' ';
  }
}
