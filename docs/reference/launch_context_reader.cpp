#include "launch_context_reader.h"

namespace {

bool Expect(const std::string& bytes, size_t& at, const char* text) {
    const std::string expected(text);
    if (bytes.compare(at, expected.size(), expected) != 0) {
        return false;
    }
    at += expected.size();
    return true;
}

}  // namespace

bool ParseLaunchContext(const std::string& bytes, LaunchContext& context, std::string& why) {
    if (bytes.empty()) {
        why =
            "empty (not as the plug-in leaves it: another program wrote it, or the system "
            "stopped before the plug-in's write reached the disk)";
        return false;
    }
    size_t at = 0;
    if (!Expect(bytes, at, "{\n  \"sourcePath\": \"")) {
        why = "not a launch context";
        return false;
    }
    std::string path;
    for (;;) {
        if (at >= bytes.size()) {
            why = "incomplete: the path does not end";
            return false;
        }
        const char c = bytes[at++];
        if (c == '"') {
            break;
        }
        if (c != '\\') {
            path += c;
            continue;
        }
        if (at >= bytes.size()) {
            why = "incomplete: the file ends inside an escape";
            return false;
        }
        switch (bytes[at++]) {
            case '\\':
                path += '\\';
                break;
            case '"':
                path += '"';
                break;
            case 'n':
                path += '\n';
                break;
            case 'r':
                path += '\r';
                break;
            default:
                why = "an escape the writer never makes";
                return false;
        }
    }
    if (!Expect(bytes, at, ",\n  \"timestamp\": ")) {
        why = at >= bytes.size() ? "incomplete: no time stamp" : "not a launch context";
        return false;
    }
    const size_t digitsStart = at;
    const bool negative = at < bytes.size() && bytes[at] == '-';
    if (negative) {
        ++at;
    }
    // The magnitude is gathered unsigned, and refused before it can pass what a signed 64-bit
    // number holds: one more negative value than positive ones.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    std::uint64_t magnitude = 0;
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') {
        const unsigned digit = static_cast<unsigned>(bytes[at++] - '0');
        if (magnitude > (limit - digit) / 10) {
            why = "a time stamp out of the signed 64-bit range";
            return false;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (at == digitsStart + (negative ? 1 : 0)) {
        why = "incomplete: no time stamp";
        return false;
    }
    if (!Expect(bytes, at, "\n}\n") || at != bytes.size()) {
        why = at >= bytes.size() ? "incomplete: the file ends early" : "more after the object";
        return false;
    }
    context.sourcePath = path;
    // Negated in unsigned arithmetic, where the lowest value has no positive twin to overflow.
    context.timestamp = static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
    return true;
}

bool IsFreshLaunchContext(const LaunchContext& context, std::int64_t nowMs, std::int64_t maxAgeMs) {
    if (context.timestamp > nowMs || maxAgeMs < 0) {
        return false;
    }
    // The age can pass what a signed 64-bit number holds (a time stamp far in the past, a
    // clock far in the future), never what an unsigned one does; unsigned arithmetic wraps
    // instead of overflowing, and with the time stamp not after now the wrapped difference is
    // the true one.
    const std::uint64_t age =
        static_cast<std::uint64_t>(nowMs) - static_cast<std::uint64_t>(context.timestamp);
    return age <= static_cast<std::uint64_t>(maxAgeMs);
}
