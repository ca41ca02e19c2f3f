/*
 * Converts NUL-terminated UTF-16 to UTF-8 one code unit at a time. A high surrogate followed by a
 * low one is combined into one supplementary code point, and any other surrogate becomes U+FFFD.
 * appendUtf8 then encodes each resulting code point in one to four bytes.
 */
#include "Utf16.h"

namespace papyra::ocr {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // Only code points up to 0x10FFFF reach this branch, because the largest pair gives
        // 0x10000 + (0x3FF << 10) + 0x3FF. Four bytes are therefore enough.
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

} // namespace

std::string utf16ToUtf8(const char16_t* text)
{
    std::string out;
    if (!text)
        return out;
    for (const char16_t* p = text; *p; ++p) {
        char32_t cp = *p;
        // Reading p[1] stays inside the string: *p is nonzero here, so at worst p[1] is the
        // terminator, and 0 is not a low surrogate. For example, D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600.
        if (isHighSurrogate(*p) && isLowSurrogate(p[1])) {
            cp = 0x10000 + ((char32_t(*p) - 0xD800) << 10) + (char32_t(p[1]) - 0xDC00);
            // Steps onto the low surrogate just used, so the loop's ++p moves past the whole pair.
            ++p;
        } else if (isHighSurrogate(*p) || isLowSurrogate(*p)) {
            cp = kReplacement;
        }
        appendUtf8(out, cp);
    }
    return out;
}

} // namespace papyra::ocr
