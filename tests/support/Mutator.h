// Random damage to a file's text, as a mutation run applies it: bytes flipped, inserted, deleted or
// repeated, NUL bytes, a byte-order mark, CRLF line ends, huge numbers, "|", cut short, a line
// repeated many times. The same seed gives the same damage.
#pragma once

#include <cstdlib>
#include <iterator>
#include <random>
#include <string>

namespace oxv::test {

// A positive number from the environment, or `def`.
inline long envNumber(const char* name, long def) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0')
        return def;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    return end != v && n > 0 ? n : def;
}

class Mutator {
public:
    explicit Mutator(unsigned seed) : m_rng(seed) {}

    std::string mutate(std::string s) {
        const int n = 1 + pick(4);
        for (int i = 0; i < n; ++i)
            s = once(std::move(s));
        return s;
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
    std::size_t at(const std::string& s) {
        return s.empty() ? 0 : static_cast<std::size_t>(pick(static_cast<int>(s.size())));
    }

    std::string once(std::string s) {
        static const char* const kInserts[] = {"\0",          "\n",
                                               "\r\n",        "|",
                                               ";",           "=",
                                               "[",           "]",
                                               ",",           "99999999999999999999",
                                               "-2147483648", "2147483647",
                                               "1e308",       "-0",
                                               "nan",         "\xEF\xBB\xBF",
                                               "\xFF\xFE",    "??",
                                               "\xC3",        "[Current]\n",
                                               "[RowData]\n", "31.02.2023 25:61:61"};
        switch (pick(9)) {
        case 0: // flip a byte
            if (!s.empty())
                s[at(s)] = static_cast<char>(pick(256));
            break;
        case 1: { // insert a text that readers trip over
            const char* ins = kInserts[pick(static_cast<int>(std::size(kInserts)))];
            s.insert(at(s), ins[0] == '\0' ? std::string(1, '\0') : std::string(ins));
            break;
        }
        case 2: { // delete a range
            const std::size_t a = at(s);
            s.erase(a, static_cast<std::size_t>(pick(64)));
            break;
        }
        case 3: { // repeat a range
            const std::size_t a = at(s);
            const std::string part = s.substr(a, static_cast<std::size_t>(pick(200)));
            s.insert(at(s), part);
            break;
        }
        case 4: // a byte-order mark in front
            s.insert(0, "\xEF\xBB\xBF");
            break;
        case 5: { // CRLF line ends
            std::string out;
            for (char c : s)
                out += c == '\n' ? std::string("\r\n") : std::string(1, c);
            s = out;
            break;
        }
        case 6: // cut short
            s.resize(at(s));
            break;
        case 7: { // a digit run grown huge
            const std::size_t a = s.find_first_of("0123456789", at(s));
            if (a != std::string::npos)
                s.insert(a, std::string(static_cast<std::size_t>(5 + pick(30)), '9'));
            break;
        }
        default: { // a line repeated many times
            const std::size_t a = s.rfind('\n', at(s));
            const std::size_t b = s.find('\n', a == std::string::npos ? 0 : a + 1);
            if (b != std::string::npos) {
                const std::string line = s.substr(a == std::string::npos ? 0 : a + 1,
                                                  b - (a == std::string::npos ? 0 : a + 1) + 1);
                std::string many;
                for (int i = 0; i < 50; ++i)
                    many += line;
                s.insert(b + 1, many);
            }
            break;
        }
        }
        return s;
    }

    std::mt19937 m_rng;
};

} // namespace oxv::test
