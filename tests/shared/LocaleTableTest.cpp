/*
 * Checks the static LocaleTable and the LocaleList that SharedUnitsScope builds over it. The list
 * must hold all 233 table records in order, and each entry must alias the table record itself
 * rather than a copy. Spot rows at fixed positions, the seven code-less special identifiers at the
 * start, and per-row rules for the remaining rows pin the table's content.
 */
#include "shared/LocaleTable.h"
#include "shared/SharedUnits.h"

#include <algorithm>
#include <cctype>
#include <set>

#include <gtest/gtest.h>

using namespace papyra::shared;

namespace {

struct Row
{
    // A 1-based position in the table, so row.number - 1 gives the index.
    std::size_t number; // counted from 1
    TLocaleEntry entry;
};

const Row kFixedRows[] = {
    {1, {0x0C00, "", 0x00, "", 0x03}},
    {7, {0x0400, "", 0x00, "", 0x01}},
    {8, {0x0436, "af", 0x36, "ZA", 0x01}},
    {9, {0x041C, "sq", 0x1C, "AL", 0x01}},
    {48, {0x0004, "zh", 0x04, "Hans", 0x02}},
    {75, {0x0409, "en", 0x09, "US", 0x01}},
    {228, {0x0803, "ca", 0x03, "ES-Valencia", 0x02}},
    {233, {0x046A, "yo", 0x6A, "NG", 0x01}},
};

} // namespace

TEST(LocaleList, HoldsEveryTableRecordInTableOrder)
{
    SharedUnitsScope units;
    const LocaleList* list = localeList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 233u);
    for (std::size_t i = 0; i < LocaleTable.size(); ++i)
        EXPECT_EQ(&list->at(i), &LocaleTable[i]) << "row " << i + 1;
    EXPECT_EQ(list->at(0).LCID, 0x0C00u);
    EXPECT_EQ(list->at(232).LCID, 0x046Au);
}

TEST(LocaleTable, FixedRowsSitAtTheirRowNumbers)
{
    for (const Row& row : kFixedRows) {
        SCOPED_TRACE(row.number);
        const TLocaleEntry& entry = LocaleTable.at(row.number - 1);
        EXPECT_EQ(entry.LCID, row.entry.LCID);
        EXPECT_EQ(entry.ISO639, row.entry.ISO639);
        EXPECT_EQ(entry.LangID, row.entry.LangID);
        EXPECT_EQ(entry.ISO3166, row.entry.ISO3166);
        EXPECT_EQ(entry.SubLangID, row.entry.SubLangID);
    }
}

TEST(LocaleTable, StartsWithTheSevenSpecialIdentifiersWithoutCodes)
{
    const std::uint32_t special[] = {0x0C00, 0x1400, 0x007F, 0x0000, 0x0800, 0x1000, 0x0400};
    for (std::size_t i = 0; i < std::size(special); ++i) {
        EXPECT_EQ(LocaleTable[i].LCID, special[i]) << "row " << i + 1;
        EXPECT_TRUE(LocaleTable[i].ISO639.empty() && LocaleTable[i].ISO3166.empty());
    }
}

// Every locale row carries both codes, within the 255 characters a record can hold, and a
// primary language that is the one inside its identifier.
TEST(LocaleTable, LocaleRowsAreWellFormed)
{
    std::set<std::uint32_t> seen;
    // Starts at index 7, after the seven special rows that have no codes.
    for (std::size_t i = 7; i < LocaleTable.size(); ++i) {
        const TLocaleEntry& entry = LocaleTable[i];
        SCOPED_TRACE(testing::Message() << "row " << i + 1 << " LCID " << std::hex << entry.LCID);
        EXPECT_FALSE(entry.ISO639.empty());
        EXPECT_FALSE(entry.ISO3166.empty());
        EXPECT_LE(entry.ISO639.size(), 255u);
        EXPECT_LE(entry.ISO3166.size(), 255u);
        EXPECT_TRUE(std::all_of(entry.ISO639.begin(), entry.ISO639.end(),
                                [](unsigned char c) { return std::islower(c); }));
        // The primary language is the low 10 bits of the identifier; for example 0x0436 & 0x3FF is
        // 0x36, and 0x0803 gives 0x03.
        EXPECT_EQ(entry.LangID, entry.LCID & 0x3FF);
        EXPECT_NE(entry.LangID, 0);
        // std::set::insert returns false in .second when the identifier was already present, which
        // flags a duplicate.
        EXPECT_TRUE(seen.insert(entry.LCID).second) << "listed twice";
    }
}
