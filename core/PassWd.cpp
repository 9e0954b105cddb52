#include "PassWd.h"

#include "NumTools.h"
#include "Texts.h"

#include <sodium.h>

#include <atomic>
#include <random>

namespace oxv {

const char* const kDefaultServicePassword = "jbji@umjjlgz.ulz";

namespace {
// The cost applies to new hashes only; an Argon2id text carries its own parameters, so earlier
// hashes still verify after a change.
std::atomic<unsigned long long> g_opsLimit{crypto_pwhash_OPSLIMIT_INTERACTIVE};
std::atomic<std::size_t> g_memLimit{crypto_pwhash_MEMLIMIT_INTERACTIVE};

// Layout of the scrambled form: P filler positions, then the length times F, its digits shifted
// down by K; password characters at every second position from the start position, shifted up by
// an offset starting at A.
constexpr int kP = 64;
// For 12 characters 84 is written, each digit 16 codes lower. The maximum of 30 gives 210, so
// UnscramblePassword has to read three characters.
constexpr int kF = 7;
constexpr int kK = 16;
constexpr int kA = 5;
constexpr int kRandLow = 40;
constexpr int kRandHigh = 122;
constexpr int kOldFormDivisor = 3;

// The first kMaxPasswordLength characters (not bytes: a letter like "ü" takes two bytes).
std::string_view firstChars(std::string_view text) {
    // Continuation bytes (10xxxxxx) are not counted, so in UTF-8 text the cut falls in front of
    // the 31st character, not inside one.
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == kMaxPasswordLength)
            return text.substr(0, i);
    return text;
}

int startPos(std::size_t n) {
    return (n % 2 == 1) ? 2 : 1;
} // 1-based

// Gives 5, 4, 3, 2, 1, 0 for the first six characters, then 1 and 0 in turn.
int offsetAt(std::size_t i) { // i from 1
    const int k = static_cast<int>(i) - 1;
    if (k <= kA)
        return kA - k;
    return (k - kA) % 2 == 1 ? 1 : 0;
}
} // namespace

bool InitPasswords() {
    return sodium_init() >= 0;
}

void SetPasswordHashCost(unsigned long long opsLimit, std::size_t memLimit) {
    g_opsLimit = opsLimit;
    g_memLimit = memLimit;
}

void UseFastPasswordHashing() {
    SetPasswordHashCost(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
}

bool IsPasswordHash(std::string_view stored) {
    return stored.rfind("$argon2id$", 0) == 0;
}

// Each call draws a new salt, so two hashes of one password differ; compare through
// VerifyPassword, not as texts.
std::string HashPassword(std::string_view plain) {
    if (plain.empty())
        return std::string();
    InitPasswords();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, plain.data(), plain.size(), g_opsLimit.load(), g_memLimit.load()) != 0)
        return std::string(); // out of memory; callers see "no password"
    return out;
}

bool VerifyPassword(std::string_view entered, std::string_view hash) {
    if (!IsPasswordHash(hash))
        return false;
    InitPasswords();
    // libsodium wants a zero-terminated text, which a string_view need not be.
    const std::string h(hash);
    return crypto_pwhash_str_verify(h.c_str(), entered.data(), entered.size()) == 0;
}

std::string ScramblePassword(std::string_view plain) {
    // With 30 bytes at most, the last one lands at index 58, clear of the length field that starts
    // at index 64.
    const std::string pw(plain.substr(0, kMaxPasswordLength));
    const std::size_t n = pw.size();
    std::string work(kP, ' ');
    work += std::to_string(n * kF);
    std::random_device seed;
    std::mt19937 rng(seed());
    std::uniform_int_distribution<int> dist(kRandLow, kRandHigh);
    for (std::size_t i = 0; i < work.size(); ++i) {
        if (work[i] == ' ')
            work[i] = static_cast<char>(dist(rng));
        else
            work[i] = static_cast<char>(work[i] - kK);
    }
    const int start = startPos(n);
    // "abc" starts at index 1 and puts 97 + 5, 98 + 4 and 99 + 3, each an "f", at indexes 1, 3 and
    // 5.
    for (std::size_t i = 1; i <= n; ++i) {
        const std::size_t pos = static_cast<std::size_t>(start) + 2 * (i - 1) - 1;
        work[pos] = static_cast<char>(static_cast<unsigned char>(pw[i - 1]) + offsetAt(i));
    }
    if (!work.empty() && work[0] == ' ')
        work[0] = static_cast<char>(255);
    return work;
}

std::string UnscramblePassword(std::string_view stored) {
    if (stored.empty())
        return std::string();
    std::string s(stored);
    if (static_cast<unsigned char>(s[0]) == 255)
        s[0] = ' ';
    // A text of 64 bytes or fewer has no length field and is read by the rule at the end.
    if (s.size() > static_cast<std::size_t>(kP)) {
        std::string digits = s.substr(kP, 3);
        for (char& c : digits)
            c = static_cast<char>(c + kK);
        const int len = TextToInt(digits);
        if (len == kNoInt || len < 0)
            return std::string();
        const std::size_t n = static_cast<std::size_t>(len / kF);
        const int start = startPos(n);
        std::string pw;
        for (std::size_t i = 1; i <= n; ++i) {
            const std::size_t pos = static_cast<std::size_t>(start) + 2 * (i - 1) - 1;
            // The length comes from the stored text: three digits allow up to 999 / 7 = 142
            // characters, more than a short text has places for.
            if (pos >= s.size())
                break;
            pw += static_cast<char>(static_cast<unsigned char>(s[pos]) - offsetAt(i));
        }
        return pw;
    }
    // Here the password starts a third of the way in: of 60 bytes, indexes 20 to 49 are taken.
    const std::size_t from = s.size() / kOldFormDivisor; // 0-based position of length / divisor + 1
    return s.substr(from, kMaxPasswordLength);
}

void TStoredPassword::set(std::string_view plain) {
    hash = HashPassword(firstChars(plain));
}

void TStoredPassword::load(std::string_view stored) {
    if (stored.empty())
        hash.clear();
    else if (IsPasswordHash(stored))
        hash = std::string(stored);
    else
        set(UnscramblePassword(stored));
}

bool TStoredPassword::matches(std::string_view entered) const {
    return !empty() && VerifyPassword(firstChars(entered), hash);
}

TPasswords& passwords() {
    static TPasswords p;
    return p;
}

// Each comparison is a full Argon2id run, so a wrong entry can cost three of them.
bool CheckPassword(std::string_view entered, const TStoredPassword& required) {
    if (required.empty())
        return true;
    if (required.matches(entered))
        return true;
    const TPasswords& pw = passwords();
    if (!pw.master.empty() && pw.master.matches(entered))
        return true;
    return pw.service.matches(entered);
}

bool AskPassword(const TStoredPassword& required, std::string_view title, PasswordPrompt& prompt) {
    if (required.empty())
        return true;
    const std::string caption =
        title.empty() ? LookupText("frmPasswd", "DefaultTitle", "Enter valid password") : std::string(title);
    // A closed prompt refuses at once, whereas OK with an empty entry still goes through
    // CheckPassword.
    const auto entered = prompt.ask(caption);
    if (!entered)
        return false;
    return CheckPassword(*entered, required);
}

} // namespace oxv
