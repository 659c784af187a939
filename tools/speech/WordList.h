#pragma once

// The recogniser's word list: the entries of the pronunciation dictionary
// whose word the language model knows. The decoder can only ever hear those
// (it builds its search from the words both files hold), but it reads, hashes
// and maps every line of the dictionary it is given: the whole US English
// dictionary has about 134,000 entries, the language model knows about 72,000
// words, and the list keeps about 79,000 entries (the alternative
// pronunciations of known words among them). The list is made once, at build
// time, and its first line names the two files it was made from, so a model
// replaced since is noticed and the whole dictionary read instead.
//
// Plain C++ and POSIX: the build-time maker links no framework.

#include <string>

namespace studio::speechtool
{
/** The word list's file name, beside the speech helper. */
inline constexpr const char* wordListName = "en-us-words.dict";

/** The first line of a word list made from these two files: their sizes and
    modification times, as a dictionary comment. Empty when either file
    cannot be read. */
std::string wordListStamp (const std::string& dictionary, const std::string& languageModel);

/** True when the file at path is a word list made from exactly these two
    files, as they are now. */
bool wordListIsCurrent (const std::string& path, const std::string& dictionary, const std::string& languageModel);

/** The word an entry line gives a pronunciation of: its first field, without
    the "(2)" that numbers an alternative pronunciation. Empty for a blank or
    comment line. */
std::string entryWord (const std::string& line);
}
