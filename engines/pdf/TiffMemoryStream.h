#pragma once

#include <cstddef>
#include <cstdint>

#include <tiffio.h>

#include "ByteBuffer.h"

namespace tiffmemory {

// A TIFF held in memory, for libtiff: read in place from a block (libtiff
// maps it, so strips are not copied), or written into a ByteBuffer. The
// stream must outlive the TIFF handle opened over it; one handle at a time.
class TiffMemoryStream {
public:
    TiffMemoryStream(const uint8_t* data, size_t size);
    explicit TiffMemoryStream(ByteBuffer& out);

    // mode "r" for a stream over a block, "w" for one over a buffer; null on
    // failure. options may be null.
    TIFF* open(const char* name, const char* mode, TIFFOpenOptions* options = nullptr);

private:
    static tmsize_t read(thandle_t handle, void* buffer, tmsize_t size);
    static tmsize_t write(thandle_t handle, void* buffer, tmsize_t size);
    static toff_t seek(thandle_t handle, toff_t offset, int whence);
    static int close(thandle_t handle);
    static toff_t size(thandle_t handle);
    static int map(thandle_t handle, void** base, toff_t* size);
    static void unmap(thandle_t handle, void* base, toff_t size);

    toff_t length() const;

    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    ByteBuffer* m_out = nullptr;
    toff_t m_position = 0;
};

} // namespace tiffmemory
