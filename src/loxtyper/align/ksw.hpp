#pragma once
// minimap2's ksw2 interface as the align layer reaches it: ksw2.h with
// minimap2's own allocator (kalloc.h; without HAVE_KALLOC ksw2.h names
// malloc kmalloc, and memory minimap2 hands over would be freed by the
// wrong allocator), and minimap2's own ksw_extd2_sse behind the linker's
// --wrap (see the layer's CMakeLists.txt).
#ifndef HAVE_KALLOC
#define HAVE_KALLOC
#endif
#include <ksw2.h>

#include <cstdint>

extern "C" void __real_ksw_extd2_sse(void* km, int qlen, const std::uint8_t* query, int tlen,
                                     const std::uint8_t* target, std::int8_t m, const std::int8_t* mat, std::int8_t q,
                                     std::int8_t e, std::int8_t q2, std::int8_t e2, int w, int zdrop, int end_bonus,
                                     int flag, ksw_extz_t* ez);
