/* Pellan arrays, dictionaries and sets.
 *
 * A collection holds its elements through callbacks given at creation: the
 * kPlType... callbacks retain and release Pellan objects and compare them
 * with PlEqual and PlHash; null callbacks hold plain pointers or integers,
 * compared by identity. */
#ifndef PELLAN_PLCOLLECTIONS_H
#define PELLAN_PLCOLLECTIONS_H

#include <Pellan/PlBase.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef const void* (*PlRetainCallBack)(PlAllocatorRef allocator, const void* value);
typedef void (*PlReleaseCallBack)(PlAllocatorRef allocator, const void* value);
typedef PlStringRef (*PlCopyDescriptionCallBack)(const void* value);
typedef bool (*PlEqualCallBack)(const void* a, const void* b);
typedef PlHashCode (*PlHashCallBack)(const void* value);

typedef struct {
  PlIndex version;
  PlRetainCallBack retain;
  PlReleaseCallBack release;
  PlCopyDescriptionCallBack copyDescription;
  PlEqualCallBack equal;
} PlArrayCallBacks;

typedef struct {
  PlIndex version;
  PlRetainCallBack retain;
  PlReleaseCallBack release;
  PlCopyDescriptionCallBack copyDescription;
  PlEqualCallBack equal;
  PlHashCallBack hash;
} PlDictionaryKeyCallBacks;

typedef struct {
  PlIndex version;
  PlRetainCallBack retain;
  PlReleaseCallBack release;
  PlCopyDescriptionCallBack copyDescription;
  PlEqualCallBack equal;
} PlDictionaryValueCallBacks;

typedef PlDictionaryKeyCallBacks PlSetCallBacks;

extern const PlArrayCallBacks kPlTypeArrayCallBacks;
extern const PlDictionaryKeyCallBacks kPlTypeDictionaryKeyCallBacks;
extern const PlDictionaryValueCallBacks kPlTypeDictionaryValueCallBacks;
extern const PlSetCallBacks kPlTypeSetCallBacks;

typedef void (*PlArrayApplierFunction)(const void* value, void* context);
typedef void (*PlDictionaryApplierFunction)(const void* key, const void* value, void* context);
typedef void (*PlSetApplierFunction)(const void* value, void* context);

/* Capacities are hints: collections grow as needed. Changes to an immutable
 * collection, and indexes or ranges outside it, are ignored. */

/* ---- arrays ---- */
PlTypeID PlArrayGetTypeID(void);
PlArrayRef PlArrayCreate(PlAllocatorRef allocator, const void** values, PlIndex count, const PlArrayCallBacks* callBacks);
PlArrayRef PlArrayCreateCopy(PlAllocatorRef allocator, PlArrayRef array);
PlMutableArrayRef PlArrayCreateMutable(PlAllocatorRef allocator, PlIndex capacity, const PlArrayCallBacks* callBacks);
PlMutableArrayRef PlArrayCreateMutableCopy(PlAllocatorRef allocator, PlIndex capacity, PlArrayRef array);
PlIndex PlArrayGetCount(PlArrayRef array);
/* Null for an index outside the array. */
const void* PlArrayGetValueAtIndex(PlArrayRef array, PlIndex index);
void PlArrayGetValues(PlArrayRef array, PlRange range, const void** values);
bool PlArrayContainsValue(PlArrayRef array, PlRange range, const void* value);
PlIndex PlArrayGetFirstIndexOfValue(PlArrayRef array, PlRange range, const void* value);
void PlArrayApplyFunction(PlArrayRef array, PlRange range, PlArrayApplierFunction applier, void* context);
void PlArrayAppendValue(PlMutableArrayRef array, const void* value);
void PlArrayInsertValueAtIndex(PlMutableArrayRef array, PlIndex index, const void* value);
void PlArraySetValueAtIndex(PlMutableArrayRef array, PlIndex index, const void* value);
void PlArrayRemoveValueAtIndex(PlMutableArrayRef array, PlIndex index);
void PlArrayRemoveAllValues(PlMutableArrayRef array);
void PlArrayAppendArray(PlMutableArrayRef array, PlArrayRef other, PlRange otherRange);

