#pragma once

#include <cstddef>
#include <cstdint>

namespace papyra::renderer {

// A compressed page kept until the TIFF is written. Every byte counts
// against the page-memory budget, however small the page, and once the
// budget is spent the copy lives in a page file: a long document's held
// pages go to disk instead of growing the heap without limit.
class HeldBytes {
public:
    // Throws std::bad_alloc when neither the budget nor a page file can take it.
    HeldBytes(const std::uint8_t* bytes, std::size_t size);
    ~HeldBytes();
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;

    const std::uint8_t* data() const { return m_bytes; }
    std::size_t size() const { return m_size; }

private:
    std::uint8_t* m_bytes = nullptr;
    std::size_t m_size = 0;
};

} // namespace papyra::renderer
