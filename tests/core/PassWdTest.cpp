/*
 * Checks how passwords are hashed, compared, asked for and read from the older scrambled form. An
 * entry is tested against the password required at that place and also against the master and
 * service passwords held in the shared passwords() object. That state outlives a single test: the
 * fixture sets just the service password anew, so a test that depends on the master password sets
 * it itself. A scripted prompt stands in for the dialog.
 */
#include "PassWd.h"

#include <gtest/gtest.h>

using namespace oxv;

namespace {

// Answers at once with a fixed text; nullopt plays the user who cancels. It counts its calls, so a
// test can also prove that no prompt appeared.
class ScriptedPrompt : public PasswordPrompt {
public:
    explicit ScriptedPrompt(std::optional<std::string> answer) : m_answer(std::move(answer)) {}
    std::optional<std::string> ask(const std::string& title) override {
        ++shown;
        lastTitle = title;
        return m_answer;
    }
    int shown = 0;
    std::string lastTitle;

private:
    std::optional<std::string> m_answer;
};

// Goes through set(), so the 30-character limit applies to passwords made here too.
TStoredPassword stored(const char* plain) {
    TStoredPassword p;
    p.set(plain);
    return p;
}

class PassWdTest : public ::testing::Test {
protected:
    void SetUp() override { passwords().service.set(kDefaultServicePassword); }
};

} // namespace

// Two hashes of the same password differ, so stored hashes must be compared with VerifyPassword
// and never with each other as strings.
TEST_F(PassWdTest, twoHashesOfOnePasswordDifferAndBothVerify) {
    const std::string a = HashPassword("secret");
    const std::string b = HashPassword("secret");
    EXPECT_NE(a, b);
    EXPECT_TRUE(IsPasswordHash(a));
    EXPECT_TRUE(VerifyPassword("secret", a));
    EXPECT_TRUE(VerifyPassword("secret", b));
    EXPECT_FALSE(VerifyPassword("Secret", a));
    EXPECT_EQ(HashPassword(""), "");
}

TEST_F(PassWdTest, checkOrder_requiredMasterService) {
    struct Case {
        const char* required;
        const char* master;
        const char* entered;
        bool accepted;
    };
    const Case cases[] = {
        {"", "", "", true}, // no password: passes
        {"", "m", "anything", true},
        {"row", "", "row", true},
        {"row", "", "ROW", false},         // letter case counts
        {"row", "", "", false},            // empty entry refused
        {"row", "master", "master", true}, // master passes a row's prompt
        {"row", "", "master", false},
        {"row", "master", kDefaultServicePassword, true},
        {"row", "", kDefaultServicePassword, true},
        {"row", "master", "other", false},
    };
    for (const Case& c : cases) {
        // Set again for every case, since the master password of the previous case would otherwise
        // still open the prompt. The pair of cases entering "master" shows that the word passes
        // just while it is set as master.
        passwords().master = stored(c.master);
        EXPECT_EQ(CheckPassword(c.entered, stored(c.required)), c.accepted)
            << c.required << "/" << c.master << "/" << c.entered;
    }
}

// Quit and config have different passwords of their own, so the same entry can pass at both only
// through the master or service password.
TEST_F(PassWdTest, masterAndServiceAtEveryPrompt) {
    passwords().quit = stored("q");
    passwords().config = stored("c");
    passwords().master = stored("m");
    for (const TStoredPassword* p : {&passwords().quit, &passwords().config}) {
        EXPECT_TRUE(CheckPassword("m", *p));
        EXPECT_TRUE(CheckPassword(kDefaultServicePassword, *p));
    }
}

TEST_F(PassWdTest, askPassword_emptyRequiredNoPrompt_cancelRefuses) {
    ScriptedPrompt none(std::string("x"));
    // The scripted answer would be wrong for any real check; the result must come without the
    // prompt being shown.
    EXPECT_TRUE(AskPassword(TStoredPassword{}, "Quit", none));
    EXPECT_EQ(none.shown, 0);

    ScriptedPrompt cancel(std::nullopt);
    EXPECT_FALSE(AskPassword(stored("right"), "Quit", cancel));
    // A cancelled prompt counts as a refusal and is not shown a second time.
    EXPECT_EQ(cancel.shown, 1);

    ScriptedPrompt ok(std::string("right"));
    EXPECT_TRUE(AskPassword(stored("right"), "", ok));
    EXPECT_EQ(ok.lastTitle, "Enter valid password");
}

// Scrambling varies from call to call but keeps the length and can be undone, unlike the hash.
// load() recognises the scrambled form and keeps a hash in its place. The samples include a
// leading blank, which must not be trimmed, and a password of the full 30 characters.
TEST_F(PassWdTest, scrambledLegacyFormReadOnceAndHashed) {
    const std::string thirty(30, 'z');
    for (const std::string& plain : {std::string("a"), std::string("ab"), std::string(" lead"), thirty}) {
        const std::string s1 = ScramblePassword(plain);
        const std::string s2 = ScramblePassword(plain);
        EXPECT_EQ(s1.size(), s2.size());
        EXPECT_EQ(UnscramblePassword(s1), plain);
        EXPECT_EQ(UnscramblePassword(s2), plain);
        TStoredPassword p;
        p.load(s1);
        EXPECT_TRUE(IsPasswordHash(p.hash));
        EXPECT_TRUE(p.matches(plain));
    }
    EXPECT_NE(ScramblePassword("same"), ScramblePassword("same"));
    EXPECT_EQ(UnscramblePassword(""), "");
}

TEST_F(PassWdTest, storedHashLoadsUnchanged_longPasswordsCut) {
    TStoredPassword p;
    const std::string h = HashPassword("pw");
    // A value that is already a hash must pass through as it is; hashing it again would make the
    // real password fail.
    p.load(h);
    EXPECT_EQ(p.hash, h);
    TStoredPassword longer;
    // The tail is cut off when the password is stored, so the first 30 characters alone are enough
    // to match.
    longer.set(std::string(30, 'a') + "tail");
    EXPECT_TRUE(longer.matches(std::string(30, 'a')));
}

// The limit counts characters, as the password fields do: a password with non-ASCII letters (two
// bytes each) is kept whole up to 30 characters and accepted when entered again.
TEST_F(PassWdTest, limitCountsCharactersNotBytes) {
    const std::string umlauts = "Grüße-Überprüfung-äöü-ßßßßßßßß"; // 30 characters, 45 bytes
    // Confirms that the compiler kept the literal as UTF-8: 15 of the 30 characters take two
    // bytes. With another encoding the checks below would prove nothing, so the test stops here.
    ASSERT_EQ(umlauts.size(), 45u);
    const TStoredPassword p = stored(umlauts.c_str());
    EXPECT_TRUE(p.matches(umlauts));
    EXPECT_FALSE(p.matches(umlauts.substr(0, 30))); // what a byte cut would have kept
    EXPECT_TRUE(p.matches(umlauts + "ä"));          // a 31st character does not count
    EXPECT_TRUE(CheckPassword(umlauts, p));
}
