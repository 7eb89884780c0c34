// Registry enumeration and deletion with the shapes of the Windows calls the
// older code makes: caller buffers with counts in units (names) or bytes
// (data), kRegistryMoreData when a buffer is too small (the counts then say
// what is needed), kRegistryNoMoreItems past the last item.
#pragma once

#include <cstdint>

#include "platform/platform.h"

int32_t osRegEnumKeyEx(RegistryKey key, uint32_t index, char16_t* name, uint32_t* nameCount);
// String data is written with its terminating zero; type is a RegistryType.
int32_t osRegEnumValue(RegistryKey key, uint32_t index, char16_t* name, uint32_t* nameCount, uint32_t* type,
                       uint8_t* data, uint32_t* dataSize);
int32_t osRegDeleteKey(RegistryHive hive, RegistryKey parent, const char16_t* subKey);
