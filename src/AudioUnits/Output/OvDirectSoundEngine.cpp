#include "AudioUnits/Output/OvDirectSoundEngine.h"

#include "AudioUnits/Output/OvDeviceTime.h"
#include "Utility/OvException.h"
#include "Utility/OvHostTime.h"

#include <ksmedia.h>

// Older system headers lack the flag for the exact play position.
#ifndef DSBCAPS_TRUEPLAYPOSITION
#define DSBCAPS_TRUEPLAYPOSITION 0x00080000u
#endif

#include <algorithm>
#include <cstring>

namespace {

void ThrowIfFailed(HRESULT hr)
{
    if (FAILED(hr))
        throw OvException(static_cast<OSStatus>(hr));
}

// Secondary buffers also follow the play position exactly on NT 6
// workstations (read once).
bool TruePlayPositionAvailable()
{
    static const bool available = [] {
        OSVERSIONINFOEXA info{};
        info.dwOSVersionInfoSize = sizeof(info);
        return GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&info)) && info.dwMajorVersion >= 6 &&
               info.wProductType == VER_NT_WORKSTATION;
    }();
    return available;
}

WAVEFORMATEXTENSIBLE WaveFormatFor(const AudioStreamBasicDescription& format, UInt32 mask)
{
    WAVEFORMATEXTENSIBLE w{};
    const UInt32 channels = format.mChannelsPerFrame;
    w.Format.nChannels = static_cast<WORD>(channels);
    w.Format.nSamplesPerSec = static_cast<DWORD>(format.mSampleRate);
    w.Format.nBlockAlign = static_cast<WORD>(format.mBytesPerPacket);
    w.Format.wBitsPerSample = channels != 0 ? static_cast<WORD>(format.mBytesPerPacket / channels * 8) : 0;
    w.Format.nAvgBytesPerSec = w.Format.nBlockAlign * w.Format.nSamplesPerSec;
    if ((channels == 1 || channels == 2) && format.mBitsPerChannel <= 16) {
        w.Format.wFormatTag = WAVE_FORMAT_PCM;
        return w;
    }
    w.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    w.Format.cbSize = 22;
    w.Samples.wValidBitsPerSample = static_cast<WORD>(format.mBitsPerChannel);
    w.dwChannelMask = mask;
    w.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return w;
}

} // namespace

OvDirectSoundEngine::OvDirectSoundEngine()
    : OvDeviceEngineCore(&OvDirectSoundEngine::ThreadEntry, this, "OvDirectSoundEngine")
{
}

OvDirectSoundEngine::~OvDirectSoundEngine() = default;

void* OvDirectSoundEngine::ThreadEntry(void* engine)
{
    static_cast<OvDirectSoundEngine*>(engine)->ThreadBody();
    return nullptr;
}

