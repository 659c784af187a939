/*
 * Ties a word list to the dictionary and language model it was made from: a stamp of both files'
 * sizes and modification times is built afresh and compared with the list's first line. Also takes
 * the word from a dictionary line.
 */
#include "tools/speech/WordList.h"

#include <fstream>
#include <sys/stat.h>

namespace studio::speechtool
{
namespace
{
// Empty when stat fails or the path leads to anything but a regular file, which in turn empties
// the whole stamp.
std::string identity (const std::string& path)
{
    struct stat info {};

    if (::stat (path.c_str(), &info) != 0 || ! S_ISREG (info.st_mode))
        return {};

    return std::to_string ((long long) info.st_size) + " "
         + std::to_string ((long long) info.st_mtim.tv_sec) + "." + std::to_string ((long) info.st_mtim.tv_nsec);
}
}

std::string wordListStamp (const std::string& dictionary, const std::string& languageModel)
{
    const auto words = identity (dictionary);
    const auto model = identity (languageModel);

    if (words.empty() || model.empty())
        return {};

    // "##" opens a comment line in the recogniser's dictionary format.
    return "## KXQ Studio word list: dictionary " + words + ", language model " + model;
}

bool wordListIsCurrent (const std::string& path, const std::string& dictionary, const std::string& languageModel)
{
    const auto stamp = wordListStamp (dictionary, languageModel);

    // Without this, a list with a blank first line would equal the empty stamp and pass as
    // current.
    if (stamp.empty())
        return false;

    std::ifstream in (path);
    std::string first;
    return in && std::getline (in, first) && first == stamp;
}

std::string entryWord (const std::string& line)
{
    const auto start = line.find_first_not_of (" \t\r");

    if (start == std::string::npos || line.compare (start, 2, "##") == 0 || line.compare (start, 2, ";;") == 0)
        return {};

    const auto end = line.find_first_of (" \t\r", start);
    // A bracket at position 0 is not cut, so "(paren)" stays whole while "read(2)" becomes "read".
    auto word = line.substr (start, end == std::string::npos ? std::string::npos : end - start);

    // "read(2)": the second pronunciation of "read".
    if (word.size() > 2 && word.back() == ')')
        if (const auto open = word.rfind ('('); open != std::string::npos && open > 0)
            word.erase (open);

    return word;
}
}
