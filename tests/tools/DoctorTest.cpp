// oxvina-tool doctor on homes made here: each problem it finds is named with what to do, and the
// status says whether anything is wrong. The bridges, ports, service and clock of this machine
// differ from machine to machine: only the lines about the home are held to exact texts.
#include "RunTool.h"
#include "TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace oxv::test {
namespace {

namespace fs = std::filesystem;

TEST(ToolDoctor, homeProblems_namedWithWhatToDo) {
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> make;
        std::vector<std::string> lines; // each in the output
    } cases[] = {
        {"no home", [](const TempDir&) {}, {"PROBLEM  home ", "does not exist", "-> create it (mkdir -p "}},
        {"a home without a channel or live file",
         [](const TempDir& d) {
             fs::create_directories(d.file("home"));
             writeFile(d.file("home/OxvinaNT.Ini"), "[Oxvina]\nDataRoot=data\n");
         },
         {"ok       home ", "PROBLEM  data root ", "/home/data does not exist",
          "note     no live file set ([Oxvina] LiveFN)",
          "PROBLEM  no notification channel is switched on: nobody is told about alarms",
          "-> set [Notify] SmtpUrl, MailFrom, MailTo"}},
        {"a live file left by a controller that is gone, a mail server that does not answer",
         [](const TempDir& d) {
             fs::create_directories(d.file("home/data"));
             writeFile(d.file("home/OxvinaNT.Ini"),
                       "[Oxvina]\nLiveFN=OxvinaNT.Live\nDataRoot=data\n[Notify]\nSmtpUrl=smtp://127.0.0.1:1\n"
                       "MailFrom=a@b.c\nMailTo=d@e.f\n");
             writeFile(d.file("home/OxvinaNT.Live"), "");
             writeFile(d.file("home/OxvinaNT.Live.pid"), "999999\n");
         },
         {"ok       data root ", "note     no controller runs for this home",
          "PROBLEM  notifications by e-mail: ",
          "-> check the server, the login (oxvina-tool notify-secret)"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        c.make(dir);
        const TRun r = runTool(dir, {"doctor"});
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out << r.err;
        for (const std::string& line : c.lines)
            EXPECT_NE(r.out.find(line), std::string::npos) << c.what << ": " << line << "\n" << r.out;
        EXPECT_NE(r.out.find(" problem(s)\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("PROBLEM  home ") != std::string::npos, std::string(c.what) == "no home")
            << r.out;
    }
}

} // namespace
} // namespace oxv::test
