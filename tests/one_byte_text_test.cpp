// UTF-8 and CESU-8 text as every engine writes it one byte per character.
#include <string>

#include <gtest/gtest.h>

#include "one_byte_text.h"

static std::string OneByte(const std::string& bytes, size_t capacity) {
  std::string out(capacity, '?');
  size_t n = Utf8ToOneByte(bytes.data(), bytes.size(), out.data(), capacity);
  EXPECT_EQ(out[n], '\0');
  return out.substr(0, n);
}

// Bytes in, and what a capacity of so many lets out.
struct TextCase {
  const char* name;
  std::string bytes;
  size_t capacity;
  std::string want;
};

TEST(Utf8ToOneByte, EachCodeUnitsLowByte) {
  const TextCase cases[] = {
      {"ASCII", "Dax Quillane", 100, "Dax Quillane"},
      {"two-byte characters", "caf\xc3\xa9 \xc4\x81", 100, "caf\xe9 \x01"},
      {"a zero byte and U+0100 become spaces", std::string("a\0b\xc4\x80", 5), 100, "a b "},
      {"three-byte character", "\xe2\x82\xac", 100, "\xac"},
      // Duktape's own form of a surrogate half, and of a pair of them.
      {"CESU-8 surrogates", "\xed\xa0\xbd\xed\xb8\x80", 100, "\x3d "},
      {"four-byte character is two units", "\xf0\x9f\x98\x80", 100, "\x3d "},
      {"invalid parts give 0xFD each", "\xc0\xaf\xe0\x80z\xf4\x90\xff\xe2\x82", 100,
       "\xfd\xfd\xfd\xfdz\xfd\xfd\xfd\xfd"},
      {"cut at capacity - 1", "abcdef", 4, "abc"},
      {"capacity 1 writes only the NUL", "abc", 1, ""},
      {"a pair cut after its first unit", "a\xf0\x9f\x98\x80", 3, "a\x3d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OneByte(c.bytes, c.capacity), c.want) << c.name;
  }
}

// With surrogates off, as when a stored name is read as UTF-8, a CESU-8
// surrogate is three invalid parts, as V8 reads it.
TEST(NextUtf8Char, SurrogatesOnlyWhenAsked) {
  const unsigned char bytes[] = {0xed, 0xa0, 0x80};
  size_t at = 0;
  EXPECT_EQ(NextUtf8Char(bytes, 3, &at, true), 0xD800u);
  EXPECT_EQ(at, 3u);
  at = 0;
  for (size_t next : {1u, 2u, 3u}) {
    EXPECT_EQ(NextUtf8Char(bytes, 3, &at, false), 0xFFFDu);
    EXPECT_EQ(at, next);
  }
}

TEST(Utf8ToCesu8, GivesDuktapeValidText) {
  const TextCase cases[] = {
      {"ASCII and two-byte", "Dax \xc3\xa9", 100, "Dax \xc3\xa9"},
      {"four-byte character as two surrogates", "\xf0\x9f\x98\x80", 100,
       "\xed\xa0\xbd\xed\xb8\x80"},
      {"invalid parts as U+FFFD", "\xe9z\xed\xa0\x80", 100,
       "\xef\xbf\xbdz\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"whole characters only", "a\xc3\xa9", 2, "a"},
      {"the worst case fits", std::string(4, '\xff'), 4 * kCesu8PerByte,
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    std::string out(c.capacity, '?');
    out.resize(Utf8ToCesu8(c.bytes.data(), c.bytes.size(), out.data(), c.capacity));
    EXPECT_EQ(out, c.want) << c.name;
  }
}
