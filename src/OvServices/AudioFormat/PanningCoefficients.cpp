// Balance and fade of a whole mix, and the position of a mono source by
// sound-field or pairwise amplitude panning, over the speaker positions of
// the output layout.
#include "OvServices/AudioFormat/PanningCoefficients.h"

#include "OvServices/ChannelLayout/ChannelLayoutEngine.h"

#include <cmath>

using namespace ChannelLayoutEngine;

namespace {

const UInt32 kMaxChannels = 64;
const double kPi = 3.14159265358979323846;
const double kRoot2 = 1.4142135623730951;

OSStatus ExpandOutput(const AudioChannelLayout* layout, Channels& channels)
{
    if (layout == nullptr)
        return kLayoutParamErr;
    UInt32 count = 0;
    OSStatus st = GetChannelCountForLayout(*layout, count);
    if (st != 0)
        return st;
    if (count > kMaxChannels)
        return kUnsupportedLayoutErr;
    return ExpandChannelLayout(*layout, channels);
}

// Clears coordinates that carry nothing (every channel rectangular at the
// origin); with fillDefaults places the channels without coordinates.
int ResolveChannelPositions(Channels& channels, bool fillDefaults)
{
    if (channels.size() < 2)
        return 0;
    int cleared = 0;
    bool allZero = true;
    for (const AudioChannelDescription& d : channels)
        allZero &= (d.mChannelFlags & kFlagRectangular) != 0 && d.mCoordinates[0] == 0 && d.mCoordinates[1] == 0 &&
                   d.mCoordinates[2] == 0;
    if (allZero) {
        for (AudioChannelDescription& d : channels)
            d.mChannelFlags = 0;
        cleared = 1;
    }
    if (fillDefaults)
        for (AudioChannelDescription& d : channels)
            SetDefaultChannelPosition(d);
    return cleared;
}

// The azimuth of a channel in [0, 360), or false when it has no position.
bool ChannelAzimuth(const AudioChannelDescription& description, double& azimuth)
{
    AudioChannelDescription d = description;
    SetDefaultChannelPosition(d);
    if ((d.mChannelFlags & (kFlagRectangular | kFlagSpherical)) == 0)
        return false;
    azimuth = std::fmod(double(d.mCoordinates[0]), 360.0);
    if (azimuth < 0)
        azimuth += 360.0;
    return true;
}

// Linear gains of the two sides of a balance (or the two ends of a fade).
OSStatus SideGains(UInt32 type, double v, double& positive, double& negative)
{
    if (type == 0) {
        positive = v <= -1 ? 0 : v < 0 ? 1 + v : 1;
        negative = v <= 0 ? 1 : v < 1 ? 1 - v : 0;
        return 0;
    }
    if (type == 1) {
        positive = v <= -1 ? 0 : v >= 1 ? kRoot2 : kRoot2 * std::sin(v * kPi / 4 + kPi / 4);
        negative = v <= -1 ? kRoot2 : v >= 1 ? 0 : kRoot2 * std::cos(v * kPi / 4 + kPi / 4);
        return 0;
    }
    return kLayoutParamErr;
}

double Reduce360(double a)
{
    a = std::fmod(a, 360.0);
    return a < 0 ? a + 360.0 : a;
}

} // namespace

OSStatus BalanceFadeCoefficients(const BalanceFadeRecord& record, UInt32& ioCount, Float32* gains)
{
    Channels channels;
    OSStatus st = ExpandOutput(record.channelLayout, channels);
    if (st != 0)
        return st;
    ResolveChannelPositions(channels, false);
    NormalizeChannelLabels(channels);
    bool rear = false;
    for (const AudioChannelDescription& d : channels) {
        double a;
        if (ChannelAzimuth(d, a) && a > 100 && a <= 260)
            rear = true;
    }
    double right, left, front = 1, back = 1;
    if ((st = SideGains(record.type, record.leftRightBalance, right, left)) != 0)
        return st;
    if (rear)
        SideGains(record.type, record.backFrontFade, front, back);
    const UInt32 n = ioCount < channels.size() ? ioCount : UInt32(channels.size());
    for (UInt32 i = 0; i < n; ++i) {
        double a, g = 1.0;
        if (ChannelAzimuth(channels[i], a)) {
            if (a <= 10 || a > 350)
                g = front;
            else if (a <= 80)
                g = front * right;
            else if (a <= 100)
                g = right;
            else if (a <= 170)
                g = back * right;
            else if (a <= 190)
                g = back;
            else if (a <= 260)
                g = back * left;
            else if (a <= 280)
                g = left;
            else
                g = front * left;
        }
        gains[i] = Float32(g);
    }
    ioCount = n;
    return 0;
}

