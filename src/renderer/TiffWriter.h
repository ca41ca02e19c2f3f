#pragma once

#include <functional>

#include <QString>

#include "renderer/PageImage.h"

namespace papyra::renderer {

// Compresses the page as writeMultiPageTiff stores it, keeps the share that
// blank-page removal needs, and frees its pixels; a compressed page stays as
// it is. Throws platform::Exception for a page it cannot write. Pages may be
// compressed on several threads at once, each page on one.
void compressPage(PageImage& page);

// Writes every page as one directory of a multi-page TIFF 6.0, in list order,
// each in its stored pixel format, size and resolution. Each page's
// compression is set from its bits per sample first: 1 -> CCITT Group 4,
// 8 -> LZW, otherwise JPEG (quality 80, written as 8-bit RGB). 1-bit pages are
// stored MinIsWhite, the fax convention that every reader and OCR engine know.
//
// The file is written unnamed in the same folder (under a hidden name where
// the file system cannot do that) and named fileName only when complete, so
// neither a failure nor a crash leaves a truncated TIFF behind and an older
// file of that name stays as it was. Pages not yet
// compressed are compressed first; then each page's strips are put into the
// file unchanged, byte for byte what writing its rows would give. After page c
// (0-based) of n, progress gets int(100.0 / n * c). An empty list writes
// nothing. Failures throw platform::Exception with a text naming the file.
// Safe to call from several threads at once: no process-wide libtiff state
// is touched.
void writeMultiPageTiff(const QString& fileName, PageList& pages, const std::function<void(int percent)>& progress);

} // namespace papyra::renderer
