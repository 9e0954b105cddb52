// Passwords. Stored passwords are salted Argon2id hashes; the older scrambled form is still read
// so that an existing configuration or row file keeps working, and is replaced by a hash at the
// next save.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace oxv {

// Characters (not bytes) of a password that count; the rest is cut when it is set and entered.
constexpr std::size_t kMaxPasswordLength = 30;
// The service password of the lab's service technician; kept as the initial value of the setting
// [PassWd] Service.
extern const char* const kDefaultServicePassword;

// Must be called once before hashing (libsodium initialisation). Safe to call again.
bool InitPasswords();
// Hashing cost; tests set the minimum so that they run fast.
void SetPasswordHashCost(unsigned long long opsLimit, std::size_t memLimit);
void UseFastPasswordHashing();

bool IsPasswordHash(std::string_view stored);
// A new salted hash of plain; empty plain gives the empty text (no password).
std::string HashPassword(std::string_view plain);
bool VerifyPassword(std::string_view entered, std::string_view hash);

// The older scrambled form.
std::string ScramblePassword(std::string_view plain);
std::string UnscramblePassword(std::string_view stored);

// A password as held in memory: the stored hash, or empty for none.
struct TStoredPassword {
    std::string hash;

    bool empty() const { return hash.empty(); }
    // Sets a new password (plain text as typed; cut to 30 characters).
    void set(std::string_view plain);
    // Takes a value read from a file: a hash as it is, anything else as the scrambled form, which
    // is hashed now so that the next save writes a hash.
    void load(std::string_view stored);
    bool matches(std::string_view entered) const;
};

// The configured passwords (quit, configuration, master, service).
struct TPasswords {
    TStoredPassword quit, config, master, service;
};
TPasswords& passwords();

// Accepted when required is empty, or the entry matches the required, the master (when set) or the
// service password, in this order.
bool CheckPassword(std::string_view entered, const TStoredPassword& required);

// The prompt, implemented by the user interface (or by a test).
class PasswordPrompt {
public:
    virtual ~PasswordPrompt() = default;
    // Shows the prompt with the given caption; nullopt when it was closed other than with OK.
    virtual std::optional<std::string> ask(const std::string& title) = 0;
};

// Empty required passes without a prompt; otherwise asks and checks. An empty title takes the
// language text frmPasswd/DefaultTitle.
bool AskPassword(const TStoredPassword& required, std::string_view title, PasswordPrompt& prompt);

} // namespace oxv
