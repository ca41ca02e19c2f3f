#pragma once

#include <string>

namespace papyra::ocr {

// UTF-16 from the C interface to the UTF-8 the libraries and file system take.
// A null pointer is the empty text; unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(const char16_t* text);

} // namespace papyra::ocr
