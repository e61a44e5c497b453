// One-byte text as every JavaScript engine writes it, and the UTF-8 and
// CESU-8 it is read from.
#include "one_byte_text.h"

void ZeroBytesToSpaces(char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\0') text[i] = ' ';
  }
}

constexpr uint32_t kReplacementChar = 0xFFFD;

uint32_t NextUtf8Char(const unsigned char* bytes, size_t length, size_t* at, bool surrogates) {
  unsigned char lead = bytes[(*at)++];
  if (lead < 0x80) return lead;
  // How many continuation bytes follow, and the range the first one must be
  // in: the narrower ranges keep out overlong forms, surrogates (unless
  // allowed) and characters past U+10FFFF.
  int needed;
  uint32_t c;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    c = lead & 0x0F;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED && !surrogates) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    c = lead & 0x07;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return kReplacementChar;
  }
  for (; needed > 0; --needed) {
    // A byte out of range ends the invalid part and starts the next character.
    if (*at >= length || bytes[*at] < lower || bytes[*at] > upper) return kReplacementChar;
    c = (c << 6) | (bytes[(*at)++] & 0x3F);
    lower = 0x80;
    upper = 0xBF;
  }
  return c;
}

static inline char OneByte(uint32_t unit) {
  char byte = static_cast<char>(unit & 0xFF);
  return byte == '\0' ? ' ' : byte;
}

size_t Utf8ToOneByte(const char* bytes, size_t length, char* out, size_t capacity) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes);
  size_t at = 0;
  size_t n = 0;
  while (at < length && n + 1 < capacity) {
    uint32_t c = NextUtf8Char(in, length, &at, true);
    if (c < 0x10000) {
      out[n++] = OneByte(c);
      continue;
    }
    c -= 0x10000;
    out[n++] = OneByte(0xD800 + (c >> 10));
    if (n + 1 < capacity) out[n++] = OneByte(0xDC00 + (c & 0x3FF));
  }
  out[n] = '\0';
  return n;
}

size_t Utf8ToCesu8(const char* bytes, size_t length, char* out, size_t capacity) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes);
  size_t at = 0;
  size_t n = 0;
  while (at < length) {
    uint32_t c = NextUtf8Char(in, length, &at, false);
    uint32_t units[2] = {c, 0};
    int count = 1;
    if (c >= 0x10000) {
      units[0] = 0xD800 + ((c - 0x10000) >> 10);
      units[1] = 0xDC00 + ((c - 0x10000) & 0x3FF);
      count = 2;
    }
    size_t size = c < 0x80 ? 1 : c < 0x800 ? 2 : 3 * count;
    if (n + size > capacity) break;
    if (c < 0x80) {
      out[n++] = static_cast<char>(c);
    } else if (c < 0x800) {
      out[n++] = static_cast<char>(0xC0 | (c >> 6));
      out[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      for (int i = 0; i < count; ++i) {
        out[n++] = static_cast<char>(0xE0 | (units[i] >> 12));
        out[n++] = static_cast<char>(0x80 | ((units[i] >> 6) & 0x3F));
        out[n++] = static_cast<char>(0x80 | (units[i] & 0x3F));
      }
    }
  }
  return n;
}
