// The stand-ins themselves: each must end by itself whatever it meets, so that none outlives
// the test that started it.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/handles.h"
#include "support/test_support.h"

namespace kxtest {
namespace {

// A companion started detached often outlives its test, and with it the folder it records in.
TEST(StandIns, CompanionWhoseRecordFolderIsGoneEnds) {
    IsolatedEnvironment isolated;
    const fs::path gone = isolated.root().path() / "removed-with-its-test";
    isolated.env().Set("KX_STANDIN_STATE", gone.string());
    std::wstring line = L"\"" + (BinDir() / "standin-companion" / "KX_Tolvane.exe").wstring() +
                        L"\" --kx-from-photoshop";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &info));
    const UniqueProcess companion(info);
    const DWORD waited = WaitForSingleObject(companion.process.get(), 20000);
    if (waited != WAIT_OBJECT_0) {
        TerminateProcess(companion.process.get(), 1);
    }
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "it is still running";
    DWORD status = 0;
    ASSERT_TRUE(GetExitCodeProcess(companion.process.get(), &status));
    EXPECT_EQ(status, 3u);
    EXPECT_FALSE(fs::exists(gone));
}

}  // namespace
}  // namespace kxtest
