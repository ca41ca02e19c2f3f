#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace papyra::shared {

// One Windows locale: its identifier with the ISO 639 language and ISO 3166 region codes
// (a few rows name a script or region in the region code). The special identifiers at the
// head of the table carry no codes.
struct TLocaleEntry
{
    std::uint32_t LCID;
    std::string_view ISO639;
    std::uint16_t LangID;
    std::string_view ISO3166;
    std::uint16_t SubLangID;
};

inline constexpr std::size_t kLocaleCount = 233;

extern const std::array<TLocaleEntry, kLocaleCount> LocaleTable;

// References to the records of a locale table, in table order. The records stay where they
// are; the list only points at them.
class LocaleList
{
public:
    explicit LocaleList(std::span<const TLocaleEntry> table);

    std::size_t size() const { return m_entries.size(); }
    const TLocaleEntry& at(std::size_t index) const { return *m_entries.at(index); }
    const std::vector<const TLocaleEntry*>& entries() const { return m_entries; }

private:
    std::vector<const TLocaleEntry*> m_entries;
};

} // namespace papyra::shared
