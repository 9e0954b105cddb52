// Temporary folders of the tests, and the home folder of a controller made in one.
//
// A folder is made under $TMPDIR (CTest sets it to /dev/shm where there is one), named after the
// test that makes it, and removed with everything in it when it goes away. The folder of a failing
// test is kept instead when OXV_KEEP_TEST_DIRS is set (the test's output names it):
//   OXV_KEEP_TEST_DIRS=1 build/tests/e2e/test_e2e --gtest_filter='RowScenario*'
#pragma once

#include <string>

namespace oxv::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A controller's home directory: a temporary folder with its settings file OxvinaNT.Ini.
class TempHome : public TempDir {
public:
    // OxvinaNT.Ini holds text.
    void writeIni(const std::string& text) const;
    // OxvinaNT.Ini is the demo plant's (sim/plants/demo12-OxvinaNT.Ini: 12 cells on two data
    // devices, a case control and a CO2 device, backend "sim") followed by extra.
    void writeDemoPlantIni(const std::string& extra = std::string()) const;
};

// A file of the source tree by its path from the top folder ("sim/plants/demo12.ini").
std::string sourceFile(const std::string& relative);

void writeFile(const std::string& path, const std::string& text);
// The whole file; empty when it cannot be read.
std::string readFile(const std::string& path);

} // namespace oxv::test
