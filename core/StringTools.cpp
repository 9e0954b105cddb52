/*
 * Trims, pads, splits, escapes and recodes text, with some helpers for paths and a file's time
 * stamp. The functions share no state: results are new strings, and Token alone also changes the
 * text it is given. Letter case is handled for ASCII only, and padding and splitting go through
 * Trim, which removes nothing but spaces. Padding widths count UTF-8 characters, while searching
 * works on bytes. Text of unknown encoding goes through FileTextToUtf8, which tries UTF-8 first,
 * then UTF-8 with cut characters, and takes Windows-1252 last.
 */
#include "StringTools.h"

#include "DateTimeMath.h"
#include "NumTools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace oxv {

// Tabs and line ends stay. A text of spaces alone gives an empty string, because the second loop
// stops at b.
std::string Trim(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && text[b] == ' ')
        ++b;
    while (e > b && text[e - 1] == ' ')
        --e;
    return std::string(text.substr(b, e - b));
}

std::string UpperText(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string LowerText(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Bytes outside A-Z must match exactly, so an accented capital differs from its small letter. The
// length test also keeps b[i] in range.
bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string ReverseText(std::string_view text) {
    return std::string(text.rbegin(), text.rend());
}

// The text is trimmed before it is measured, so spaces it already had do not count. A text longer
// than width is returned uncut.
std::string PadLeft(std::string_view text, int width) {
    std::string s = Trim(text);
    const auto len = static_cast<int>(Utf8Length(s));
    if (len < width)
        s.insert(0, static_cast<std::size_t>(width - len), ' ');
    return s;
}

std::string PadRight(std::string_view text, int width) {
    return PadRightWith(text, width, " ");
}

// ch has to be a single character for the width to come out right, since it is added once per
// missing place; it may have several bytes. An empty ch adds nothing.
std::string PadRightWith(std::string_view text, int width, std::string_view ch) {
    std::string s = Trim(text);
    const auto len = static_cast<int>(Utf8Length(s));
    if (len < width)
        s += RepeatChar(ch, width - len);
    return s;
}

std::string RepeatChar(std::string_view ch, int count) {
    std::string s;
    for (int i = 0; i < count; ++i)
        s += ch;
    return s;
}

// Trims text; the field is what stands before the first delimiter (or all of it); field and
// delimiter are taken off text, which is trimmed again. The field is returned trimmed.
std::string Token(std::string& text, std::string_view delimiter) {
    text = Trim(text);
    // An empty result does not by itself mean the end: ";b" split at ";" gives an empty field and
    // leaves "b". A caller that loops has to look at text instead.
    if (text.empty())
        return std::string();
    // With an empty delimiter the whole text is the field; find would otherwise match at 0 and
    // take nothing off, so a loop would not end.
    const std::size_t p = delimiter.empty() ? std::string::npos : text.find(delimiter);
    std::string field;
    if (p == std::string::npos) {
        field = text;
        text.clear();
    } else {
        field = text.substr(0, p);
        text = Trim(std::string_view(text).substr(p + delimiter.size()));
    }
    return Trim(field);
}

// Without a match for startMark the search for endMark begins at the start of text. After a match
// only the next 999 bytes are searched, and endMark must lie wholly within them. A missing or
// empty endMark gives an empty result.
std::string Between(std::string_view text, std::string_view startMark, std::string_view endMark) {
    std::string_view rest = text;
    if (!startMark.empty()) {
        if (auto p = rest.find(startMark); p != std::string_view::npos)
            rest = rest.substr(p + startMark.size(), 999);
    }
    if (endMark.empty())
        return std::string();
    const auto p = rest.find(endMark);
    return p == std::string_view::npos ? std::string() : std::string(rest.substr(0, p));
}

std::string ReplaceAll(std::string_view text, std::string_view oldText, std::string_view newText) {
    std::string s(text);
    if (oldText.empty())
        return s;
    if (newText.find(oldText) != std::string_view::npos) {
        // Replacing again from the start would never end; one pass from left to right instead.
        std::string out;
        std::size_t pos = 0;
        for (std::size_t p; (p = s.find(oldText, pos)) != std::string::npos; pos = p + oldText.size())
            out.append(s, pos, p - pos).append(newText);
        return out.append(s, pos);
    }
    // Searching from the start again also catches matches that a replacement has just formed: with
    // two spaces replaced by one, four spaces shrink to three, two and then one.
    for (std::size_t p; (p = s.find(oldText)) != std::string::npos;)
        s.replace(p, oldText.size(), newText);
    return s;
}

std::string DecodeEscapes(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\\') {
            out += text[i++];
            continue;
        }
        // A doubled backslash stands for one and has to be tested first, or the second one would
        // be read as part of a number.
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            out += '\\';
            i += 2;
            continue;
        }
        // Up to three characters after the backslash are consumed whatever they are, so a number
        // must be written with leading zeros, as EncodeBytes does. A backslash at the very end
        // gives an empty code, as substr allows a start equal to the size. A value outside 0..255
        // adds nothing to the result.
        const std::string_view code = text.substr(i + 1, 3);
        const int v = TextToInt(code);
        if (v >= 0 && v <= 255)
            out += static_cast<char>(v);
        i += 1 + code.size();
    }
    return out;
}

