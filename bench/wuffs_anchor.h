/* Wuffs' GIF decoder as one of the benchmark's anchors, built only when the
 * bench is given its single-file release (GIFIMPORT_BENCH_WUFFS). */
#ifndef GIFIMPORT_BENCH_WUFFS_ANCHOR_H
#define GIFIMPORT_BENCH_WUFFS_ANCHOR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Decodes the first frame of `size` bytes of GIF into 8-bit indices, every
 * block of the call new and freed before it returns, as a host would: 0 when
 * Wuffs decoded it. */
int wuffs_anchor_decode(const uint8_t* data, size_t size);

#ifdef __cplusplus
}
#endif

#endif
