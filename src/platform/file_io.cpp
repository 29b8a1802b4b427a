#include "file_io.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "code_page.h"

namespace {

bool WriteFileContent(const std::string& path, const std::string& bytes, std::ios::openmode mode) {
    // The stream opens by the wide path, so the narrow text goes through the file-API code
    // page once, here, and not through the C runtime's own conversion.
    std::ofstream file(ToFileApiPath(path), mode | std::ios::out | std::ios::binary);
    if (!file) {
        return false;
    }
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return true;
}

}  // namespace

bool EntryExists(const std::string& path) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(ToFileApiPath(path), ec);
    return !ec && std::filesystem::exists(status);
}

bool ReplaceFileContent(const std::string& path, const std::string& bytes) {
    return WriteFileContent(path, bytes, std::ios::trunc);
}

bool AppendFileContent(const std::string& path, const std::string& bytes) {
    return WriteFileContent(path, bytes, std::ios::app);
}

void RemoveFileQuietly(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(ToFileApiPath(path), ignored);
}
