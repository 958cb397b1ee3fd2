/* A small C harness over libvo-aacenc for the encoder benchmark: interleaved
 * 16-bit PCM in, ADTS frames out. */
#ifndef TVX_VO_AACENC_HARNESS_H
#define TVX_VO_AACENC_HARNESS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Encodes `frames` frames of `channels` (1 or 2) interleaved samples at
 * `rate` and `bitRate` into ADTS; the bytes go to *out (released with
 * free), their count to *outSize. 0 on success, -1 on any failure. */
int VoAacEncode(const int16_t* pcm, size_t frames, int channels, int rate, int bitRate, uint8_t** out,
                size_t* outSize);

#ifdef __cplusplus
}
#endif

#endif