OSStatus PanningCoefficients(const PanningRecord& record, Float32* gains)
{
    Channels channels;
    OSStatus st = ExpandOutput(record.outputChannelLayout, channels);
    if (st != 0)
        return st;
    if (record.outputChannelLayout->mChannelLayoutTag == kTagUseDescriptions)
        ResolveChannelPositions(channels, true);
    const size_t n = channels.size();
    for (size_t i = 0; i < n; ++i)
        gains[i] = 0;
    const double c0 = record.coordinates[0], c1 = record.coordinates[1], c2 = record.coordinates[2];
    const bool spherical = (record.coordinateFlags & kFlagSpherical) != 0;
    const bool rectangular = (record.coordinateFlags & kFlagRectangular) != 0;
    auto distanceGain = [&](double distance) { return 2.0 * record.gainScale / (distance * distance + 1.0); };
    auto deg = [](double d) { return d * kPi / 180.0; };

    if (record.panningMode == 4) {
        if (!spherical || !(c0 >= -360 && c0 <= 360))
            return kUnsupportedLayoutErr;
        const double g = distanceGain(c2);
        long a = -1, b = -1;
        double bestA = 0, bestB = 0;
        for (size_t i = 0; i < n; ++i) {
            const AudioChannelDescription& d = channels[i];
            if ((d.mChannelFlags & kFlagSpherical) == 0)
                continue;
            const double az = d.mCoordinates[0];
            if (!(az >= -360 && az <= 360))
                return kUnsupportedLayoutErr;
            const double toA = Reduce360(c0 - az), toB = Reduce360(az - c0);
            if (a < 0 || toA < bestA) {
                a = long(i);
                bestA = toA;
            }
            if (b < 0 || toB < bestB) {
                b = long(i);
                bestB = toB;
            }
        }
        if (a < 0)
            return kUnsupportedLayoutErr;
        const AudioChannelDescription &da = channels[size_t(a)], &db = channels[size_t(b)];
        auto into360 = [](double v) {
            while (v < 0)
                v += 360;
            while (v > 360)
                v -= 360;
            return v;
        };
        const double span = into360(double(db.mCoordinates[0]) - da.mCoordinates[0]);
        const double offset = into360(c0 - da.mCoordinates[0]);
        const double gA = double(da.mCoordinates[2]) * da.mCoordinates[2] * g;
        const double gB = double(db.mCoordinates[2]) * db.mCoordinates[2] * g;
        if (std::fabs(span) < 0.001) {
            gains[a] = Float32(gA);
            gains[b] = Float32(gB);
        } else {
            const double t = offset / span * kPi / 2;
            gains[b] = Float32(std::sin(t) * gB);
            gains[a] = Float32(std::cos(t) * gA);
        }
    } else if (record.panningMode == 3) {
        double X, Y, Z, g;
        if (spherical) {
            X = std::cos(-deg(c0)) * std::cos(deg(c1));
            Y = std::sin(-deg(c0)) * std::cos(deg(c1));
            Z = std::sin(deg(c1));
            g = distanceGain(c2);
        } else if (rectangular) {
            const double r = std::sqrt(c0 * c0 + c1 * c1 + c2 * c2);
            if (!(r > 0))
                return kUnsupportedLayoutErr; // a source at the listener has no direction
            X = c1 / r;
            Y = c0 / r;
            Z = c2 / r;
            g = distanceGain(r);
        } else {
            return kUnsupportedLayoutErr;
        }
        const double W = g * 0.70710678;
        X *= g;
        Y *= g;
        Z *= g;
        switch (record.outputChannelLayout->mChannelLayoutTag) {
        case 0x650002:
        case 0x660002:
            gains[0] = Float32(W * 0.70710678 + Y * 0.5);
            gains[1] = Float32(W * 0.70710678 - Y * 0.5);
            break;
        case 0x680002:
            gains[0] = Float32(W);
            gains[1] = Float32(Y);
            break;
        case 0x690002:
            gains[0] = Float32((X + Y) * 0.70710678);
            gains[1] = Float32((X - Y) * 0.70710678);
            break;
        case 0x6B0004:
            gains[0] = Float32(W);
            gains[1] = Float32(X);
            gains[2] = Float32(Y);
            gains[3] = Float32(Z);
            break;
        default: {
            size_t placed = 0;
            for (size_t i = 0; i < n; ++i) {
                const AudioChannelDescription& d = channels[i];
                if ((d.mChannelFlags & kFlagSpherical) == 0)
                    continue;
                const double c = deg(d.mCoordinates[0]), e = deg(d.mCoordinates[1]), dist = d.mCoordinates[2];
                gains[i] = Float32(((Y * std::sin(-c) * std::cos(e) + X * std::cos(-c) * std::cos(e) + Z * std::sin(e)) *
                                        0.5 +
                                    W * 0.70710678) /
                                   (dist * dist));
                ++placed;
            }
            if (placed < 3)
                return kUnsupportedLayoutErr;
        }
        }
    } else {
        return kUnsupportedLayoutErr;
    }
    for (size_t i = 0; i < n; ++i)
        if (!(gains[i] >= 1e-7f))
            gains[i] = 0;
    return 0;
}
