/*
 * Adapts memory to libtiff's client I/O: open passes this object as the handle, and each static
 * callback recovers it through streamOf. A stream over a ByteBuffer reads and writes that buffer
 * at one shared position, its length following the buffer's size; a stream over a block can only
 * be read or mapped.
 */
#include "TiffMemoryStream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tiffmemory {

namespace {

TiffMemoryStream& streamOf(thandle_t handle)
{
    return *static_cast<TiffMemoryStream*>(handle);
}

} // namespace

TiffMemoryStream::TiffMemoryStream(const uint8_t* data, size_t size)
    : m_data(data)
    , m_size(size)
{
}

TiffMemoryStream::TiffMemoryStream(ByteBuffer& out)
    : m_out(&out)
{
}

TIFF* TiffMemoryStream::open(const char* name, const char* mode, TIFFOpenOptions* options)
{
    m_position = 0;
    // The position restarts at 0 for each handle opened.
    return TIFFClientOpenExt(name, mode, this, read, write, seek, close, size, map, unmap, options);
}

toff_t TiffMemoryStream::length() const
{
    return m_out ? m_out->size() : m_size;
}

tmsize_t TiffMemoryStream::read(thandle_t handle, void* buffer, tmsize_t size)
{
    TiffMemoryStream& stream = streamOf(handle);
    const uint8_t* data = stream.m_out ? stream.m_out->data() : stream.m_data;
    const toff_t length = stream.length();
    // Reads at or past the end give 0 bytes; a request is cut to what remains, e.g. 100 bytes
    // asked at 90 of 150 give 60.
    if (size <= 0 || stream.m_position >= length)
        return 0;
    const toff_t count = std::min<toff_t>(toff_t(size), length - stream.m_position);
    std::memcpy(buffer, data + stream.m_position, count);
    stream.m_position += count;
    return tmsize_t(count);
}

tmsize_t TiffMemoryStream::write(thandle_t handle, void* buffer, tmsize_t size)
{
    TiffMemoryStream& stream = streamOf(handle);
    // Block streams refuse writes with -1, as does a negative size.
    if (!stream.m_out || size < 0)
        return -1;
    try {
        stream.m_out->write(size_t(stream.m_position), buffer, size_t(size));
    } catch (const std::bad_alloc&) {
        return -1; // libtiff reports the failed write; no exception crosses its C code
    }
    stream.m_position += toff_t(size);
    return size;
}

toff_t TiffMemoryStream::seek(thandle_t handle, toff_t offset, int whence)
{
    TiffMemoryStream& stream = streamOf(handle);
    toff_t base = 0;
    if (whence == SEEK_CUR)
        base = stream.m_position;
    else if (whence == SEEK_END)
        base = stream.length();
    // SEEK_SET counts from 0; the position may go past the end, where reads then return 0.
    stream.m_position = base + offset;
    return stream.m_position;
}

int TiffMemoryStream::close(thandle_t)
{
    return 0;
}

toff_t TiffMemoryStream::size(thandle_t handle)
{
    return streamOf(handle).length();
}

int TiffMemoryStream::map(thandle_t handle, void** base, toff_t* size)
{
    TiffMemoryStream& stream = streamOf(handle);
    // Output streams refuse mapping with 0, so libtiff reads through read instead; block streams
    // hand it the block itself.
    if (stream.m_out)
        return 0;
    *base = const_cast<uint8_t*>(stream.m_data);
    *size = stream.m_size;
    return 1;
}

void TiffMemoryStream::unmap(thandle_t, void*, toff_t) {}

} // namespace tiffmemory
