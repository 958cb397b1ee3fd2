// libavfilter's amix (normalisation off) over N stereo float planar inputs,
// optionally followed by aresample: the peer the mixer benchmarks compare
// with. Include only where libavfilter was found (TVX_HAVE_AVFILTER).
#pragma once

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

class AmixPeer {
public:
    // outRate 0: no resampling after the mix.
    AmixPeer(int inputs, int inRate, int outRate) : mInRate(inRate), mSources(size_t(inputs), nullptr)
    {
        mGraph = avfilter_graph_alloc();
        char args[128];
        for (int b = 0; b < inputs; ++b) {
            char name[32];
            std::snprintf(name, sizeof name, "in%d", b);
            std::snprintf(args, sizeof args, "sample_rate=%d:sample_fmt=fltp:channel_layout=stereo", inRate);
            avfilter_graph_create_filter(&mSources[size_t(b)], avfilter_get_by_name("abuffer"), name, args, nullptr,
                                         mGraph);
        }
        AVFilterContext* mix = nullptr;
        std::snprintf(args, sizeof args, "inputs=%d:normalize=0", inputs);
        avfilter_graph_create_filter(&mix, avfilter_get_by_name("amix"), "mix", args, nullptr, mGraph);
        for (int b = 0; b < inputs; ++b)
            avfilter_link(mSources[size_t(b)], 0, mix, unsigned(b));
        AVFilterContext* last = mix;
        if (outRate != 0) {
            AVFilterContext* resample = nullptr;
            std::snprintf(args, sizeof args, "%d", outRate);
            avfilter_graph_create_filter(&resample, avfilter_get_by_name("aresample"), "rs", args, nullptr, mGraph);
            avfilter_link(mix, 0, resample, 0);
            last = resample;
        }
        avfilter_graph_create_filter(&mSink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, mGraph);
        avfilter_link(last, 0, mSink, 0);
        mOk = avfilter_graph_config(mGraph, nullptr) >= 0;
        mOutput = av_frame_alloc();
    }
    ~AmixPeer()
    {
        av_frame_free(&mOutput);
        avfilter_graph_free(&mGraph);
    }
    AmixPeer(const AmixPeer&) = delete;
    AmixPeer& operator=(const AmixPeer&) = delete;

    bool Ok() const { return mOk; }

    // Feeds every input one frame of `frames` samples per channel (channel c
    // from channels[c]) and takes what the graph puts out; false when an
    // input refuses its frame.
    bool Cycle(int frames, const float* const channels[2])
    {
        for (AVFilterContext* source : mSources) {
            AVFrame* frame = av_frame_alloc();
            frame->format = AV_SAMPLE_FMT_FLTP;
            frame->sample_rate = mInRate;
            av_channel_layout_default(&frame->ch_layout, 2);
            frame->nb_samples = frames;
            frame->pts = mPts;
            av_frame_get_buffer(frame, 0);
            for (int c = 0; c < 2; ++c)
                std::memcpy(frame->extended_data[c], channels[c], size_t(frames) * 4);
            const int added = av_buffersrc_add_frame_flags(source, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
            av_frame_free(&frame);
            if (added < 0)
                return false;
        }
        mPts += frames;
        while (av_buffersink_get_frame(mSink, mOutput) >= 0) {
            benchmark::DoNotOptimize(mOutput->extended_data[0]);
            av_frame_unref(mOutput);
        }
        return true;
    }

private:
    int mInRate;
    AVFilterGraph* mGraph = nullptr;
    std::vector<AVFilterContext*> mSources;
    AVFilterContext* mSink = nullptr;
    AVFrame* mOutput = nullptr;
    int64_t mPts = 0;
    bool mOk = false;
};
