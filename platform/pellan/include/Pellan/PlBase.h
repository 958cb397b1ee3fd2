/* Pellan: reference-counted foundation objects.
 *
 * Every object handed out by a Create or Copy function belongs to the caller
 * and is released with PlRelease; objects obtained through a Get function are
 * not retained for the caller. Objects are safe to retain and release from
 * any thread; a mutable object belongs to one thread at a time. */
#ifndef PELLAN_PLBASE_H
#define PELLAN_PLBASE_H

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <Pellan/PlOpaqueRefs.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef long PlIndex;
typedef unsigned long PlTypeID;
typedef unsigned long PlHashCode;
typedef unsigned long PlOptionFlags;
typedef uint16_t PlUniChar;

typedef struct {
  PlIndex location;
  PlIndex length;
} PlRange;

static inline PlRange PlRangeMake(PlIndex location, PlIndex length) {
  PlRange r;
  r.location = location;
  r.length = length;
  return r;
}

enum { kPlNotFound = -1 };

typedef enum {
  kPlCompareLessThan = -1,
  kPlCompareEqualTo = 0,
  kPlCompareGreaterThan = 1
} PlComparisonResult;

/* Any Pellan object. */
typedef const void* PlTypeRef;
/* A string, number, boolean, date, data, array or dictionary. */
typedef PlTypeRef PlPropertyListRef;

/* Allocators are accepted for interface compatibility; every object is made
 * with the process heap. */
typedef const struct PlOpaqueAllocator* PlAllocatorRef;
#define kPlAllocatorDefault ((PlAllocatorRef)0)

typedef const struct PlOpaqueNumber* PlNumberRef;
typedef const struct PlOpaqueBoolean* PlBooleanRef;
typedef const struct PlOpaqueData* PlDataRef;
typedef struct PlOpaqueData* PlMutableDataRef;
typedef const struct PlOpaqueArray* PlArrayRef;
typedef struct PlOpaqueArray* PlMutableArrayRef;
typedef const struct PlOpaqueDictionary* PlDictionaryRef;
typedef struct PlOpaqueDictionary* PlMutableDictionaryRef;
typedef const struct PlOpaqueSet* PlSetRef;
typedef struct PlOpaqueSet* PlMutableSetRef;

/* ---- every object ---- */
PlTypeRef PlRetain(PlTypeRef object);        /* null gives null */
void PlRelease(PlTypeRef object);            /* null is ignored */
PlIndex PlGetRetainCount(PlTypeRef object);
PlTypeID PlGetTypeID(PlTypeRef object);      /* 0 for null */
bool PlEqual(PlTypeRef a, PlTypeRef b);      /* false when either is null, unless both are */
PlHashCode PlHash(PlTypeRef object);
/* The text that "%@" prints for the object. */
PlStringRef PlCopyDescription(PlTypeRef object);
/* A new UTF-8 text of the object formatted with "%@"; free it with free(). */
char* PlTypeToCString(PlTypeRef object);

/* ---- booleans ---- */
PlTypeID PlBooleanGetTypeID(void);
PlBooleanRef PlBooleanGetConstant(bool value);
bool PlBooleanGetValue(PlBooleanRef boolean);
#define kPlBooleanTrue (PlBooleanGetConstant(true))
#define kPlBooleanFalse (PlBooleanGetConstant(false))

/* ---- numbers ---- */
typedef enum {
  kPlNumberSInt8Type = 1,
  kPlNumberSInt16Type = 2,
  kPlNumberSInt32Type = 3,
  kPlNumberSInt64Type = 4,
  kPlNumberFloat32Type = 5,
  kPlNumberFloat64Type = 6,
  kPlNumberCharType = 7,
  kPlNumberShortType = 8,
  kPlNumberIntType = 9,
  kPlNumberLongType = 10,
  kPlNumberLongLongType = 11,
  kPlNumberFloatType = 12,
  kPlNumberDoubleType = 13,
  kPlNumberIndexType = 14,
  kPlNumberMaxType = 14
} PlNumberType;

PlTypeID PlNumberGetTypeID(void);
/* Null for a null value pointer or an unknown type. */
PlNumberRef PlNumberCreate(PlAllocatorRef allocator, PlNumberType type, const void* value);
/* The type the number was made with (C type names give their fixed-size type). */
PlNumberType PlNumberGetType(PlNumberRef number);
PlIndex PlNumberGetByteSize(PlNumberRef number);
bool PlNumberIsFloatType(PlNumberRef number);
/* Stores the value converted to the type. Floating values convert to integers
 * toward zero, values out of range saturate and NaN gives 0. True only when
 * the stored value equals the number exactly. */
bool PlNumberGetValue(PlNumberRef number, PlNumberType type, void* value);
PlComparisonResult PlNumberCompare(PlNumberRef a, PlNumberRef b, void* context);

/* ---- data ---- */
PlTypeID PlDataGetTypeID(void);
PlDataRef PlDataCreate(PlAllocatorRef allocator, const uint8_t* bytes, PlIndex length);
PlDataRef PlDataCreateCopy(PlAllocatorRef allocator, PlDataRef data);
/* The capacity is a hint; mutable data grows as needed. */
PlMutableDataRef PlDataCreateMutable(PlAllocatorRef allocator, PlIndex capacity);
PlMutableDataRef PlDataCreateMutableCopy(PlAllocatorRef allocator, PlIndex capacity, PlDataRef data);
PlIndex PlDataGetLength(PlDataRef data);
/* The bytes; never null for a valid object (an empty object gives a valid
 * pointer to no bytes). Valid until the data changes length. */
const uint8_t* PlDataGetBytePtr(PlDataRef data);
uint8_t* PlDataGetMutableBytePtr(PlMutableDataRef data);
/* Copies the bytes of a range inside the data; a range outside copies nothing. */
void PlDataGetBytes(PlDataRef data, PlRange range, uint8_t* buffer);
/* New bytes are zero. */
void PlDataSetLength(PlMutableDataRef data, PlIndex length);
void PlDataIncreaseLength(PlMutableDataRef data, PlIndex extraLength);
void PlDataAppendBytes(PlMutableDataRef data, const uint8_t* bytes, PlIndex length);
void PlDataReplaceBytes(PlMutableDataRef data, PlRange range, const uint8_t* newBytes, PlIndex newLength);
void PlDataDeleteBytes(PlMutableDataRef data, PlRange range);

#ifdef __cplusplus
}
#endif

#endif