// Each byte, printable or not, becomes a backslash and three decimal digits: byte 7 gives 0, 0, 7
// and byte 254 gives 2, 5, 4. The last element of buf ends the string for the append.
std::string EncodeBytes(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        char buf[5] = {'\\', static_cast<char>('0' + c / 100), static_cast<char>('0' + c / 10 % 10),
                       static_cast<char>('0' + c % 10), 0};
        out += buf;
    }
    return out;
}

std::string ShowControlChars(std::string_view text) {
    std::string out;
    // Unsigned, so that the bytes of UTF-8 characters count as 128 and above and pass through; as
    // negative values they would be taken for control characters.
    for (unsigned char c : text) {
        if (c >= 32)
            out += static_cast<char>(c);
        else if (c == 2)
            out += "[STX]";
        else if (c == 3)
            out += "[ETX]";
        else if (c == 6)
            out += "[ACK]";
        else if (c == 21)
            out += "[NACK]";
        else
            out += EncodeBytes(std::string(1, static_cast<char>(c)));
    }
    return out;
}

std::string WithBackslash(std::string_view path) {
    std::string s(path);
    // An empty path stays empty; adding the separator would turn it into the root directory.
    if (!s.empty() && s.back() != '/')
        s += '/';
    return s;
}

// Meant for a single name and not for a path, since the separator itself is replaced too.
std::string FileSafeName(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c == '*' || c == '/' || c == ':' || c == '?')
            c = '_';
    return s;
}

// The final slash is kept: "/a/b.txt" gives "/a/". A path without a slash comes back whole.
std::string DirOfPath(std::string_view path) {
    const auto p = path.rfind('/');
    return p == std::string_view::npos ? std::string(path) : std::string(path.substr(0, p + 1));
}

std::string ExtOfPath(std::string_view path) {
    const auto p = path.rfind('.');
    return p == std::string_view::npos ? std::string() : std::string(path.substr(p + 1));
}

bool SetFileDate(const std::string& fileName, TDateTime t) {
    // Without O_CREAT a missing file is not created, and the function returns false.
    const int fd = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct timespec times[2];
    // Access and modification time both get the same whole second.
    times[0].tv_sec = times[1].tv_sec = DateTimeToUnix(t);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    const bool ok = ::futimens(fd, times) == 0;
    ::close(fd);
    return ok;
}

