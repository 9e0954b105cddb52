/*
 * Makes a uniquely named folder per TempDir object and decides in the destructor whether it goes
 * or stays, from the result of the running test. The home's settings go through the same plain
 * read and write helpers that tests call directly.
 */
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace oxv::test {

namespace {

// "Suite.name" of the running test, in characters a file name takes; "oxvtest" outside a test.
std::string testName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr)
        return "oxvtest";
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterized tests have slashes in their names: "All/Suite.name/0" becomes
    // "All_Suite.name_0", one folder level.
    for (char& c : name)
        if (c == '/' || c == ' ')
            c = '_';
    return name;
}

bool currentTestFailed() {
    // Outside a test this is false, so such a folder is removed.
    return ::testing::UnitTest::GetInstance()->current_test_info() != nullptr &&
           ::testing::Test::HasFailure();
}

} // namespace

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / (testName() + "-XXXXXX")).string();
    // mkdtemp replaces the X's in tmpl itself, so m_path is taken from it only afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder " + tmpl);
    m_path = tmpl;
}

TempDir::~TempDir() {
    if (currentTestFailed()) {
        // Only presence counts: even "0" keeps the folder.
        if (std::getenv("OXV_KEEP_TEST_DIRS") != nullptr) {
            std::fprintf(stderr, "kept the folder of the failing test: %s\n", m_path.c_str());
            return;
        }
        std::fprintf(stderr, "removed %s (OXV_KEEP_TEST_DIRS=1 keeps the folders of failing tests)\n",
                     m_path.c_str());
    }
    // With an error code, a failed removal does not throw out of the destructor, which would end
    // the process.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

void TempHome::writeIni(const std::string& text) const {
    writeFile(file("OxvinaNT.Ini"), text);
}

void TempHome::writeDemoPlantIni(const std::string& extra) const {
    // extra follows the last byte directly, with no line break added.
    writeIni(readFile(sourceFile("sim/plants/demo12-OxvinaNT.Ini")) + extra);
}

std::string sourceFile(const std::string& relative) {
    return std::string(OXV_SOURCE_DIR) + "/" + relative;
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace oxv::test
