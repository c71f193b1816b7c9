// A fresh folder for one test, made the current directory for its lifetime
// and removed afterwards.
#pragma once

#include <filesystem>
#include <string>

namespace pocket::testing {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The folder's path as a text ending with a separator, for building paths.
    std::string prefix() const;

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

// Writes `content` to a file given by a native path, creating its folders.
void write_file(const std::filesystem::path& path, const std::string& content);
// The whole content of a file given by a native path ("" when missing).
std::string read_file(const std::filesystem::path& path);

}  // namespace pocket::testing