void OvDirectSoundEngine::Initialize(OvDirectSoundEngineClient* client, const GUID* guid, HWND window)
{
    mClient = client;
    mHasDeviceGUID = guid != nullptr;
    if (guid != nullptr)
        mDeviceGUID = *guid;
    mWindow = window != nullptr ? window : GetActiveWindow();
    if (mWindow == nullptr)
        mWindow = GetDesktopWindow();
    if (mDevice == nullptr) {
        ThrowIfFailed(DirectSoundCreate(guid, &mDevice, nullptr));
        ThrowIfFailed(mDevice->SetCooperativeLevel(mWindow, DSSCL_PRIORITY));
        CreateLocks();
        mSilenceDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    if (mPrimary == nullptr) {
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
        ThrowIfFailed(mDevice->CreateSoundBuffer(&desc, &mPrimary, nullptr));
        AudioStreamBasicDescription cd{44100.0, TVX_FOURCC('l', 'p', 'c', 'm'), 12, 4, 1, 4, 2, 16, 0};
        ApplyPrimaryFormat(cd, 3);
    }
}

void OvDirectSoundEngine::ApplyPrimaryFormat(const AudioStreamBasicDescription& format, UInt32 mask)
{
    const WAVEFORMATEXTENSIBLE w = WaveFormatFor(format, mask);
    ThrowIfFailed(mPrimary->SetFormat(&w.Format));
    ReadPrimaryFormat();
}

void OvDirectSoundEngine::ReadPrimaryFormat()
{
    WAVEFORMATEXTENSIBLE w{};
    DWORD written = 0;
    ThrowIfFailed(mPrimary->GetFormat(&w.Format, sizeof(w), &written));
    const bool pcm = w.Format.wFormatTag == WAVE_FORMAT_PCM;
    const bool extensiblePCM = w.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && w.Format.cbSize >= 22 &&
                               IsEqualGUID(w.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
    if (!pcm && !extensiblePCM)
        return; // other formats leave the stream format as it is
    AudioStreamBasicDescription f{};
    f.mSampleRate = w.Format.nSamplesPerSec;
    f.mFormatID = TVX_FOURCC('l', 'p', 'c', 'm');
    f.mFormatFlags = w.Format.wBitsPerSample > 8 ? 12 : 8;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = w.Format.nChannels;
    f.mBitsPerChannel = pcm ? w.Format.wBitsPerSample : w.Samples.wValidBitsPerSample;
    f.mBytesPerFrame = f.mBytesPerPacket = w.Format.wBitsPerSample / 8 * w.Format.nChannels;
    mStreamFormat = f;
    mChannelMask = pcm ? (w.Format.nChannels == 2 ? 3 : 0) : w.dwChannelMask;
}

void OvDirectSoundEngine::Uninitialize()
{
    SetRunning(false);
    if (mPrimary != nullptr) {
        mPrimary->Release();
        mPrimary = nullptr;
    }
    if (mDevice != nullptr) {
        mDevice->Release();
        mDevice = nullptr;
    }
    mWindow = nullptr;
    mHasDeviceGUID = false;
    mDeviceGUID = GUID{};
    CloseLocks();
    if (mSilenceDone != nullptr) {
        CloseHandle(mSilenceDone);
        mSilenceDone = nullptr;
    }
}

void OvDirectSoundEngine::SetStreamFormat(const AudioStreamBasicDescription& format)
{
    if (std::memcmp(&format, &mStreamFormat, sizeof(format)) != 0)
        OvDeviceEngineWhileStopped(*this, [&] { ApplyPrimaryFormat(format, mChannelMask); });
}

void OvDirectSoundEngine::SetChannelMask(UInt32 mask)
{
    if (mask != mChannelMask)
        OvDeviceEngineWhileStopped(*this, [&] { ApplyPrimaryFormat(mStreamFormat, mask); });
}

void OvDirectSoundEngine::SetBufferFrames(UInt32 frames)
{
    if (frames != mPeriodFrames && frames != 0)
        OvDeviceEngineWhileStopped(*this, [&] { mPeriodFrames = frames; });
}

void OvDirectSoundEngine::SetPeriodCount(UInt32 count)
{
    if (count != mPeriodCount && count >= 2)
        OvDeviceEngineWhileStopped(*this, [&] { mPeriodCount = count; });
}

void OvDirectSoundEngine::SetWindow(HWND window)
{
    mWindow = window;
    if (mDevice != nullptr)
        ThrowIfFailed(mDevice->SetCooperativeLevel(window, DSSCL_PRIORITY));
}

HRESULT OvDirectSoundEngine::LockBuffer(DWORD offset, DWORD bytes, void** p1, DWORD* b1, void** p2, DWORD* b2,
                                        DWORD flags)
{
    HRESULT hr = mSecondary->Lock(offset, bytes, p1, b1, p2, b2, flags);
    if (hr == DSERR_BUFFERLOST) {
        mSecondary->Restore();
        // A lost buffer has stopped: once playing, it loops on from its
        // cursor, else the device would fall silent for good.
        if (mPlaying)
            mSecondary->Play(0, 0, DSBPLAY_LOOPING);
        hr = mSecondary->Lock(offset, bytes, p1, b1, p2, b2, flags);
    }
    return hr;
}

UInt32 OvDirectSoundEngine::FramesTo(DWORD fromByte, DWORD toByte) const
{
    const DWORD size = mPeriodCount * mStreamFormat.mBytesPerFrame * mPeriodFrames;
    const DWORD distance = toByte >= fromByte ? toByte - fromByte : size - fromByte + toByte;
    return mStreamFormat.mBytesPerFrame != 0 ? distance / mStreamFormat.mBytesPerFrame : 0;
}

void OvDirectSoundEngine::WaitForStop(DWORD milliseconds)
{
    ReleaseMutex(mMutex);
    const bool stop = WaitForSingleObject(mStopRequest, milliseconds) == WAIT_OBJECT_0;
    LockEngine();
    if (stop) {
        ResetEvent(mStopRequest);
        mRunning = false;
    }
}

void OvDirectSoundEngine::WritePeriod()
{
    const UInt32 bytes = mStreamFormat.mBytesPerFrame * mPeriodFrames;
    const DWORD offset = static_cast<DWORD>(mPeriodsWritten % mPeriodCount) * bytes;
    std::memset(mPeriodBuffer.data(), 0, mPeriodBuffer.size());
    AudioTimeStamp ts{};
    ts.mSampleTime = static_cast<Float64>(mPeriodFrames) * static_cast<Float64>(mPeriodsWritten);
    ts.mHostTime = HostTimeBase::GetTheCurrentTime();
    ts.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
    mTimeLine.Rendered(ts);
    mLastRenderTime = HostTimeBase::ConvertToNanos(ts.mHostTime);
    mClient->Render(mPeriodBuffer.data(), &ts);
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD b1 = 0, b2 = 0;
    if (SUCCEEDED(LockBuffer(offset, bytes, &p1, &b1, &p2, &b2, 0))) {
        std::memcpy(p1, mPeriodBuffer.data(), std::min<size_t>(b1, mPeriodBuffer.size()));
        mSecondary->Unlock(p1, b1, p2, b2);
    }
}

void OvDirectSoundEngine::WriteSilence()
{
    DWORD play = 0, write = 0;
    mSecondary->GetCurrentPosition(&play, &write);
    const DWORD bytes = FramesTo(write, play) * mStreamFormat.mBytesPerFrame;
    if (bytes != 0) {
        void* p1 = nullptr;
        void* p2 = nullptr;
        DWORD b1 = 0, b2 = 0;
        if (SUCCEEDED(LockBuffer(0, bytes, &p1, &b1, &p2, &b2, DSBLOCK_FROMWRITECURSOR))) {
            std::memset(p1, 0, b1);
            if (p2 != nullptr)
                std::memset(p2, 0, b2);
            ThrowIfFailed(mSecondary->Unlock(p1, b1, p2, b2));
        }
    }
    mSilenceRequest = false;
    SetEvent(mSilenceDone);
}

void OvDirectSoundEngine::ThreadBody()
{
    bool locked = false;
    try {
        LockEngine();
        locked = true;
        const UInt32 frameBytes = mStreamFormat.mBytesPerFrame;
        const DWORD size = mPeriodCount * frameBytes * mPeriodFrames;
        const WAVEFORMATEXTENSIBLE w = WaveFormatFor(mStreamFormat, mChannelMask);
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLPOSITIONNOTIFY;
        if (TruePlayPositionAvailable())
            desc.dwFlags |= DSBCAPS_TRUEPLAYPOSITION;
        desc.dwBufferBytes = size;
        desc.lpwfxFormat = const_cast<WAVEFORMATEX*>(&w.Format);
        ThrowIfFailed(mDevice->CreateSoundBuffer(&desc, &mSecondary, nullptr));
        void* p1 = nullptr;
        void* p2 = nullptr;
        DWORD b1 = 0, b2 = 0;
        if (SUCCEEDED(LockBuffer(0, 0, &p1, &b1, &p2, &b2, DSBLOCK_ENTIREBUFFER))) {
            std::memset(p1, 0, b1);
            mSecondary->Unlock(p1, b1, p2, b2);
        }
        mPeriodBuffer.assign(size_t(frameBytes) * mPeriodFrames, 0);
        mPeriodsWritten = 0;
        mLastRenderTime = HostTimeBase::GetCurrentTimeInNanos();
        mTimeLine.Restart(mStreamFormat.mSampleRate);
        ThrowIfFailed(mSecondary->SetCurrentPosition(0));
        ThrowIfFailed(mSecondary->Play(0, 0, DSBPLAY_LOOPING));
        mPlaying = true;
        DWORD play = 0;
        do {
            WaitForStop(5);
            mSecondary->GetCurrentPosition(&play, nullptr);
        } while (mRunning && play < 2 * frameBytes);
        mStarted = true;
        while (mRunning) {
            const UInt32 inPeriod = (play / frameBytes) % mPeriodFrames;
            const UInt32 rate = static_cast<UInt32>(mStreamFormat.mSampleRate);
            DWORD wait = rate != 0 ? std::min(mPeriodFrames - inPeriod, mPeriodFrames / 4) * 1000 / rate : 1;
            WaitForStop(std::max<DWORD>(wait, 1));
            if (!mRunning)
                break;
            mSecondary->GetCurrentPosition(&play, nullptr);
            const DWORD periodBytes = frameBytes * mPeriodFrames;
            DWORD start = static_cast<DWORD>(mPeriodsWritten % mPeriodCount) * periodBytes;
            UInt32 free = FramesTo(start, play);
            while (mRunning && (free > mPeriodFrames || mSilenceRequest)) {
                if (mSilenceRequest) {
                    WriteSilence();
                    continue;
                }
                WritePeriod();
                ++mPeriodsWritten;
                start = static_cast<DWORD>(mPeriodsWritten % mPeriodCount) * periodBytes;
                mSecondary->GetCurrentPosition(&play, nullptr);
                free = std::min(free - mPeriodFrames, FramesTo(start, play));
            }
        }
    } catch (...) {
        // A buffer that cannot be made or played ends the thread; the
        // engine mutex is released and the end signalled below.
        mRunning = false;
    }
    if (!locked)
        WaitForSingleObject(mMutex, INFINITE);
    mStarted = false;
    mPlaying = false;
    if (mSecondary != nullptr) {
        mSecondary->Stop();
        mSecondary->Release();
        mSecondary = nullptr;
    }
    mPeriodBuffer.clear();
    mPeriodBuffer.shrink_to_fit();
    SetEvent(mStopped);
    if (mSilenceRequest) {
        mSilenceRequest = false;
        SetEvent(mSilenceDone);
    }
    ReleaseMutex(mMutex);
}

void OvDirectSoundEngine::RequestSilence()
{
    if (mMutex == nullptr)
        return;
    LockEngine();
    mSilenceRequest = true;
    if (OnEngineThread()) {
        ReleaseMutex(mMutex);
        return;
    }
    ResetEvent(mSilenceDone);
    ReleaseMutex(mMutex);
    DWORD waited = 2500;
    bool done = WaitForSingleObject(mSilenceDone, 2500) == WAIT_OBJECT_0;
    while (!done && waited < 3000) {
        done = WaitForSingleObject(mSilenceDone, 100) == WAIT_OBJECT_0;
        waited += 100;
    }
    LockEngine();
    if (mSilenceRequest)
        mSilenceRequest = false;
    ResetEvent(mSilenceDone);
    ReleaseMutex(mMutex);
}
