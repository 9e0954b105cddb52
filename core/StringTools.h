// Text helpers: trimming, padding, tokens, escapes and paths.
#pragma once

#include "Clock.h"

#include <string>
#include <string_view>

namespace oxv {

std::string Trim(std::string_view text);
std::string UpperText(std::string_view text);
std::string LowerText(std::string_view text);
bool SameText(std::string_view a, std::string_view b); // ASCII letters compared without case
std::string ReverseText(std::string_view text);
std::string PadLeft(std::string_view text, int width);
std::string PadRight(std::string_view text, int width);
std::string PadRightWith(std::string_view text, int width, std::string_view ch);
std::string RepeatChar(std::string_view ch, int count);
// Takes the first field off text (text is changed); see the header comment in the source.
std::string Token(std::string& text, std::string_view delimiter);
std::string Between(std::string_view text, std::string_view startMark, std::string_view endMark);
std::string ReplaceAll(std::string_view text, std::string_view oldText, std::string_view newText);
std::string DecodeEscapes(std::string_view text);
std::string EncodeBytes(std::string_view text);
std::string ShowControlChars(std::string_view text);

// Paths use the native separator "/".
std::string WithBackslash(std::string_view path);
std::string FileSafeName(std::string_view text);
std::string DirOfPath(std::string_view path);
std::string ExtOfPath(std::string_view path);
bool SetFileDate(const std::string& fileName, TDateTime t);

// Number of characters (UTF-8 code points) in text.
std::size_t Utf8Length(std::string_view text);
// The first UTF-8 character of text, or empty.
std::string FirstUtf8Char(std::string_view text);
bool IsValidUtf8(std::string_view text);
// The first n characters of text: a cut never falls inside a UTF-8 character (a text that is not
// valid UTF-8 is cut at n bytes).
std::string CutText(std::string_view text, std::size_t n);
// Text read from a file: kept when it is valid UTF-8, otherwise taken as Windows-1252. A text that
// is valid UTF-8 but for characters cut short at a line end (a cut at 80 bytes by older versions)
// stays UTF-8 without those pieces: one cut character must not turn every other one into two.
std::string FileTextToUtf8(std::string_view text);

} // namespace oxv
