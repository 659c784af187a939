// Replaces the global allocation functions of the test program (with
// malloc and free, as the library's own do) to look at a buffer's bytes
// when it is freed.

#include "tests/speech/SecretWipeProbe.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
std::atomic<const void*> watched { nullptr };
size_t watchedSize = 0;
char seen[4096];
size_t seenSize = 0;

void release (void* p) noexcept
{
    if (p != nullptr && p == watched.load())
    {
        seenSize = std::min (watchedSize, sizeof (seen));
        std::memcpy (seen, p, seenSize);
        watched = nullptr;
    }

    std::free (p);
}
}

void* operator new (size_t size)
{
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void operator delete (void* p) noexcept { release (p); }
void operator delete (void* p, size_t) noexcept { release (p); }

namespace quillmere::speech::test
{
void watchFree (const void* block, size_t size)
{
    seenSize = 0;
    watchedSize = size;
    watched = block;
}

std::string bytesAtFree()
{
    return std::string (seen, seenSize);
}
}
