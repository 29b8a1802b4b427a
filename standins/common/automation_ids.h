// The automation names the stand-in Photoshop serves, and the class each one names. The test
// set-up writes the same table into the registry (kx_host --register-automation), as the
// host's installer would. Wine's ProgID lookup does not follow CurVer, so every versioned
// name has a class of its own; that also lets a test make some names answer and others not.
#pragma once

#include <windows.h>

#include <cwchar>

namespace standin {

struct AutomationName {
    const wchar_t* progId;
    unsigned char version;  // in hex, 0 for the name without one
    // The classes differ in their last byte alone: the version.
    CLSID clsid() const {
        return {0x4b585400, 0x7a1e, 0x4c2f, {0x9a, 0x41, 0x5e, 0x27, 0x4b, 0x58, 0x00, version}};
    }
};

// The names in the order the runner script tries them.
inline const AutomationName* AutomationNames(size_t& count) {
    static const AutomationName names[] = {
        {L"Photoshop.Application", 0x00},     {L"Photoshop.Application.220", 0x22},
        {L"Photoshop.Application.210", 0x21}, {L"Photoshop.Application.200", 0x20},
        {L"Photoshop.Application.190", 0x19}, {L"Photoshop.Application.180", 0x18},
        {L"Photoshop.Application.170", 0x17}, {L"Photoshop.Application.160", 0x16},
        {L"Photoshop.Application.150", 0x15}, {L"Photoshop.Application.140", 0x14},
        {L"Photoshop.Application.130", 0x13},
    };
    count = sizeof names / sizeof names[0];
    return names;
}

}  // namespace standin
