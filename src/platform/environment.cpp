#include "environment.h"

#include <cstdlib>

std::optional<std::string> GetPresentEnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}
