// Absolute time, dates and the Gregorian calendar of the system time zone.
#include "PlInternal.h"
#include "PlSystem.h"

#include <Pellan/PlDate.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <chrono>

namespace pellan {

// An immutable instant in seconds, offset from the Unix epoch by kPlAbsoluteTimeIntervalSince1970.
class Date final : public Object {
public:
  static constexpr PlTypeID kKind = kKindDate;
  explicit Date(PlAbsoluteTime at) : Object(kKind), mTime(at) {}
  bool Equal(const Object& other) const override { return mTime == static_cast<const Date&>(other).mTime; }
  PlHashCode Hash() const override { return HashBytes(&mTime, sizeof mTime); }
  void Describe(std::string& out, int, bool) const override {
    // floor rounds towards the past, where a plain cast would round towards zero: half a second
    // before 1970 prints as 23:59:59 of the day before.
    double unix = std::floor(mTime + kPlAbsoluteTimeIntervalSince1970);
    time_t t = static_cast<time_t>(unix);
    struct tm parts;
    char text[64];
    if (pellan::UtcParts(t, &parts) && std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts)) {
      out += text;
    } else {
      // Falls back to the generic description when the time can't be split into UTC fields.
      Object::Describe(out, 0, false);
    }
  }
  const PlAbsoluteTime mTime;
};

// Holds no state; the time zone comes from the C library at the time of each conversion.
class Calendar final : public Object {
public:
  static constexpr PlTypeID kKind = kKindCalendar;
  Calendar() : Object(kKind) {}
};

}  // namespace pellan

using namespace pellan;

extern "C" {

PlAbsoluteTime PlAbsoluteTimeGetCurrent(void) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count() - kPlAbsoluteTimeIntervalSince1970;
}

PlTypeID PlDateGetTypeID(void) { return kKindDate; }

PlDateRef PlDateCreate(PlAllocatorRef, PlAbsoluteTime at) {
  return reinterpret_cast<PlDateRef>(static_cast<const Object*>(new Date(at)));
}

PlAbsoluteTime PlDateGetAbsoluteTime(PlDateRef date) {
  const Date* d = As<Date>(date);
  // The 0.0 for a wrong object is also a valid time.
  return d ? d->mTime : 0.0;
}

PlTypeID PlCalendarGetTypeID(void) { return kKindCalendar; }

PlCalendarRef PlCalendarCopyCurrent(PlAllocatorRef) {
  return reinterpret_cast<PlCalendarRef>(static_cast<const Object*>(new Calendar));
}

// Each letter of the description consumes one int argument, in order: "yMd" with 2024, 3, 5 sets
// tm_year 124, tm_mon 2 and tm_mday 5. Fields not named stay at midnight on 1 January of year 1.
// The result is written only on success.
bool PlCalendarComposeAbsoluteTime(PlCalendarRef calendar, PlAbsoluteTime* at, const char* componentDescription, ...) {
  if (!As<Calendar>(calendar) || !at || !componentDescription) return false;
  struct tm parts = {};
  parts.tm_mday = 1;
  parts.tm_year = 1 - 1900;
  // Lets mktime decide whether daylight saving applies.
  parts.tm_isdst = -1;
  va_list args;
  va_start(args, componentDescription);
  bool ok = true;
  for (const char* c = componentDescription; *c && ok; ++c) {
    int v = va_arg(args, int);
    switch (*c) {
      case 'y': parts.tm_year = v - 1900; break;
      case 'M': parts.tm_mon = v - 1; break;
      case 'd': parts.tm_mday = v; break;
      case 'H': parts.tm_hour = v; break;
      case 'm': parts.tm_min = v; break;
      case 's': parts.tm_sec = v; break;
      default: ok = false; break;
    }
  }
  va_end(args);
  if (!ok) return false;
  // mktime normalizes its argument, so day 32 of January becomes 1 February; the copy then holds
  // the fields to compare below.
  struct tm probe = parts;
  time_t t = std::mktime(&probe);
  if (t == static_cast<time_t>(-1)) {
    // -1 is also one second before 1970; tell it apart from a failure.
    struct tm back;
    if (!pellan::LocalParts(t, &back) || back.tm_year != probe.tm_year || back.tm_mon != probe.tm_mon) return false;
  }
  *at = static_cast<double>(t) - kPlAbsoluteTimeIntervalSince1970;
  return true;
}

}  // extern "C"
