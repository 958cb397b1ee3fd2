/* Pellan: the object references that other libraries' headers pass (the
 * Tonivex headers among them), declared once for them and for the rest of
 * Pellan, without the rest of Pellan's declarations. C before C11 allows a
 * typedef only once, so every header that names these takes them from
 * here. */
#ifndef PELLAN_PLOPAQUEREFS_H
#define PELLAN_PLOPAQUEREFS_H

typedef const struct PlOpaqueString* PlStringRef;
typedef const struct PlOpaqueURL* PlURLRef;
typedef struct PlOpaqueRunLoop* PlRunLoopRef;

#endif
