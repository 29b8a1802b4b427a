// The few pieces of the host's filter interface that the plug-in touches. The record is
// declared only as far as its last field that we write; the host's block is larger, and we
// never look at the rest of it.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::int16_t noErr = 0;
constexpr std::int16_t filterBadParameters = -30100;

constexpr std::int16_t filterSelectorAbout = 0;
constexpr std::int16_t filterSelectorParameters = 1;
constexpr std::int16_t filterSelectorPrepare = 2;
constexpr std::int16_t filterSelectorStart = 3;
constexpr std::int16_t filterSelectorContinue = 4;
constexpr std::int16_t filterSelectorFinish = 5;

// The host packs its members on 4-byte boundaries.
#pragma pack(push, 4)

struct FilterRect {
    std::int16_t top;
    std::int16_t left;
    std::int16_t bottom;
    std::int16_t right;
};

struct FilterRecord {
    unsigned char fieldsBeforeBufferSpace[60];
    std::int32_t bufferSpace;
    FilterRect inRect;
    unsigned char fieldsBeforeOutRect[4];
    FilterRect outRect;
    unsigned char fieldsBeforeMaskRect[32];
    FilterRect maskRect;
};

#pragma pack(pop)

static_assert(sizeof(FilterRect) == 8, "a rectangle is four 16-bit coordinates");
static_assert(offsetof(FilterRecord, bufferSpace) == 60, "bufferSpace offset");
static_assert(offsetof(FilterRecord, inRect) == 64, "inRect offset");
static_assert(offsetof(FilterRecord, outRect) == 76, "outRect offset");
static_assert(offsetof(FilterRecord, maskRect) == 116, "maskRect offset");
