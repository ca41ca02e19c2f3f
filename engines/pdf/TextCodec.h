#pragma once

#include <string>

#include "common/Utf8Text.h"

namespace dynapdf {

using papyra::engines::utf16ToUtf8;
std::u16string utf8ToUtf16(const std::string& text);
// A PDF text string (PDFDocEncoding, UTF-16BE with byte-order mark, or UTF-8
// with byte-order mark) as UTF-16.
std::u16string pdfTextToUtf16(const std::string& raw);

} // namespace dynapdf
