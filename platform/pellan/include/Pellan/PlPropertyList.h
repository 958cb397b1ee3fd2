/* Pellan property lists: strings, numbers, booleans, data, dates, arrays and
 * dictionaries with string keys, written and read as XML. */
#ifndef PELLAN_PLPROPERTYLIST_H
#define PELLAN_PLPROPERTYLIST_H

#include <Pellan/PlCollections.h>
#include <Pellan/PlString.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  kPlPropertyListImmutable = 0,
  kPlPropertyListMutableContainers = 1,
  kPlPropertyListMutableContainersAndLeaves = 2  /* data objects become mutable too */
} PlPropertyListMutabilityOptions;

typedef enum {
  kPlPropertyListXMLFormat_v1_0 = 100
} PlPropertyListFormat;

bool PlPropertyListIsValid(PlPropertyListRef plist, PlPropertyListFormat format);
/* The list as UTF-8 XML; null when it holds something a property list cannot
 * (then errorString, when given, gets a new text saying why). */
PlDataRef PlPropertyListCreateData(PlAllocatorRef allocator, PlPropertyListRef plist, PlPropertyListFormat format,
                                   PlOptionFlags options, PlStringRef* errorString);
PlDataRef PlPropertyListCreateXMLData(PlAllocatorRef allocator, PlPropertyListRef plist);
/* Reads a list; null for bytes that are not a well-formed property list. */
PlPropertyListRef PlPropertyListCreateWithData(PlAllocatorRef allocator, PlDataRef data, PlOptionFlags options,
                                               PlPropertyListFormat* format, PlStringRef* errorString);
PlPropertyListRef PlPropertyListCreateFromXMLData(PlAllocatorRef allocator, PlDataRef data,
                                                  PlOptionFlags mutabilityOption, PlStringRef* errorString);
PlPropertyListRef PlPropertyListCreateDeepCopy(PlAllocatorRef allocator, PlPropertyListRef plist,
                                               PlOptionFlags mutabilityOption);

#ifdef __cplusplus
}
#endif

#endif
