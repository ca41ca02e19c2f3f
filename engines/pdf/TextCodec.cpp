/*
 * Converts text to UTF-16. UTF-8 is decoded byte by byte, each malformed lead or continuation byte
 * becoming U+FFFD; PDF text strings are decoded as UTF-8 when they start with its byte-order mark,
 * otherwise through poppler's TextStringToUCS4.
 */
#include "TextCodec.h"

#include <cstdlib>

#include <UTF.h>
#include <goo/gmem.h>

namespace dynapdf {

namespace {

// Code points above U+10FFFF and surrogates become U+FFFD; from U+10000 they become a pair, e.g.
// U+1F600 gives D83D DE00.
void appendUtf16(std::u16string& out, char32_t cp)
{
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

} // namespace

std::u16string utf8ToUtf16(const std::string& text)
{
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte gives the number of continuation bytes: 0xC3 gives 1, 0xE2 gives 2, 0xF0
        // gives 3; a stray continuation byte or 0xF8 and above gives -1.
        int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
        // A sequence running past the end counts as one bad byte; the following bytes are then
        // decoded on their own.
        if (extra < 0 || i + extra >= text.size()) {
            appendUtf16(out, 0xFFFD);
            ++i;
            continue;
        }
        // The lead keeps 5, 4 or 3 payload bits for 1, 2 or 3 continuation bytes.
        char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
        bool valid = true;
        for (int k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        // Only the lead is skipped, so the byte that broke the sequence is read again as a lead.
        if (!valid) {
            appendUtf16(out, 0xFFFD);
            ++i;
            continue;
        }
        appendUtf16(out, cp);
        i += extra + 1;
    }
    return out;
}

std::u16string pdfTextToUtf16(const std::string& raw)
{
    if (raw.size() >= 3 && static_cast<unsigned char>(raw[0]) == 0xEF && static_cast<unsigned char>(raw[1]) == 0xBB
        && static_cast<unsigned char>(raw[2]) == 0xBF)
        return utf8ToUtf16(raw.substr(3));
    Unicode* ucs4 = nullptr;
    const int length = TextStringToUCS4(raw, &ucs4);
    std::u16string out;
    for (int i = 0; i < length; ++i)
        appendUtf16(out, ucs4[i]);
    gfree(ucs4);
    return out;
}

} // namespace dynapdf
