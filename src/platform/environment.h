// Reading the process environment.
#pragma once

#include <optional>
#include <string>

// The value of an environment variable when it is set and not empty.
std::optional<std::string> GetPresentEnvironmentValue(const char* name);
