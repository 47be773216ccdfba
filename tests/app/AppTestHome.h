#pragma once

// Points HOME and the XDG folders at a fresh temporary folder for the life of the object,
// so that the program folder (Documents/Orbicast) of a test is its own.

#include "support/ChildProcess.h"

#include <QString>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>
#include <string>

namespace ztvo_test
{

class TestHome
{
public:
    TestHome()
    {
        for (const char* name : kNames)
        {
            const char* v = std::getenv(name);
            saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        setenv("HOME", dir.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.file(".config").c_str(), 1);
        setenv("XDG_DATA_HOME", dir.file(".local/share").c_str(), 1);
    }
    ~TestHome()
    {
        for (const auto& s : saved)
        {
            if (s.second)
                setenv(s.first.c_str(), s.second->c_str(), 1);
            else
                unsetenv(s.first.c_str());
        }
    }
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    const std::string& path() const { return dir.path(); }
    // The program folder the application uses under this home, with a trailing '/'.
    std::string programFolder() const { return dir.path() + "/Documents/Orbicast/"; }

private:
    static constexpr const char* kNames[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
    TempDir dir;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace ztvo_test
