#pragma once

#include <cstddef>
#include <string>

namespace quillmere::speech::test
{
/** Watches one heap block: when it is freed, its bytes are copied first, so
    a test can see what a buffer held at the moment it was released. */
void watchFree (const void* block, size_t size);

/** The bytes the watched block held when it was freed; empty while it lives. */
std::string bytesAtFree();
}
