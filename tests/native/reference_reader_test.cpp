// The reference reader built for the machine it runs on, as a companion developer would build
// it, under the undefined-behaviour sanitizer: every case at the edges of what a signed 64-bit
// time stamp and clock reading hold. Built and run without Wine, so no Windows header is here.

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "launch_context_reader.h"

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

int failures = 0;

void Check(bool ok, const std::string& what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what.c_str());
        ++failures;
    }
}

std::string Context(const std::string& escapedPath, const std::string& digits) {
    return "{\n  \"sourcePath\": \"" + escapedPath + "\",\n  \"timestamp\": " + digits + "\n}\n";
}

void FreshnessAtTheExtremes() {
    struct Case {
        std::int64_t stamp;
        std::int64_t now;
        std::int64_t maxAge;
        bool fresh;
    };
    const Case cases[] = {
        // The age passes what a signed 64-bit number holds.
        {kMin, kMax, 30000, false},
        {kMin, 0, 30000, false},
        {kMin, 1766563200000, kMax, false},  // 2^63 + that: older than any window
        {kMin, -1, kMax, true},              // age 2^63 - 1: just inside the widest window
        {kMin, 0, kMax, false},              // age 2^63: just past it
        {-1, kMax, kMax, false},
        {0, kMax, kMax, true},
        // At the lowest and highest readings themselves.
        {kMin, kMin, 0, true},
        {kMin, kMin + 30000, 30000, true},
        {kMin, kMin + 30001, 30000, false},
        {kMax, kMax, 30000, true},
        {kMax - 30000, kMax, 30000, true},
        {kMax - 30001, kMax, 30000, false},
        // From the future: never fresh, however far.
        {kMax, kMin, kMax, false},
        {kMax, kMax - 1, kMax, false},
        {1, 0, 30000, false},
        // An ordinary start a little after the plug-in wrote the context.
        {1766563200000, 1766563201500, 30000, true},
        {1766563200000, 1766563230000, 30000, true},
        {1766563200000, 1766563230001, 30000, false},
        // A window that cannot hold any age.
        {0, 0, -1, false},
        {kMin, kMax, kMin, false},
    };
    for (const Case& c : cases) {
        LaunchContext context;
        context.timestamp = c.stamp;
        Check(IsFreshLaunchContext(context, c.now, c.maxAge) == c.fresh,
              "stamp " + std::to_string(c.stamp) + " now " + std::to_string(c.now) + " window " +
                  std::to_string(c.maxAge));
    }
}

void TimeStampsAtTheExtremes() {
    struct Case {
        const char* digits;
        bool accepted;
        std::int64_t value;
    };
    const Case cases[] = {
        {"9223372036854775807", true, kMax},
        {"-9223372036854775808", true, kMin},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"18446744073709551615", false, 0},
        {"18446744073709551616", false, 0},
        {"-18446744073709551616", false, 0},
        {"99999999999999999999999", false, 0},
        {"0", true, 0},
        {"-0", true, 0},
        {"-", false, 0},
    };
    for (const Case& c : cases) {
        LaunchContext context;
        std::string why;
        const bool accepted = ParseLaunchContext(Context("x", c.digits), context, why);
        Check(accepted == c.accepted, std::string("accepted ") + c.digits + ": " + why);
        if (accepted && c.accepted) {
            Check(context.timestamp == c.value, std::string("value of ") + c.digits);
        }
    }
}

// The plug-in replaces the file whole: an empty or cut-short one is none it left, and the
// reader says so rather than that it is being written.
void EmptyAndCutShortFilesAreRefusedWithTheTruth() {
    LaunchContext context;
    std::string why;
    Check(!ParseLaunchContext("", context, why), "empty file accepted");
    Check(why ==
              "empty (not as the plug-in leaves it: another program wrote it, or the system "
              "stopped before the plug-in's write reached the disk)",
          "empty: " + why);
    const std::string whole = Context("C:\\\\a\\\"b\\n\\r", "-9223372036854775808");
    Check(ParseLaunchContext(whole, context, why), "whole file refused: " + why);
    for (size_t length = 1; length < whole.size(); ++length) {
        Check(!ParseLaunchContext(whole.substr(0, length), context, why),
              "cut at " + std::to_string(length) + " accepted");
        Check(why.find("being written") == std::string::npos, "cut short: " + why);
    }
}

}  // namespace

int main() {
    FreshnessAtTheExtremes();
    TimeStampsAtTheExtremes();
    EmptyAndCutShortFilesAreRefusedWithTheTruth();
    if (failures != 0) {
        std::printf("%d check(s) failed\n", failures);
        return 1;
    }
    std::printf("reference reader: every check passed\n");
    return 0;
}
