// oxvina-tool notify-test: one test message on every channel that [Notify] switches on (the
// "Send test" of the notifications); notify-secret KEY: stores a secret read from standard input
// in the home's owner-only secrets file (never on the command line, where others could see it).
#include "Home.h"
#include "IniFile.h"
#include "Notifier.h"
#include "NumTools.h"
#include "ToolCommands.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

// Two commands around the notification settings: one sends a test event through each channel that
// is switched on, the other reads a secret from standard input and writes it to the home's secrets
// file. The test builds its channels from the settings file and the stored secrets, so a secret
// should be stored before the test is run. Both return 0 on success and 1 when sending or storing
// fails.
int notifyTest(oxv::tool::ToolContext& ctx) {
    oxv::TParsedArgs args;
    int status = 0;
    if (!oxv::tool::ReadArgs(oxv::tool::CommandGrammar("notify-test", ""), ctx, args, status))
        return status;
    const oxv::THome home(ctx.homeDir);
    const oxv::TIniFile ini(home.iniFile());
    oxv::TNotifySettings s;
    std::string warning;
    // Only a warning: the channels are still built, and one that needs no secret can work.
    if (!oxv::ReadNotifySettings(ini, home, s, warning))
        std::fprintf(stderr, "oxvina-tool: secrets not used: %s\n", warning.c_str());
    auto channels = oxv::MakeNotifyChannels(s);
    if (channels.empty()) {
        std::fprintf(stderr, "oxvina-tool: no notification channel is switched on in [Notify] of %s\n",
                     home.iniFile().c_str());
        return 1;
    }
    oxv::TNotifyEvent e{oxv::TNotifyKind::Test,
                        0,
                        "",
                        "Test message",
                        "A test message from Oxvina (" + home.dir() +
                            "). If you read this, the notifications work.",
                        oxv::CurrentTime()};
    // Failures are counted and not returned at once, so one bad channel does not hide the state of
    // the others.
    int failed = 0;
    for (const auto& c : channels) {
        std::string error;
        if (c->send(e, error)) {
            std::printf("%s: sent\n", c->name().c_str());
        } else {
            std::printf("%s: FAILED: %s\n", c->name().c_str(), error.c_str());
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}

int notifySecret(oxv::tool::ToolContext& ctx) {
    oxv::TCommandLine grammar = oxv::tool::CommandGrammar(
        "notify-secret", "SmtpPassword|WebhookToken   (value on standard input; an empty line removes it)");
    grammar.positional("KEY");
    oxv::TParsedArgs args;
    int status = 0;
    if (!oxv::tool::ReadArgs(grammar, ctx, args, status))
        return status;
    const std::string key = args.positionals()[0];
    // The names are compared exactly, with upper and lower case; anything else ends with status 2
    // before input is read.
    if (key != "SmtpPassword" && key != "WebhookToken")
        return grammar.fail("KEY is SmtpPassword or WebhookToken, not " + key, 2);
    std::string value;
    // At a terminal: a prompt, and what is typed is not shown (nor left on the screen).
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    // True only when the terminal's settings were really saved, so the restore below has something
    // valid to put back. With piped input both flags are false, and neither prompt nor terminal
    // change happens.
    const bool quiet = terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        std::fprintf(stderr, "%s (not shown, an empty line removes it): ", key.c_str());
        std::fflush(stderr);
    }
    if (quiet) {
        termios noEcho = saved;
        // ECHO off hides the typing, while ECHONL still shows the line break of the Enter key, so
        // later output starts on a new line.
        noEcho.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        noEcho.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &noEcho);
    }
    std::getline(std::cin, value);
    // Restored before anything can return, or the shell would be left without echo.
    if (quiet)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // Input piped from a file with Windows line ends keeps a carriage return after getline:
    // "abc\r" is stored as "abc", and "\r" alone counts as empty.
    if (!value.empty() && value.back() == '\r')
        value.pop_back();
    const oxv::THome home(ctx.homeDir);
    std::string error;
    // The home is created first, and if that fails the secret is not written.
    if (!home.create(&error) || !oxv::WriteSecret(oxv::NotifySecretsFile(home), key, value, error)) {
        std::fprintf(stderr, "oxvina-tool: %s\n", error.c_str());
        return 1;
    }
    // Names the key and the file, but not the value.
    std::printf("%s stored in %s\n", key.c_str(), oxv::NotifySecretsFile(home).c_str());
    return 0;
}

oxv::tool::Registrar test({"notify-test",
                           "notify-test             send a test message on every notification channel",
                           notifyTest});
oxv::tool::Registrar secret(
    {"notify-secret", "notify-secret KEY       store SmtpPassword or WebhookToken (read from standard input)",
     notifySecret});

} // namespace
