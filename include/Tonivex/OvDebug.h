/* Tonivex: debug description of any object the library hands out. */
#ifndef TONIVEX_OVDEBUG_H
#define TONIVEX_OVDEBUG_H

#include <Tonivex/TonivexBase.h>

#include <stdio.h>

TVX_BEGIN_DECLS

/* The object whose opaque ID is the low 32 bits of the value prints its
   description to standard output (OvShow) or to the stream (OvShowFile).
   A value that is not the ID of a live object prints a short refusal. */
TVX_API void OvShow(const void* object);
TVX_API void OvShowFile(const void* object, FILE* stream);

TVX_END_DECLS

#endif /* TONIVEX_OVDEBUG_H */
