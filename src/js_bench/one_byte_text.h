// One-byte text: how every engine writes a string into the user name and
// into the result and exception lines. One byte per character, its low 8
// bits; a character whose low 8 bits are zero is written as a space.
#pragma once

#include <cstddef>
#include <cstdint>

// Turns each zero byte of the length bytes at text into a space.
void ZeroBytesToSpaces(char* text, size_t length);

// The character at bytes[*at] of UTF-8 text, *at moved past it. Bytes that
// are not UTF-8 read as U+FFFD, one for each maximal invalid part (as V8 and
// the WHATWG decoder read them): a cut or overlong sequence, a stray
// continuation byte, a lead byte F5 to FF. With surrogates, the three-byte
// forms of U+D800 to U+DFFF are characters too, as engines that store
// strings in CESU-8 (Duktape) keep a UTF-16 surrogate half.
uint32_t NextUtf8Char(const unsigned char* bytes, size_t length, size_t* at, bool surrogates);

// A string stored as UTF-8 or CESU-8 (Duktape's strings) as one-byte text:
// each UTF-16 code unit of it in turn (a character past U+FFFF is two, its
// surrogates), its low 8 bits, a zero byte as a space; bytes that are not
// UTF-8 read as U+FFFD and so give 0xFD. Writes at most capacity - 1
// characters, then a NUL; returns how many. capacity must be at least 1.
size_t Utf8ToOneByte(const char* bytes, size_t length, char* out, size_t capacity);

// UTF-8 text as Duktape wants a string's bytes: CESU-8, each character past
// U+FFFF as its two surrogates; bytes that are not UTF-8 become U+FFFD, as
// NextUtf8Char reads them. Writes at most capacity bytes, whole characters
// only, and returns how many. kCesu8PerByte * length bytes always suffice.
constexpr size_t kCesu8PerByte = 3;
size_t Utf8ToCesu8(const char* bytes, size_t length, char* out, size_t capacity);
