/*
 * Checks the two text conversions, UTF-8 to UTF-16 and back, against tables of exact inputs and
 * outputs, then against each other. Each table row becomes a test of its own through a
 * parameterized fixture, and its label serves as the test's name. The tables pin the exact units,
 * including what ill-formed input turns into. The closing round trip covers the breadth of Unicode
 * but would miss two errors that cancel out, so it relies on the tables.
 */
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace tv::platform {
namespace {

// The label ends up in the test's name, so it must be unique in its table and made of letters,
// digits or underscores.
struct Utf8Case {
  const char* label;
  // A string with its own length, so a case can hold a NUL; such a case must pass the length, as a
  // bare literal would end at the NUL.
  std::string input;
  std::u16string expected;
};

// Test names and failure messages show the label, not the bytes of the case.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.label; }

class Utf8ToUtf16 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16, Converts) { EXPECT_EQ(utf8ToUtf16(GetParam().input), GetParam().expected); }

// Each ill-formed piece becomes one U+FFFD and whatever follows it is still read.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8ToUtf16,
    ::testing::Values(Utf8Case{"Empty", "", u""}, Utf8Case{"Ascii", "ZTV5 test", u"ZTV5 test"},
                      Utf8Case{"EmbeddedNul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
                      Utf8Case{"TwoBytes", "\xC3\xA9", u"\u00E9"},
                      Utf8Case{"ThreeBytes", "\xE2\x82\xAC", u"\u20AC"},
                      Utf8Case{"FourBytesBecomeAPair", "\xF0\x9F\x93\xBA", u"\U0001F4FA"},
                      Utf8Case{"LargestCodePoint", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
                      Utf8Case{"LoneContinuation", "a\x80z", u"a\uFFFDz"},
                      Utf8Case{"InvalidLeadFF", "\xFF", u"\uFFFD"},
                      Utf8Case{"OverlongSlash", "\xC0\xAF", u"\uFFFD\uFFFD"},
                      Utf8Case{"OverlongThreeBytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
                      Utf8Case{"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                      Utf8Case{"BeyondUnicode", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                      Utf8Case{"TruncatedAtEnd", "ab\xE2\x82", u"ab\uFFFD"},
                      Utf8Case{"TruncatedBeforeAscii", "\xE2\x82z", u"\uFFFDz"},
                      Utf8Case{"TruncatedBeforeValid", "\xF0\x9F\xC3\xA9", u"\uFFFD\u00E9"},
                      Utf8Case{"Latin1Bytes", "caf\xE9!", u"caf\uFFFD!"}),
    [](const auto& info) { return std::string(info.param.label); });

struct Utf16Case {
  const char* label;
  std::u16string input;
  std::string expected;
};

// Test names and failure messages show the label, not the bytes of the case.
void PrintTo(const Utf16Case& c, std::ostream* os) { *os << c.label; }

class Utf16ToUtf8 : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16ToUtf8, Converts) { EXPECT_EQ(utf16ToUtf8(GetParam().input), GetParam().expected); }

// An unpaired surrogate becomes one U+FFFD (EF BF BD) and the unit after it is still read; a low
// before a high is no pair, so it gives two.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf16ToUtf8,
    ::testing::Values(Utf16Case{"Empty", u"", ""}, Utf16Case{"Ascii", u"libcef.so", "libcef.so"},
                      Utf16Case{"TwoBytes", u"\u00E9", "\xC3\xA9"},
                      Utf16Case{"ThreeBytes", u"\uFFFD", "\xEF\xBF\xBD"},
                      Utf16Case{"Pair", u"\U0001F4FA", "\xF0\x9F\x93\xBA"},
                      Utf16Case{"LoneHigh", std::u16string{0xD83D, u'x'}, "\xEF\xBF\xBDx"},
                      Utf16Case{"LoneLow", std::u16string{u'x', 0xDCFA}, "x\xEF\xBF\xBD"},
                      Utf16Case{"HighAtEnd", std::u16string{0xD83D}, "\xEF\xBF\xBD"},
                      Utf16Case{"SwappedPair", std::u16string{0xDCFA, 0xD83D},
                                "\xEF\xBF\xBD\xEF\xBF\xBD"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(TextRoundTrip, EveryScalarValueSurvives) {
  std::u16string all;
  for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    // Surrogates are not scalar values: a lone one would come back as U+FFFD and break the
    // comparison.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp < 0x10000) {
      all.push_back(static_cast<char16_t>(cp));
    } else {
      // For U+1F4FA the offset is 0xF4FA: its upper bits 0x3D give 0xD83D, its low ten bits 0xFA
      // give 0xDCFA.
      all.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      all.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
  }
  EXPECT_EQ(utf8ToUtf16(utf16ToUtf8(all)), all);
}

}  // namespace
}  // namespace tv::platform
