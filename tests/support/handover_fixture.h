// The set-up most suites that run whole hand-overs share: a private environment whose stand-in
// Photoshop answers every automation name with a document open, the stand-in companion on
// PATH, and the bridge folder already made, so that a test can put things in its way first.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace kxtest {

class HandOverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        isolated.SetPhotoshop("*", true);
        isolated.PutCompanionOnPath();
        fs::create_directories(bridge());
    }

    fs::path state() const { return isolated.state(); }
    fs::path bridge() const { return isolated.bridgePath(); }
    std::string home() const { return isolated.root().narrow() + "\\home"; }
    std::string sourcePath() const { return isolated.bridgeDir() + "\\source_from_photoshop.png"; }
    std::vector<std::string> Trace(const char* log = "kx_tolvane_filter_trace.log") const {
        return TraceMessages(bridge() / log);
    }
    // The lines of one whole hand-over in this environment, the companion started from PATH.
    std::vector<std::string> Whole(const char* exported = "1",
                                   const HandOverCauses& causes = {}) const {
        return ExpectedHandOverTrace(home(), sourcePath(), exported, "1",
                                     LaunchSucceeded(isolated.companionOnPath()), causes);
    }

    IsolatedEnvironment isolated;
};

}  // namespace kxtest
