#pragma once

#include <string>

namespace dynapdf {

std::string utf16ToUtf8(const char16_t* text);
std::u16string utf8ToUtf16(const std::string& text);
// A PDF text string (PDFDocEncoding, UTF-16BE with byte-order mark, or UTF-8
// with byte-order mark) as UTF-16.
std::u16string pdfTextToUtf16(const std::string& raw);

} // namespace dynapdf
