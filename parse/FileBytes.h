#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

namespace studio::guarded
{
/** What reading a file gave. */
enum class FileRead
{
    read,       // the whole file, within the limit
    missing,    // nothing there (a symbolic link to nothing included)
    notAFile,   // a directory, FIFO, socket or device, or a link to one: never opened or never read
    tooLong,    // longer than the limit, found while reading: a file that keeps growing stops there
    failed      // there, but could not be opened or read
};

/** Reads a file's bytes, following symbolic links. Only a regular file is
    read: anything else is refused before it is opened (and again after, in
    case it was swapped in between), and the open never waits (a FIFO with no
    writer). At most limit bytes are read, whatever size the file reports;
    on anything but FileRead::read, bytes is left empty. */
FileRead readFileBytes (const juce::File& file, std::string& bytes, size_t limit);

/** Reads a file as readFileBytes does, handing its bytes to piece as they come
    instead of keeping them; piece returns false to stop early (the result is
    then FileRead::read). Past limit bytes it stops with FileRead::tooLong. */
FileRead readFilePieces (const juce::File& file, size_t limit, const std::function<bool (const char*, size_t)>& piece);

/** The first count bytes of a regular file (all of it when shorter), read as
    readFileBytes reads. */
FileRead readFileStart (const juce::File& file, size_t count, std::string& bytes);

/** The last count bytes of a regular file (all of it when shorter), read as
    readFileBytes reads; an empty file gives none. */
FileRead readFileEnd (const juce::File& file, size_t count, std::string& bytes);

/** readFileBytes, then the bytes as text, read as the framework reads a text
    file (UTF-8, or UTF-16 with its byte-order mark). */
FileRead readFileText (const juce::File& file, juce::String& text, size_t limit);

/** True when both are regular files (read as readFileBytes reads) holding the
    same bytes, neither longer than limit; read in pieces, side by side. */
bool sameFileBytes (const juce::File& a, const juce::File& b, size_t limit);

/** True when something is at the file's place that readFileBytes would not
    read as a file: a directory, FIFO, socket or device, or a link to one. */
bool isSpecialFile (const juce::File& file);
}
