#include "viewer/vms_library/stream/MemoryHelpers.h"
#include "viewer/vms_library/stream/TimeConversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

using win32::SYSTEMTIME;

// Runs a body with the process's time zone set far from UTC, so any accidental local-time
// conversion shows.
class FarTimeZone {
public:
    FarTimeZone() {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        m_old = old ? old : "";
        setenv("TZ", "Pacific/Kiritimati", 1);
        tzset();
    }
    ~FarTimeZone() {
        if (m_had) {
            setenv("TZ", m_old.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

TEST(TimeConversion, SecondsAndCalendarWithoutTimeZoneShift) {
    FarTimeZone zone;
    struct Case {
        int32_t seconds;
        SYSTEMTIME calendar; // year, month, day of week, day, hour, minute, second, ms
    };
    // Oracle: python3 datetime.fromtimestamp(s, timezone.utc).
    const Case cases[] = {
        {0, {1970, 1, 4, 1, 0, 0, 0, 0}},
        {-1, {1969, 12, 3, 31, 23, 59, 59, 0}},
        {951782400, {2000, 2, 2, 29, 0, 0, 0, 0}},
        {1479340800, {2016, 11, 4, 17, 0, 0, 0, 0}},
        {1735689599, {2024, 12, 2, 31, 23, 59, 59, 0}},
        {2147483647, {2038, 1, 2, 19, 3, 14, 7, 0}},
        {INT32_MIN, {1901, 12, 5, 13, 20, 45, 52, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        SYSTEMTIME st = time_to_systemtime(c.seconds);
        EXPECT_EQ(std::memcmp(&st, &c.calendar, sizeof st), 0)
            << st.wYear << "-" << st.wMonth << "-" << st.wDay << " " << st.wHour << ":" << st.wMinute << ":"
            << st.wSecond << " dow " << st.wDayOfWeek;
        EXPECT_EQ(systemtime_to_time(c.calendar), c.seconds);
        EXPECT_EQ(filetime_to_time(time_to_filetime(c.seconds)), c.seconds);
        if (c.seconds >= 0) {
            EXPECT_EQ(systemtime_to_time64(c.calendar), c.seconds);
        }
    }
    // After 2038 only the 64-bit form holds the value.
    SYSTEMTIME y2040{2040, 1, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(systemtime_to_time64(y2040), 2208988800LL);
    // Milliseconds are dropped by the seconds forms; impossible dates answer 0.
    SYSTEMTIME withMs{2000, 2, 0, 29, 0, 0, 0, 999};
    EXPECT_EQ(systemtime_to_time(withMs), 951782400);
    for (SYSTEMTIME bad : {SYSTEMTIME{2001, 2, 0, 29, 0, 0, 0, 0}, SYSTEMTIME{2000, 13, 0, 1, 0, 0, 0, 0},
                           SYSTEMTIME{2000, 1, 0, 1, 24, 0, 0, 0}, SYSTEMTIME{1600, 1, 0, 1, 0, 0, 0, 0}}) {
        EXPECT_EQ(systemtime_to_time(bad), 0);
    }
    // The 1601-to-1970 offset in 100-ns units.
    win32::FILETIME zero = time_to_filetime(0);
    EXPECT_EQ(win32::FileTimeToUInt64(zero), 116444736000000000ULL);
}

TEST(MemoryHelpers, AlignedBlocksKeepTheirSizeAndAlignment) {
    for (size_t size :
         {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{4096}, size_t{1} << 22}) {
        void* block = aligned_malloc16(size);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u) << size;
        EXPECT_EQ(aligned_size16(block), size);
        std::memset(block, 0xAB, size); // the whole block is usable (ASan checks the bounds)
        aligned_free16(block);
    }
    aligned_free16(nullptr);
    EXPECT_EQ(aligned_malloc16(SIZE_MAX - 4), nullptr);
}

TEST(MemoryHelpers, MallocRetryAnswersUsableMemory) {
    void* p = nullptr;
    malloc_retry(&p, 1 << 20);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0, 1 << 20);
    std::free(p);
}

} // namespace
