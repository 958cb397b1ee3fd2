// The readers of the queue's client-server bytes over arbitrary input.
//
// FuzzQueuePropertyBlob: byte 0 picks a property ID among those the queue's
// marshaller knows, byte 1 the caller's buffer (0: none, else that many
// bytes); the rest is the blob. The value read is written back and read
// again. Answers the bytes of the value read (0 when refused).
//
// FuzzQueueCallbackBatch: the bytes are one batch of callback records.
// Answers the records read.
#pragma once

#include <cstddef>
#include <cstdint>

size_t FuzzQueuePropertyBlob(const uint8_t* data, size_t size);
size_t FuzzQueueCallbackBatch(const uint8_t* data, size_t size);