std::size_t Utf8Length(std::string_view text) {
    // Counts the bytes that are not continuation bytes (binary 10xxxxxx): C3 BC is one character.
    // The text is not checked for validity.
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string FirstUtf8Char(std::string_view text) {
    if (text.empty())
        return std::string();
    std::size_t n = 1;
    while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        ++n;
    return std::string(text.substr(0, n));
}

bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            // n is the number of continuation bytes still to come, and cp starts with the payload
            // bits of the lead byte.
            n = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        // The last byte needed is at i + n, so a sequence cut off by the end of the text is
        // refused before it is read.
        if (i + n >= text.size())
            return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses code points written with more bytes than they need (C0 80 for 0), values above
        // 0x10FFFF (F4 90 80 80 gives 0x110000) and the surrogates.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

std::string CutText(std::string_view text, std::size_t n) {
    if (!IsValidUtf8(text))
        return std::string(text.substr(0, n));
    std::size_t at = 0;
    // Each round steps over one whole character. With n = 2 the bytes 66 C3 BC 72 are cut after
    // the third, and an n beyond the end keeps the whole text.
    for (std::size_t chars = 0; at < text.size() && chars < n; ++chars) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at;
    }
    return std::string(text.substr(0, at));
}

namespace {

// Text that is valid UTF-8 except for characters cut short at the end of a line (older versions cut
// texts at 80 bytes, inside a character): the text without those pieces. nullopt for any other
// invalid byte, and for a text without a single whole UTF-8 character beyond ASCII: in a
// Windows-1252 text a line may well end in a letter such as "\xDF" or "\xE9".
std::optional<std::string> utf8WithoutCutTails(std::string_view text) {
    std::string out;
    // kept is where the text not yet copied to out begins; it moves only when a cut piece is
    // skipped.
    std::size_t i = 0, kept = 0;
    bool wholeCharacter = false;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t need =
            c >= 0xC2 && c <= 0xDF ? 2 : (c >= 0xE0 && c <= 0xEF ? 3 : (c >= 0xF0 && c <= 0xF4 ? 4 : 0));
        if (c < 0x80 || need == 0) {
            if (c >= 0x80)
                return std::nullopt;
            ++i;
            continue;
        }
        std::size_t n = 1;
        while (n < need && i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80)
            ++n;
        if (n == need) {
            // The lead byte and the count fit, but the sequence may still be overlong or a
            // surrogate, such as E0 80 80 or ED A0 80.
            if (!IsValidUtf8(text.substr(i, n)))
                return std::nullopt;
            wholeCharacter = true;
            i += n;
            continue;
        }
        const std::size_t after = i + n;
        if (after < text.size() && text[after] != '\n' && text[after] != '\r')
            return std::nullopt;
        // Copies everything up to the cut piece and resumes behind it. In 6E C3 0A the C3 is
        // dropped and the line end is kept.
        out.append(text.substr(kept, i - kept));
        kept = i = after;
    }
    if (!wholeCharacter)
        return std::nullopt;
    out.append(text.substr(kept));
    return out;
}

} // namespace

std::string FileTextToUtf8(std::string_view text) {
    // Plain ASCII passes here as well, so the steps below see only texts with an invalid sequence.
    if (IsValidUtf8(text))
        return std::string(text);
    if (auto repaired = utf8WithoutCutTails(text))
        return *repaired;
    // Windows-1252 code points of bytes 0x80..0x9F; 0 where the code page leaves a byte undefined.
    static const std::uint16_t cp1252[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                             0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                             0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                             0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (unsigned char c : text) {
        std::uint32_t cp = c;
        // A byte the code page leaves undefined keeps its own value as code point. Bytes from 0xA0
        // up need no table, because Windows-1252 and Unicode agree there.
        if (c >= 0x80 && c < 0xA0)
            cp = cp1252[c - 0x80] ? cp1252[c - 0x80] : c;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            // Byte 0xE4 becomes C3 A4: 0xE4 >> 6 is 3, and its low six bits are 0x24.
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            // Three bytes are enough, as the largest value in the table is 0x2122.
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

} // namespace oxv
