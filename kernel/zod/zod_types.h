// Integer type names shared by every layer of the library.
#ifndef ZOD_TYPES_H
#define ZOD_TYPES_H

#include <cstdint>

typedef uint32_t Large;   // ids and counts; 0xFFFFFFFF is the invalid id
typedef int64_t VInt;     // sizes, counts, lengths
typedef uint64_t VUint;
typedef int64_t Huge;     // sizes, offsets, times in tics
typedef uint64_t Mask;
typedef uint64_t BiBit;
typedef uint64_t VBit;    // one section of 64 entry slots, slot e in bit e
typedef uint16_t Small;
typedef unsigned char Token;

#endif
