/*
 * Hashes a kernel thread id into a 32-bit tag for log lines.
 */
#include "task/ThreadTag.h"

#include <sys/syscall.h>
#include <unistd.h>

uint32_t threadTag(uint32_t threadId)
{
    uint64_t h = 0xcbf29ce484222325ULL;
    uint64_t id = threadId;
    // The top four bytes are always zero.
    for (int i = 0; i < 8; ++i)
    {
        h ^= static_cast<unsigned char>(id & 0xff);
        h *= 0x100000001b3ULL;
        id >>= 8;
    }
    // Folds the high half into the low half.
    h ^= h >> 32;
    return static_cast<uint32_t>(h);
}

uint32_t currentThreadTag()
{
    return threadTag(static_cast<uint32_t>(syscall(SYS_gettid)));
}
