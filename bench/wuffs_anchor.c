/* The anchor's calls into Wuffs, as its documentation shows them. The
 * decoder's internal buffers are left unset at each start, the fastest use
 * its documentation allows. */
#define WUFFS_IMPLEMENTATION
#define WUFFS_CONFIG__MODULES
#define WUFFS_CONFIG__MODULE__BASE
#define WUFFS_CONFIG__MODULE__GIF
#include GIFIMPORT_WUFFS_SOURCE

#include <stdlib.h>

#include "wuffs_anchor.h"

/* Takes the status by value because the library's check wants a pointer, and a call's result has
   no address of its own. */
static int is_ok(wuffs_base__status status) {
    return wuffs_base__status__is_ok(&status);
}

/* Every failure jumps to done with result still 1. pixels and work start as NULL so that freeing
   them is harmless when they were not yet allocated. */
int wuffs_anchor_decode(const uint8_t* data, size_t size) {
    wuffs_gif__decoder* decoder = (wuffs_gif__decoder*)malloc(sizeof__wuffs_gif__decoder());
    uint8_t* pixels = NULL;
    uint8_t* work = NULL;
    int result = 1;
    if (decoder == NULL || !is_ok(wuffs_gif__decoder__initialize(
                               decoder, sizeof__wuffs_gif__decoder(), WUFFS_VERSION,
                               WUFFS_INITIALIZE__LEAVE_INTERNAL_BUFFERS_UNINITIALIZED))) {
        goto done;
    }
    /* The closing true marks the source as complete: no bytes will follow these. The cast drops
       const only to fit the parameter type, as the buffer is read from. */
    wuffs_base__io_buffer source = wuffs_base__ptr_u8__reader((uint8_t*)data, size, true);
    wuffs_base__image_config config = {0};
    if (!is_ok(wuffs_gif__decoder__decode_image_config(decoder, &config, &source))) {
        goto done;
    }
    const uint32_t width = wuffs_base__pixel_config__width(&config.pixcfg);
    const uint32_t height = wuffs_base__pixel_config__height(&config.pixcfg);
    /* Asks for indices with a BGRA palette at the size just read, and has to come before the pixel
       buffer is set up from this configuration. */
    wuffs_base__pixel_config__set(&config.pixcfg, WUFFS_BASE__PIXEL_FORMAT__INDEXED__BGRA_BINARY,
                                  WUFFS_BASE__PIXEL_SUBSAMPLING__NONE, width, height);
    const size_t pixel_bytes = (size_t)width * height;
    const size_t work_bytes = (size_t)wuffs_gif__decoder__workbuf_len(decoder).max_incl;
    /* The extra 1024 bytes are 256 palette entries of 4 bytes. */
    pixels = (uint8_t*)malloc(pixel_bytes + 1024); /* and the palette */
    /* malloc(0) may return NULL, which the check below would take for a failure. */
    work = (uint8_t*)malloc(work_bytes ? work_bytes : 1);
    if (pixels == NULL || work == NULL)
        goto done;
    wuffs_base__pixel_buffer buffer;
    if (!is_ok(wuffs_base__pixel_buffer__set_from_slice(
            &buffer, &config.pixcfg, wuffs_base__make_slice_u8(pixels, pixel_bytes + 1024)))) {
        goto done;
    }
    const wuffs_base__status status =
        wuffs_gif__decoder__decode_frame(decoder, &buffer, &source, WUFFS_BASE__PIXEL_BLEND__SRC,
                                         wuffs_base__make_slice_u8(work, work_bytes), NULL);
    result = is_ok(status) ? 0 : 1;
done:
    free(work);
    free(pixels);
    free(decoder);
    return result;
}
