#pragma once

#include <cstdint>

// 32-bit tag of a thread identifier for the task's log lines ("[%8x]"): 64-bit FNV-1a over
// the identifier zero-extended to 8 bytes, least significant byte first, folded to 32 bits.
uint32_t threadTag(uint32_t threadId);

// Tag of the calling thread (its kernel thread id).
uint32_t currentThreadTag();
