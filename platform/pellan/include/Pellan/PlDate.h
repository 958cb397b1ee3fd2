/* Pellan time: absolute time in seconds since 2001-01-01 00:00:00 UTC,
 * dates, and the Gregorian calendar in the system time zone. */
#ifndef PELLAN_PLDATE_H
#define PELLAN_PLDATE_H

#include <Pellan/PlBase.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef double PlTimeInterval;
typedef double PlAbsoluteTime;
typedef const struct PlOpaqueDate* PlDateRef;
typedef const struct PlOpaqueCalendar* PlCalendarRef;

#define kPlAbsoluteTimeIntervalSince1970 978307200.0

PlAbsoluteTime PlAbsoluteTimeGetCurrent(void);

PlTypeID PlDateGetTypeID(void);
PlDateRef PlDateCreate(PlAllocatorRef allocator, PlAbsoluteTime at);
PlAbsoluteTime PlDateGetAbsoluteTime(PlDateRef date);

PlTypeID PlCalendarGetTypeID(void);
/* The Gregorian calendar in the system time zone. */
PlCalendarRef PlCalendarCopyCurrent(PlAllocatorRef allocator);
/* Composes the time of the components the description names, one int
 * argument each: y year, M month, d day, H hour, m minute, s second; values
 * out of range carry over (month 13 is January of the next year). False for
 * an unknown component letter or a time that cannot be represented. */
bool PlCalendarComposeAbsoluteTime(PlCalendarRef calendar, PlAbsoluteTime* at, const char* componentDescription, ...);

#ifdef __cplusplus
}
#endif

#endif