/* ---- dictionaries ---- */
PlTypeID PlDictionaryGetTypeID(void);
PlDictionaryRef PlDictionaryCreate(PlAllocatorRef allocator, const void** keys, const void** values, PlIndex count,
                                   const PlDictionaryKeyCallBacks* keyCallBacks,
                                   const PlDictionaryValueCallBacks* valueCallBacks);
PlDictionaryRef PlDictionaryCreateCopy(PlAllocatorRef allocator, PlDictionaryRef dictionary);
PlMutableDictionaryRef PlDictionaryCreateMutable(PlAllocatorRef allocator, PlIndex capacity,
                                                 const PlDictionaryKeyCallBacks* keyCallBacks,
                                                 const PlDictionaryValueCallBacks* valueCallBacks);
PlMutableDictionaryRef PlDictionaryCreateMutableCopy(PlAllocatorRef allocator, PlIndex capacity,
                                                     PlDictionaryRef dictionary);
PlIndex PlDictionaryGetCount(PlDictionaryRef dictionary);
/* Null when the key is absent (use GetValueIfPresent to tell a null value). */
const void* PlDictionaryGetValue(PlDictionaryRef dictionary, const void* key);
bool PlDictionaryGetValueIfPresent(PlDictionaryRef dictionary, const void* key, const void** value);
bool PlDictionaryContainsKey(PlDictionaryRef dictionary, const void* key);
bool PlDictionaryContainsValue(PlDictionaryRef dictionary, const void* value);
/* Keys and values in the dictionary's order (the order of insertion); either
 * buffer may be null. */
void PlDictionaryGetKeysAndValues(PlDictionaryRef dictionary, const void** keys, const void** values);
void PlDictionaryApplyFunction(PlDictionaryRef dictionary, PlDictionaryApplierFunction applier, void* context);
/* Adds only when the key is absent. */
void PlDictionaryAddValue(PlMutableDictionaryRef dictionary, const void* key, const void* value);
/* Adds or replaces. */
void PlDictionarySetValue(PlMutableDictionaryRef dictionary, const void* key, const void* value);
/* Replaces only when the key is present. */
void PlDictionaryReplaceValue(PlMutableDictionaryRef dictionary, const void* key, const void* value);
void PlDictionaryRemoveValue(PlMutableDictionaryRef dictionary, const void* key);
void PlDictionaryRemoveAllValues(PlMutableDictionaryRef dictionary);

/* ---- sets ---- */
PlTypeID PlSetGetTypeID(void);
PlSetRef PlSetCreate(PlAllocatorRef allocator, const void** values, PlIndex count, const PlSetCallBacks* callBacks);
PlSetRef PlSetCreateCopy(PlAllocatorRef allocator, PlSetRef set);
PlMutableSetRef PlSetCreateMutable(PlAllocatorRef allocator, PlIndex capacity, const PlSetCallBacks* callBacks);
PlMutableSetRef PlSetCreateMutableCopy(PlAllocatorRef allocator, PlIndex capacity, PlSetRef set);
PlIndex PlSetGetCount(PlSetRef set);
bool PlSetContainsValue(PlSetRef set, const void* value);
/* The member equal to the value, or null. */
const void* PlSetGetValue(PlSetRef set, const void* value);
void PlSetGetValues(PlSetRef set, const void** values);
void PlSetApplyFunction(PlSetRef set, PlSetApplierFunction applier, void* context);
/* Adds when no equal member is present. */
void PlSetAddValue(PlMutableSetRef set, const void* value);
/* Adds, replacing an equal member. */
void PlSetSetValue(PlMutableSetRef set, const void* value);
void PlSetRemoveValue(PlMutableSetRef set, const void* value);
void PlSetRemoveAllValues(PlMutableSetRef set);

#ifdef __cplusplus
}
#endif

#endif
