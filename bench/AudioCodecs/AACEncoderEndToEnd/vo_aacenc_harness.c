/* libvo-aacenc through its codec interface: one 1024-frame block of input
 * per call, every frame it has ready taken out before the next block. */
#include "vo_aacenc_harness.h"

#include <stdlib.h>
#include <string.h>

#include <vo-aacenc/cmnMemory.h>
#include <vo-aacenc/voAAC.h>

/* Encodes 16-bit PCM into one ADTS stream held in memory. The main function fills in the codec's
   function table, gives it memory callbacks and parameters, then feeds it blocks, and the helper
   here copies each finished frame to the end of a heap buffer that grows by doubling. On success
   that buffer passes to the caller; on failure it is freed here. */
static int Append(uint8_t** buffer, size_t* size, size_t* capacity, const uint8_t* data, size_t n)
{
    if (*size + n > *capacity) {
        size_t grown = *capacity != 0 ? *capacity * 2 : 65536;
        while (grown < *size + n)
            grown *= 2;
        /* The result goes to p first, because a failed realloc leaves the old block allocated and
           the caller must still be able to free it. */
        uint8_t* p = (uint8_t*)realloc(*buffer, grown);
        if (p == NULL)
            return -1;
        *buffer = p;
        *capacity = grown;
    }
    memcpy(*buffer + *size, data, n);
    *size += n;
    return 0;
}

/* Takes interleaved samples, with frames counted per channel. Returns 0 and a buffer the caller
   must release with free(), or -1 with *out NULL. Zero frames give 0 with a NULL buffer. */
int VoAacEncode(const int16_t* pcm, size_t frames, int channels, int rate, int bitRate, uint8_t** out,
                size_t* outSize)
{
    VO_AUDIO_CODECAPI api;
    VO_MEM_OPERATOR memory;
    VO_CODEC_INIT_USERDATA user;
    VO_HANDLE handle = NULL;
    AACENC_PARAM params;
    /* AAC allows at most 6144 bits per channel in a frame, so stereo needs 1536 bytes; 64 are
       spare. */
    uint8_t frame[6144 * 2 / 8 + 64];
    int16_t block[1024 * 2];
    uint8_t* buffer = NULL;
    size_t size = 0, capacity = 0, at;
    int status = 0;

    *out = NULL;
    *outSize = 0;
    if (channels < 1 || channels > 2 || voGetAACEncAPI(&api) != VO_ERR_NONE)
        return -1;
    memory.Alloc = cmnMemAlloc;
    memory.Copy = cmnMemCopy;
    memory.Free = cmnMemFree;
    memory.Set = cmnMemSet;
    memory.Check = cmnMemCheck;
    memory.Compare = cmnMemCompare;
    memory.Move = cmnMemMove;
    user.memflag = VO_IMF_USERMEMOPERATOR;
    user.memData = &memory;
    if (api.Init(&handle, VO_AUDIO_CodingAAC, &user) != VO_ERR_NONE)
        return -1;
    memset(&params, 0, sizeof(params));
    params.sampleRate = rate;
    params.bitRate = bitRate;
    params.nChannels = (short)channels;
    params.adtsUsed = 1;
    if (api.SetParam(handle, VO_PID_AAC_ENCPARAM, &params) != VO_ERR_NONE) {
        api.Uninit(handle);
        return -1;
    }
    /* Whole blocks, the last one completed with silence. */
    for (at = 0; status == 0 && at < frames; at += 1024) {
        /* With 2500 frames the third block starts at 2048 and copies 452, leaving 572 silent. */
        const size_t n = frames - at < 1024 ? frames - at : 1024;
        VO_CODECBUFFER input, output;
        VO_AUDIO_OUTPUTINFO info;
        memset(block, 0, sizeof(block));
        memcpy(block, pcm + at * (size_t)channels, n * (size_t)channels * sizeof(int16_t));
        input.Buffer = (VO_PBYTE)block;
        input.Length = (VO_U32)(1024 * (size_t)channels * sizeof(int16_t));
        input.Time = 0;
        if (api.SetInputData(handle, &input) != VO_ERR_NONE) {
            status = -1;
            break;
        }
        for (;;) {
            VO_U32 r;
            output.Buffer = frame;
            /* Length is the room available going in and the bytes written coming out, so it is set
               again for each call. */
            output.Length = sizeof(frame);
            output.Time = 0;
            r = api.GetOutputData(handle, &output, &info);
            /* Not an error: the encoder needs another block before it can give a frame. */
            if (r == VO_ERR_INPUT_BUFFER_SMALL)
                break;
            if (r != VO_ERR_NONE || Append(&buffer, &size, &capacity, frame, output.Length) != 0) {
                status = -1;
                /* Leaves only the inner loop; the outer one stops on status. */
                break;
            }
        }
    }
    api.Uninit(handle);
    if (status != 0) {
        free(buffer);
        return -1;
    }
    *out = buffer;
    *outSize = size;
    return 0;
}
